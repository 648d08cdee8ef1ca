#include "mail/scratch_sink.h"

#include <algorithm>
#include <array>

#include "codec/decoder.h"

namespace ruvo {

namespace {

// The bytes [start, end) of a file, for a reader, with reads of its own.
class RangeSource final : public BlockSource {
 public:
  RangeSource(FileSystem& files, int handle, int64_t start, int64_t end)
      : files_(files), handle_(handle), next_(start), end_(end) {}
  int64_t next_block(int64_t n, const uint8_t*& data) override {
    const int64_t want = std::min<int64_t>({n, end_ - next_, BLOCK});
    if (want <= 0) return 0;
    if (files_.seek(handle_, next_, SeekFrom::start) != next_) return -1;
    const int64_t got = files_.read(handle_, block_.data(), want);
    if (got > 0) next_ += got;
    data = block_.data();
    return got;
  }

 private:
  static constexpr int64_t BLOCK = 64 * 1024;
  FileSystem& files_;
  int handle_;
  int64_t next_;
  int64_t end_;
  std::vector<uint8_t> block_ = std::vector<uint8_t>(BLOCK);
};

// Bytes in memory, for a reader, where they stand.
class MemorySource final : public BlockSource {
 public:
  MemorySource(const uint8_t* data, size_t n) : next_(data), end_(data + n) {}
  int64_t next_block(int64_t n, const uint8_t*& data) override {
    const int64_t got = std::min<int64_t>(n, end_ - next_);
    data = next_;
    next_ += got;
    return got;
  }

 private:
  const uint8_t* next_;
  const uint8_t* end_;
};

// Readings this long go to the platform from where they stand rather than
// through the writer's block.
constexpr int64_t DIRECT_WRITE = 64 * 1024;

}  // namespace

bool holds_proved_text_in(FileSystem& files, const uint8_t* data, size_t n) {
  MemorySource source(data, n);
  FileReader reader(files, source);
  return holds_proved_text(files, reader);
}

void ScratchSink::take(const uint8_t* data, size_t n) {
  if (holding_) {
    if (held_.size() + n <= HOLD_LIMIT) {
      held_.insert(held_.end(), data, data + n);
      return;
    }
    // Too long to hold: the reading goes on in the file, after the one
    // before it.
    holding_ = false;
    write(held_.data(), held_.size());
    held_.clear();
  }
  write(data, n);
}

void ScratchSink::write(const uint8_t* data, size_t n) {
  if (static_cast<int64_t>(n) >= std::min<int64_t>(out_.block_size(), DIRECT_WRITE)) {
    // A held reading goes to the platform where it stands.
    out_.flush();
    out_.write_block(data, static_cast<int64_t>(n));
  } else {
    out_.write(data, static_cast<int64_t>(n));
  }
  at_ += static_cast<int64_t>(n);
  reach_ = std::max(reach_, at_);
}

void ScratchSink::begin_message() {
  start_ = at_;
  holding_ = true;
  held_.clear();
}

void ScratchSink::keep_message() {
  if (holding_) write(held_.data(), held_.size());
  holding_ = false;
  held_.clear();
}

void ScratchSink::drop_message() {
  if (holding_) {
    holding_ = false;
    held_.clear();
    return;
  }
  out_.flush();
  files_.seek(handle_, start_, SeekFrom::start);
  at_ = start_;
}

void ScratchSink::instead_of_message(const std::function<void()>& instead) {
  drop_message();
  instead();
  blank_to_reach();
}

void ScratchSink::prove_message(const std::function<void()>& instead) {
  const bool proved =
      holding_ ? holds_proved_text_in(files_, held_.data(), held_.size()) : proves_in_file();
  if (proved) {
    keep_message();
  } else {
    instead_of_message(instead);
  }
}

bool ScratchSink::proves_in_file() {
  out_.flush();
  bool proved = false;
  {
    RangeSource range(files_, handle_, start_, at_);
    FileReader reader(files_, range);
    proved = holds_proved_text(files_, reader);
    read_failed_ = read_failed_ || reader.failed();
  }
  files_.seek(handle_, at_, SeekFrom::start);
  return proved;
}

void ScratchSink::blank_to_reach() {
  static const std::array<uint8_t, 4096> LINE_ENDS = [] {
    std::array<uint8_t, 4096> line_ends;
    line_ends.fill('\n');
    return line_ends;
  }();
  while (at_ < reach_) {
    const int64_t n = std::min<int64_t>(reach_ - at_, LINE_ENDS.size());
    write(LINE_ENDS.data(), static_cast<size_t>(n));
  }
}

bool ScratchSink::finish() {
  keep_message();
  out_.flush();
  return !out_.failed();
}

}  // namespace ruvo
