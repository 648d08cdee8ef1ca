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

// Whether bytes in memory hold a text that proves. The reader of a block
// source, and the decoder that discards what it decodes, call no file
// function: this runs on any thread.
bool holds_proved_text_in(FileSystem& files, const std::vector<uint8_t>& bytes) {
  MemorySource source(bytes.data(), bytes.size());
  FileReader reader(files, source);
  return holds_proved_text(files, reader);
}

}  // namespace

ScratchSink::~ScratchSink() {
  if (!helper_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  helper_.join();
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
    settle();
    start_ = at_;
    write(held_.data(), held_.size());
    held_.clear();
  }
  write(data, n);
}

void ScratchSink::write(const uint8_t* data, size_t n) {
  settle();
  if (static_cast<int64_t>(n) >= out_.block_size()) {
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
  blank_to_reach();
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
  settle();
  out_.flush();
  files_.seek(handle_, start_, SeekFrom::start);
  at_ = start_;
  blank_ = true;
}

void ScratchSink::prove_message(std::function<void()> instead) {
  if (!holding_) {
    if (proves_in_file()) return;
    drop_message();
    instead();
    return;
  }
  // The helper proves it while the next message is read.
  settle();
  holding_ = false;
  proving_.swap(held_);
  held_.clear();
  instead_ = std::move(instead);
  pending_ = true;
  prove_on_helper();
}

void ScratchSink::prove_on_helper() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    asked_ = true;
    told_ = false;
  }
  if (!helper_.joinable()) {
    helper_ = std::thread([this] {
      std::unique_lock<std::mutex> lock(mutex_);
      for (;;) {
        changed_.wait(lock, [this] { return asked_ || stopping_; });
        if (stopping_) return;
        asked_ = false;
        lock.unlock();
        const bool proved = holds_proved_text_in(files_, proving_);
        lock.lock();
        proved_ = proved;
        told_ = true;
        changed_.notify_all();
      }
    });
  }
  changed_.notify_all();
}

void ScratchSink::settle() {
  if (!pending_) return;
  bool proved = false;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return told_; });
    proved = proved_;
  }
  pending_ = false;
  // Written into the file before the reading that is held now, which then
  // begins after it.
  const bool holding = holding_;
  holding_ = false;
  if (proved) {
    write(proving_.data(), proving_.size());
  } else {
    instead_();
  }
  holding_ = holding;
  if (holding_) start_ = at_;
}

bool ScratchSink::proves_in_file() {
  settle();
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
  if (!blank_) return;
  blank_ = false;
  while (at_ < reach_) {
    const int64_t n = std::min<int64_t>(reach_ - at_, LINE_ENDS.size());
    write(LINE_ENDS.data(), static_cast<size_t>(n));
  }
}

bool ScratchSink::finish() {
  keep_message();
  settle();
  blank_to_reach();
  out_.flush();
  return !out_.failed();
}

}  // namespace ruvo
