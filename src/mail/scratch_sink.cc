/*
 * Gathers readings into one scratch file through three places: held_ for a message that may still
 * be dropped, block_ for small writes, and the file itself. begin_message opens a message, take
 * fills it, and keep_message, instead_of_message or prove_message closes it; outside a message
 * take writes straight on. While a message is open at_ may run ahead of what publish tells
 * readers, since bytes from start_ on can still be replaced. A failed write is remembered, and
 * finish reports it.
 */
#include "mail/scratch_sink.h"

#include <algorithm>
#include <array>

#include "codec/decoder.h"

namespace ruvo {

namespace {

// The bytes [start, end) of a scratch file, for a reader, with reads of its
// own.
class RangeSource final : public BlockSource {
 public:
  RangeSource(ScratchFill& file, int64_t start, int64_t end)
      : file_(file), next_(start), end_(end) {}
  int64_t next_block(int64_t n, const uint8_t*& data) override {
    const int64_t want = std::min<int64_t>({n, end_ - next_, BLOCK});
    if (want <= 0) return 0;
    const int64_t got = file_.read_at(next_, block_.data(), want);
    if (got > 0) next_ += got;
    data = block_.data();
    return got;
  }

 private:
  static constexpr int64_t BLOCK = 64 * 1024;
  ScratchFill& file_;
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

}  // namespace

// Consecutive reads or writes need no seek. An unknown position is -1, which equals no valid
// offset and so forces one.
bool HandleFill::seek_to(int64_t offset) {
  if (position_ == offset) return true;
  position_ = files_.seek(handle_, offset, SeekFrom::start);
  return position_ == offset;
}

bool HandleFill::write_at(int64_t offset, const uint8_t* data, int64_t n) {
  if (!seek_to(offset) || files_.write(handle_, data, n) != n) {
    position_ = -1;
    return false;
  }
  position_ += n;
  return true;
}

int64_t HandleFill::read_at(int64_t offset, uint8_t* to, int64_t n) {
  if (!seek_to(offset)) return -1;
  const int64_t got = files_.read(handle_, to, n);
  position_ = got >= 0 ? position_ + got : -1;
  return got;
}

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
    // before it, and stays unpublished until it is kept.
    holding_ = false;
    // Set before the write, which may publish: from here publish must stop at start_.
    in_file_ = true;
    write(held_.data(), held_.size());
    held_.clear();
  }
  write(data, n);
}

void ScratchSink::write(const uint8_t* data, size_t n) {
  if (n >= BLOCK) {
    // A long reading goes to the file from where it stands.
    flush();
    write_failed_ = write_failed_ || !file_.write_at(at_, data, static_cast<int64_t>(n));
    at_ += static_cast<int64_t>(n);
    written_ = at_;
    publish();
  } else {
    // With 60000 bytes in the block and 10000 coming, the 60000 go out first, so the block never
    // passes 65536.
    if (block_.size() + n > BLOCK) flush();
    block_.insert(block_.end(), data, data + n);
    at_ += static_cast<int64_t>(n);
  }
  reach_ = std::max(reach_, at_);
}

void ScratchSink::flush() {
  if (!block_.empty()) {
    write_failed_ = write_failed_ ||
                    !file_.write_at(written_, block_.data(), static_cast<int64_t>(block_.size()));
    block_.clear();
  }
  written_ = at_;
  publish();
}

void ScratchSink::publish() { file_.publish(in_file_ ? std::min(start_, written_) : written_); }

void ScratchSink::take_reading(const uint8_t* data, size_t n, int kinds) {
  const UndoneStretch whole{0, static_cast<int64_t>(n), kinds};
  take_readings(data, n, {&whole, 1});
}

void ScratchSink::take_readings(const uint8_t* data, size_t n,
                                std::span<const UndoneStretch> undone) {
  // Told before the bytes, which a reader may have as soon as they are
  // written.
  if (undone_ != nullptr) {
    for (const UndoneStretch& stretch : undone) {
      // Counted from at_, so no message may be open: bytes held for one would put the reading
      // elsewhere.
      undone_->add({at_ + stretch.begin, at_ + stretch.end, stretch.kinds});
    }
  }
  take(data, n);
}

void ScratchSink::begin_message() {
  start_ = at_;
  holding_ = true;
  held_.clear();
}

void ScratchSink::keep_message(int kinds) {
  if (undone_ != nullptr && kinds != 0) {
    // While the reading is held at_ still equals start_, so its end comes from the size of held_.
    const int64_t end = holding_ ? start_ + static_cast<int64_t>(held_.size()) : at_;
    undone_->add({start_, end, kinds});
  }
  if (holding_) write(held_.data(), held_.size());
  holding_ = false;
  in_file_ = false;
  held_.clear();
}

void ScratchSink::drop_message() {
  if (holding_) {
    holding_ = false;
    held_.clear();
    return;
  }
  // Empties the block before the offsets go back, or its bytes would later land at start_. reach_
  // stays, and tells blank_to_reach how far old bytes lie.
  flush();
  at_ = start_;
  written_ = at_;
}

void ScratchSink::instead_of_message(const std::function<void()>& instead) {
  drop_message();
  instead();
  // in_file_ stays set until the old bytes are covered, so that none of them is published in
  // between.
  blank_to_reach();
  in_file_ = false;
}

void ScratchSink::prove_message(const std::function<void()>& instead, int kinds) {
  const bool proved =
      holding_ ? holds_proved_text_in(files_, held_.data(), held_.size()) : proves_in_file();
  if (proved) {
    keep_message(kinds);
  } else {
    instead_of_message(instead);
  }
}

bool ScratchSink::proves_in_file() {
  // The proof reads the file, which lacks the bytes still in block_.
  flush();
  RangeSource range(file_, start_, at_);
  FileReader reader(files_, range);
  const bool proved = holds_proved_text(files_, reader);
  read_failed_ = read_failed_ || reader.failed();
  return proved;
}

// For a reading begun at 10 MiB that reached 14 MiB, and a message of 3 MiB written in its place,
// at_ is 13 MiB and the last 1 MiB becomes line ends.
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
  flush();
  return !write_failed_;
}

}  // namespace ruvo
