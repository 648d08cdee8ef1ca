/*
 * Serves a request from up to four sources in turn: bytes spilled by earlier reads, the file, the
 * restorer's closing bytes, then zeros. Each source is used only once the one before it is
 * exhausted, which keeps the bytes in order. done_ counts file bytes consumed, while made counts
 * bytes delivered to the caller, and restoring can make the two differ.
 */
#include "recovery/body_stream.h"

#include <algorithm>
#include <cstring>

#include "platform/file_stream.h"

namespace ruvo {

bool BodyStream::read(FileSystem& platform, uint8_t* out, int64_t n) {
  int64_t made = take_spill(out, n);
  if (made < n && done_ < length_) {
    int handle = platform.open_read(path_);
    if (handle < 0) return false;
    bool whole = platform.seek(handle, start_ + done_, SeekFrom::start) == start_ + done_ &&
                 read_open(platform, handle, out, n, made);
    platform.close(handle);
    if (!whole) return false;
  }
  // Room left here means the spill is empty, so the closing bytes follow all others; finished_
  // keeps them from being produced twice.
  if (made < n && done_ == length_ && !finished_) {
    finished_ = true;
    uint8_t tail[2];
    put(tail, restorer_.finish(tail), out, n, made);
  }
  std::memset(out + made, 0, static_cast<size_t>(n - made));
  return true;
}

bool BodyStream::read_open(FileSystem& platform, int handle, uint8_t* out, int64_t n,
                           int64_t& made) {
  while (made < n && done_ < length_) {
    // With 300000 bytes both wanted and left, the as_received form takes 262144, then 37856.
    const int64_t want = std::min({n - made, length_ - done_, REPAIR_READ_BLOCK});
    if (form_ == BodyForm::as_received) {
      if (!read_fully(platform, handle, out + made, want)) return false;
      made += want;
    } else {
      raw_.resize(static_cast<size_t>(want));
      if (!read_fully(platform, handle, raw_.data(), want)) return false;
      restored_.resize(LineEndRestorer::room_for(static_cast<size_t>(want)));
      put(restored_.data(), restorer_.put(raw_.data(), raw_.size(), restored_.data()), out, n,
          made);
    }
    done_ += want;
  }
  return true;
}

void BodyStream::put(const uint8_t* bytes, size_t count, uint8_t* out, int64_t n, int64_t& made) {
  const size_t fits = std::min(count, static_cast<size_t>(n - made));
  std::memcpy(out + made, bytes, fits);
  made += static_cast<int64_t>(fits);
  // With room for 10 of 12 bytes, the last 2 are kept here.
  spill_.insert(spill_.end(), bytes + fits, bytes + count);
}

int64_t BodyStream::take_spill(uint8_t* out, int64_t n) {
  const size_t take = std::min(spill_.size() - spill_at_, static_cast<size_t>(n));
  if (take == 0) return 0;
  std::memcpy(out, spill_.data() + spill_at_, take);
  spill_at_ += take;
  if (spill_at_ == spill_.size()) {
    spill_.clear();
    spill_at_ = 0;
  }
  return static_cast<int64_t>(take);
}

}  // namespace ruvo
