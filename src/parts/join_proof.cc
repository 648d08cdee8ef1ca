#include "parts/join_proof.h"

#include <algorithm>

namespace ruvo {

JoinedBodies::JoinedBodies(FileSystem& platform, const PartTable& parts, int64_t block_size)
    : platform_(platform), parts_(parts), block_size_(std::max<int64_t>(block_size, 1)) {}

JoinedBodies::~JoinedBodies() { close_part(); }

void JoinedBodies::close_part() {
  reader_.reset();
  if (handle_ >= 0) platform_.close(handle_);
  handle_ = -1;
}

// Opens the next part that has a body, at its first byte; false when none
// is left or it cannot be read.
bool JoinedBodies::open_next() {
  close_part();
  while (next_part_ < parts_.size() &&
         (!parts_[next_part_] || parts_[next_part_]->data_length <= 0)) {
    failed_ = failed_ || !parts_[next_part_];
    ++next_part_;
  }
  if (failed_ || next_part_ == parts_.size()) return false;
  const PartRecord& part = *parts_[next_part_++];
  failed_file_ = part.file_name;
  handle_ = platform_.open_read(part.path);
  if (handle_ < 0 || platform_.seek(handle_, part.data_start, SeekFrom::start) != part.data_start) {
    failed_ = true;
    return false;
  }
  reader_ = std::make_unique<FileReader>(platform_, handle_, block_size_);
  remaining_ = part.data_length;
  return true;
}

int64_t JoinedBodies::next_block(int64_t n, const uint8_t*& data) {
  while (remaining_ == 0) {
    if (!open_next()) return failed_ ? -1 : 0;
  }
  const uint8_t* p = reader_->data();
  const int64_t got = std::min({n, remaining_, reader_->available()});
  // The file has become shorter since it was searched, or cannot be read.
  if (got <= 0) {
    failed_ = true;
    close_part();
    remaining_ = 0;
    return -1;
  }
  reader_->consume(got);
  remaining_ -= got;
  data = p;
  return got;
}

std::optional<TextProof> prove_joined_text(FileSystem& platform, const PartTable& parts,
                                           int64_t block_size, std::string& failed_file) {
  JoinedBodies bodies(platform, parts, block_size);
  FileReader reader(platform, bodies, block_size);
  const TextProof proof = prove_text(platform, reader);
  if (!bodies.failed()) return proof;
  failed_file = bodies.failed_file();
  return std::nullopt;
}

bool lengths_make_one_split(const std::vector<BodyEnd>& bodies) {
  // The last body with bytes in it: only a cut before it says anything.
  auto last = std::find_if(bodies.rbegin(), bodies.rend(),
                           [](const BodyEnd& body) { return body.length > 0; });
  if (last == bodies.rend()) return true;
  const auto end = last.base() - 1;
  const bool byte_mode = std::any_of(
      bodies.begin(), end, [](const BodyEnd& body) { return body.length > 0 && !body.ends_line; });
  if (!byte_mode) return true;
  const int64_t block = bodies.front().length;
  return std::all_of(bodies.begin(), bodies.end() - 1,
                     [block](const BodyEnd& body) { return body.length == block; });
}

}  // namespace ruvo
