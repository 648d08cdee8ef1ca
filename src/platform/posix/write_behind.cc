#include "platform/posix/write_behind.h"

#include <errno.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <system_error>

#include "platform/posix/signals.h"

namespace ruvo::posix {

int write_all(int fd, const void* data, size_t n, off_t offset) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (n > 0) {
    const size_t some = std::min<size_t>(n, SSIZE_MAX);
    ssize_t done = offset < 0 ? ::write(fd, bytes, some) : ::pwrite(fd, bytes, some, offset);
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) return errno;
    if (done == 0) return ENOSPC;
    bytes += done;
    n -= static_cast<size_t>(done);
    if (offset >= 0) offset += done;
  }
  return 0;
}

WriteBehind::~WriteBehind() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    ready_.clear();
  }
  work_.notify_one();
  if (thread_.joinable()) thread_.join();
}

int WriteBehind::write(const uint8_t* data, size_t n, bool at_once) {
  bool direct = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (error_ != 0) return error_;
    // A write goes straight to the kernel when it is small, the output is
    // young or the caller asks for it, and nothing is pending: the thread is
    // then idle (so it cannot meet a failure meanwhile), and it stays so
    // until the caller, which is here, hands it more.
    direct = (at_once || n < DIRECT_WRITE_LIMIT || taken_ < WARM_UP_BYTES) && filling_.size == 0 &&
             ready_.empty() && !writing_;
  }
  taken_ += n;
  // Without a thread (the system would give none) every write is made at
  // once, as it would be without write-behind.
  if (!direct && !thread_.joinable() && !start()) direct = true;
  return direct ? write_direct(data, n) : queue(data, n);
}

int WriteBehind::drain() {
  if (filling_.size > 0) submit();
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [this] { return ready_.empty() && !writing_; });
  return error_;
}

int WriteBehind::write_direct(const uint8_t* data, size_t n) {
  int err = write_all(fd_, data, n);
  if (err != 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    error_ = err;
  }
  return err;
}

// Copies the bytes into blocks, handing each one over as it fills. The
// copying runs without the lock, as only the caller touches filling_.
int WriteBehind::queue(const uint8_t* data, size_t n) {
  while (n > 0) {
    if (!filling_.bytes && !take_block()) break;
    size_t take = std::min(n, BLOCK_SIZE - filling_.size);
    std::memcpy(filling_.bytes.get() + filling_.size, data, take);
    filling_.size += take;
    data += take;
    n -= take;
    if (filling_.size == BLOCK_SIZE) submit();
  }
  return error();
}

// Gives filling_ an empty block, waiting for the thread to free one when
// all are taken; false when the output failed meanwhile.
bool WriteBehind::take_block() {
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [this] { return error_ != 0 || !free_.empty() || blocks_ < BLOCK_COUNT; });
  if (error_ != 0) return false;
  if (!free_.empty()) {
    filling_ = std::move(free_.back());
    free_.pop_back();
  } else {
    filling_.bytes = std::make_unique_for_overwrite<uint8_t[]>(BLOCK_SIZE);
    ++blocks_;
  }
  filling_.size = 0;
  return true;
}

// Hands filling_ to the thread; after a failure its bytes are dropped.
void WriteBehind::submit() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (error_ != 0) {
      recycle(std::move(filling_));
    } else {
      ready_.push_back(std::move(filling_));
    }
  }
  filling_ = Block{};
  work_.notify_one();
}

void WriteBehind::recycle(Block block) {
  block.size = 0;
  free_.push_back(std::move(block));
}

// Called with the lock held, after a failure: what waits is never written.
void WriteBehind::drop_ready() {
  while (!ready_.empty()) {
    recycle(std::move(ready_.front()));
    ready_.pop_front();
  }
}

int WriteBehind::error() {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

// The thread starts with the signals the program handles held back, and
// keeps them so: the handler then always runs on the program's own thread,
// where SignalsDeferred can keep it out of a step half made.
bool WriteBehind::start() {
  SignalsDeferred deferred;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void WriteBehind::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return stopping_ || !ready_.empty(); });
    if (ready_.empty()) return;
    Block block = std::move(ready_.front());
    ready_.pop_front();
    writing_ = true;
    lock.unlock();
    int err = write_all(fd_, block.bytes.get(), block.size);
    lock.lock();
    writing_ = false;
    recycle(std::move(block));
    if (err != 0 && error_ == 0) error_ = err;
    if (error_ != 0) drop_ready();
    done_.notify_all();
  }
}

}  // namespace ruvo::posix
