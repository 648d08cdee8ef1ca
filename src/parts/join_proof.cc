/*
 * Judges whether parts belong together, from their joined text or from their lengths alone. The
 * text is decoded by prove_text() through a block source: one source reads the part files again,
 * the other takes the bytes offered during the copy from a ring of buffers. The copying thread
 * fills the ring and the helper thread empties it, sharing the counters and flags under one mutex
 * and one condition variable. The calls of offer() come first, then finish() or abandon() joins
 * the helper.
 */
#include "parts/join_proof.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "partfile/body_reading.h"
#include "platform/worker_thread.h"

namespace ruvo {

JoinedBodies::JoinedBodies(FileSystem& platform, const PartTable& parts, int64_t block_size)
    : platform_(platform), parts_(parts), block_size_(std::max<int64_t>(block_size, 1)) {}

JoinedBodies::~JoinedBodies() { close_part(); }

void JoinedBodies::close_part() {
  // The readers are built on the open handle, so they go before it is closed.
  reader_.reset();
  reading_.reset();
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
  if (part.reading) {
    reading_ = std::make_unique<ReadingSource>(platform_, handle_, part, *part.reading);
  } else {
    reader_ = std::make_unique<FileReader>(platform_, handle_, block_size_);
  }
  remaining_ = part.data_length;
  return true;
}

int64_t JoinedBodies::next_block(int64_t n, const uint8_t*& data) {
  while (remaining_ == 0) {
    if (!open_next()) return failed_ ? -1 : 0;
  }
  if (reading_) {
    // A reading decides its own end, so remaining_ stays untouched until it runs dry; zeroing it
    // then lets the call below open the next part.
    const int64_t got = reading_->next_block(n, data);
    if (got > 0) return got;
    failed_ = got < 0;
    close_part();
    remaining_ = 0;
    return failed_ ? -1 : next_block(n, data);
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
  // Checked before the proof is used: a source that failed midway cut the text short, and the
  // answer would be about the cut.
  if (!bodies.failed()) return proof;
  failed_file = bodies.failed_file();
  return std::nullopt;
}

// The buffers filled, as the helper's reader takes them: each one is the
// helper's until it asks for the next.
class ProofBeside::Source : public BlockSource {
 public:
  explicit Source(ProofBeside& proof) : proof_(proof) {}

  int64_t next_block(int64_t n, const uint8_t*& data) override {
    std::unique_lock<std::mutex> lock(proof_.mutex_);
    // A buffer may go out in several pieces, and the last piece stays in use until the next call,
    // so the buffer is freed here and not when that piece is handed out.
    if (held_ && offset_ == proof_.sizes_[proof_.next_]) {
      // Read to its end: the buffer may be filled again.
      held_ = false;
      offset_ = 0;
      proof_.next_ = (proof_.next_ + 1) % SLOTS;
      --proof_.filled_;
      proof_.changed_.notify_all();
    }
    proof_.changed_.wait(
        lock, [this] { return proof_.filled_ > 0 || proof_.ended_ || proof_.abandoned_; });
    if (proof_.abandoned_) return -1;
    // Buffers still filled are read before an end counts; zero then means that ended_ was set and
    // nothing is left.
    if (proof_.filled_ == 0) return 0;
    held_ = true;
    const int64_t got = std::min(n, proof_.sizes_[proof_.next_] - offset_);
    data = proof_.slots_[proof_.next_].get() + offset_;
    offset_ += got;
    return got;
  }

 private:
  ProofBeside& proof_;
  bool held_ = false;   // the buffer at next_ is being read
  int64_t offset_ = 0;  // how far
};

ProofBeside::ProofBeside(FileSystem& platform) : platform_(platform) {
  try {
    helper_ = start_worker_thread([this] { prove(); });
  } catch (const std::system_error&) {
    // No thread: the proof is made after the copy.
  }
}

ProofBeside::~ProofBeside() { abandon(); }

void ProofBeside::prove() {
  TextProof proof = TextProof::no_text;
  std::exception_ptr error;
  try {
    Source source(*this);
    FileReader reader(platform_, source, SLOT_BYTES);
    proof = prove_text(platform_, reader);
  } catch (...) {
    // Kept for finish() to throw on the copying thread; an exception that left the thread's
    // function would end the program.
    error = std::current_exception();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  proof_ = proof;
  error_ = error;
  done_ = true;
  changed_.notify_all();
}

void ProofBeside::offer(const uint8_t* data, int64_t n) {
  if (!running()) return;
  while (n > 0) {
    if (!filling_) {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return done_ || filled_ < SLOTS; });
      // A proof that has its answer needs no more.
      if (done_) return;
      // With next_ 3 and filled_ 2 this is 5 % 4 = 1. The helper frees a buffer by moving next_ on
      // and lowering filled_, so the choice stays right while the copy fills the buffer unlocked.
      filling_ = (next_ + filled_) % SLOTS;
      sizes_[*filling_] = 0;
    }
    // The buffer is the copy's until it is counted as filled.
    StreamBuffer& slot = slots_[*filling_];
    if (!slot) slot = make_stream_buffer(SLOT_BYTES);
    int64_t& size = sizes_[*filling_];
    // With 200 KiB in the buffer and 100 KiB offered, 56 KiB go in, the buffer is handed over, and
    // 44 KiB start the next.
    const int64_t take = std::min(n, SLOT_BYTES - size);
    std::memcpy(slot.get() + size, data, static_cast<size_t>(take));
    size += take;
    data += take;
    n -= take;
    if (size == SLOT_BYTES) hand_over();
  }
}

void ProofBeside::hand_over() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++filled_;
  }
  filling_.reset();
  changed_.notify_all();
}

void ProofBeside::end(bool abandoned) {
  if (!running()) return;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    ended_ = true;
    abandoned_ = abandoned_ || abandoned;
    changed_.notify_all();
    changed_.wait(lock, [this] { return done_; });
  }
  helper_.join();
}

TextProof ProofBeside::finish() {
  if (filling_) hand_over();
  end(false);
  if (error_) std::rethrow_exception(error_);
  return proof_;
}

void ProofBeside::abandon() { end(true); }

bool lengths_make_one_split(const std::vector<BodyEnd>& bodies) {
  // The last body with bytes in it: only a cut before it says anything.
  auto last = std::find_if(bodies.rbegin(), bodies.rend(),
                           [](const BodyEnd& body) { return body.length > 0; });
  if (last == bodies.rend()) return true;
  // A reverse iterator's base() lies one behind its element, so this is the last body with bytes;
  // the scan leaves it out because it may end anywhere.
  const auto end = last.base() - 1;
  const bool byte_mode = std::any_of(
      bodies.begin(), end, [](const BodyEnd& body) { return body.length > 0 && !body.ends_line; });
  if (!byte_mode) return true;
  const int64_t block = bodies.front().length;
  // When a body before the last ends inside a line, lengths 100, 100, 40 pass and 100, 90, 40 do
  // not.
  return std::all_of(bodies.begin(), bodies.end() - 1,
                     [block](const BodyEnd& body) { return body.length == block; });
}

bool lengths_agree(BodyChecks& checks, PartTable& table) {
  std::vector<BodyEnd> ends;
  for (size_t j = 0; j < table.size(); ++j) {
    std::optional<PartRecord>& part = table[j];
    if (!checks.verify(table, j) || part->form != BodyForm::as_received || part->reading) {
      return true;
    }
    const std::optional<uint8_t> last = part->last_byte;
    if (part->data_length > 0 && !last) return true;
    // An empty body has no last byte; its false does not matter, as the scan for byte mode skips
    // zero lengths.
    ends.push_back({part->data_length, last == '\r' || last == '\n'});
  }
  return lengths_make_one_split(ends);
}

}  // namespace ruvo
