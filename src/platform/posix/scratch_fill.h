// A scratch file filled on a thread of its own while the program reads it:
// what the writer has published, shared with every handle open on the file,
// whose reads wait for it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/file_system.h"

namespace ruvo::posix {

class FillState {
 public:
  // How many of the n bytes from offset on may be read now, waiting until
  // the writer has published them all or has finished: fewer at the
  // file's end, 0 at or past it, -1 at or past the end of what a fill
  // that failed published.
  int64_t wait_for(int64_t offset, int64_t n);
  // The file's length once the fill has finished, waiting for it; -1 when
  // it failed.
  int64_t wait_for_end();

  // The errno of what failed the fill.
  int error();

  void publish(int64_t end);
  void finish(int64_t end, bool ok, int error);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int64_t published_ = 0;
  bool finished_ = false;
  bool ok_ = true;
  int error_ = 0;
};

// The writer of the scratch file open on fd, which stays open while it
// lives.
class ScratchFiller final : public ScratchFill {
 public:
  ScratchFiller(int fd, std::shared_ptr<FillState> state) : fd_(fd), state_(std::move(state)) {}
  ~ScratchFiller() override;
  ScratchFiller(const ScratchFiller&) = delete;
  ScratchFiller& operator=(const ScratchFiller&) = delete;

  bool write_at(int64_t offset, const uint8_t* data, int64_t n) override;
  int64_t read_at(int64_t offset, uint8_t* to, int64_t n) override;
  void publish(int64_t end) override { state_->publish(end); }
  void finish(int64_t end, bool ok) override;

 private:
  int fd_;
  int write_error_ = 0;  // the errno of the first write that failed
  std::shared_ptr<FillState> state_;
};

}  // namespace ruvo::posix
