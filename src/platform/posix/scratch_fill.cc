#include "platform/posix/scratch_fill.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "platform/posix/write_behind.h"

namespace ruvo::posix {

int64_t FillState::wait_for(int64_t offset, int64_t n) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return finished_ || published_ >= offset + n; });
  if (published_ >= offset + n) return n;
  // Finished short of what was asked: what was published is read first;
  // after it, a failed fill fails the read.
  if (published_ > offset) return published_ - offset;
  return ok_ ? 0 : -1;
}

int64_t FillState::wait_for_end() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return finished_; });
  return ok_ ? published_ : -1;
}

void FillState::publish(int64_t end) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (finished_ || end <= published_) return;
    published_ = end;
  }
  changed_.notify_all();
}

int FillState::error() {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

void FillState::finish(int64_t end, bool ok, int error) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (finished_) return;
    finished_ = true;
    ok_ = ok;
    error_ = error;
    // A failed fill leaves its readers what it published before.
    if (ok) published_ = end;
  }
  changed_.notify_all();
}

ScratchFiller::~ScratchFiller() { state_->finish(0, false, EIO); }

// A full disk is told as a full disk; anything else as a failed read.
void ScratchFiller::finish(int64_t end, bool ok) {
  state_->finish(end, ok, write_error_ != 0 ? write_error_ : EIO);
}

bool ScratchFiller::write_at(int64_t offset, const uint8_t* data, int64_t n) {
  const int err = write_all(fd_, data, static_cast<size_t>(n), static_cast<off_t>(offset));
  if (err != 0 && write_error_ == 0) write_error_ = err;
  return err == 0;
}

int64_t ScratchFiller::read_at(int64_t offset, uint8_t* to, int64_t n) {
  for (;;) {
    const ssize_t got = ::pread(fd_, to, static_cast<size_t>(std::min<int64_t>(n, SSIZE_MAX)),
                                static_cast<off_t>(offset));
    if (got >= 0) return got;
    if (errno != EINTR) return -1;
  }
}

}  // namespace ruvo::posix
