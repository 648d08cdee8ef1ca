// Writing to a descriptor: the one loop that writes all of a buffer, and the
// write-behind that lets a large output be written while the program
// computes what comes next.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace ruvo::posix {

// Writes all n bytes to fd, again after an interrupted or short write; 0
// when they were written, the errno of the failure otherwise. A write that
// makes no progress is a full disk (ENOSPC). With an offset, the bytes go
// there (pwrite) and the file position stays. Only write(2) or pwrite(2) is
// called, so a signal handler may use it too.
int write_all(int fd, const void* data, size_t n, off_t offset = -1);

// The write-behind of one output: the caller's bytes are copied into a few
// large blocks, and a thread of the output's own hands them to the kernel in
// order, so that the program computes the next block while the last one is
// being written. Memory stays bounded: when every block is taken, the
// caller waits for the thread to give one back.
//
// The first failure is kept and ends the output: every byte after it is
// dropped, so that the file holds exactly what was written before it, as a
// full disk leaves it. The thread only records the failure; the caller
// learns of it from write() or drain() on its own thread, where the
// critical-error handler may run.
//
// One caller thread only: write() and drain() are not to be called at once.
class WriteBehind {
 public:
  // Four blocks of a megabyte: the writers above hand over a megabyte at a
  // time. Two blocks already hide the writes of a large encoding; the
  // others ride out a moment in which the disk is slow.
  static constexpr size_t BLOCK_SIZE = size_t{1} << 20;
  static constexpr size_t BLOCK_COUNT = 4;
  // A small write with nothing ahead of it is cheaper made at once than
  // copied, and it leaves the file as the caller sees it.
  static constexpr size_t DIRECT_WRITE_LIMIT = size_t{64} << 10;
  // The first megabytes of every output are written at once too: a thread
  // and its blocks pay off only for large outputs, and a split writes many
  // outputs of a megabyte or so.
  static constexpr size_t WARM_UP_BYTES = size_t{8} << 20;

  explicit WriteBehind(int fd) : fd_(fd) {}
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;
  // Anything not yet written is dropped: a caller that wants it written
  // drains first.
  ~WriteBehind();

  // Takes n bytes, to be written after everything taken before; at_once
  // writes them on the caller's thread, without a copy, when nothing taken
  // before waits. Returns 0, or the errno of the output's first failure,
  // which may be this write's own or one the thread met earlier.
  int write(const uint8_t* data, size_t n, bool at_once = false);

  // Waits until every byte taken has reached the kernel (or been dropped by
  // a failure), so that the file's position, size and times are its real
  // ones. Returns the errno of the first failure, or 0.
  int drain();

 private:
  struct Block {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
  };

  int write_direct(const uint8_t* data, size_t n);
  int queue(const uint8_t* data, size_t n);
  bool take_block();
  void submit();
  void recycle(Block block);
  void drop_ready();
  int error();
  bool start();
  void run();

  const int fd_;
  std::thread thread_;
  size_t taken_ = 0;  // bytes handed to write() in all
  std::mutex mutex_;
  std::condition_variable work_;  // the thread waits here for blocks
  std::condition_variable done_;  // the caller waits here for room or an end
  Block filling_;                 // the caller's alone
  std::deque<Block> ready_;
  std::vector<Block> free_;
  size_t blocks_ = 0;
  bool writing_ = false;
  bool stopping_ = false;
  int error_ = 0;
};

}  // namespace ruvo::posix
