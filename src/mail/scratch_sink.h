// The readings of a mailbox's messages, written one after another into a
// scratch file. The reading of one message is held in memory while it is
// made, up to a bound, so that whether it holds a text that proves is
// told without reading it back, and a reading that is not taken costs no
// write; a longer one goes on into the file, and is taken back from there
// when the message is read as it stands instead.
//
// A held reading that must prove is proved on a helper thread while the
// next message is read; it is written (or the message as it stands, in
// its place) before anything after it. The helper touches no file: only
// this thread writes, reads and seeks.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "mail/byte_sink.h"
#include "platform/file_stream.h"
#include "platform/file_system.h"

namespace ruvo {

class ScratchSink final : public ByteSink {
 public:
  ScratchSink(FileSystem& files, int handle)
      : files_(files), handle_(handle), out_(files, handle) {}
  ~ScratchSink() override;
  ScratchSink(const ScratchSink&) = delete;
  ScratchSink& operator=(const ScratchSink&) = delete;

  void take(const uint8_t* data, size_t n) override;

  // A message's reading begins.
  void begin_message();
  // The message's reading stands in the file.
  void keep_message();
  // The message's reading is taken back: what comes next is written where
  // it began, and what it left in the file beyond that is blanked with
  // line ends when the next message begins or the writing ends.
  void drop_message();
  // The message's reading stands if it holds a text that proves;
  // otherwise instead writes the message as it stands into this sink, at
  // the latest when settle() is called.
  void prove_message(std::function<void()> instead);
  // Writes what is still to be written of the readings before the one
  // held now.
  void settle();

  // Whether reading back what was written failed.
  bool read_failed() const { return read_failed_; }
  // Ends the writing; false when a write failed.
  bool finish();

  // How much of a message's reading is held in memory.
  static constexpr size_t HOLD_LIMIT = 2 * 1024 * 1024;

 private:
  void write(const uint8_t* data, size_t n);
  void blank_to_reach();
  bool proves_in_file();
  void prove_on_helper();

  FileSystem& files_;
  int handle_;
  FileWriter out_;
  int64_t at_ = 0;     // where the next byte goes in the file
  int64_t reach_ = 0;  // how far the file was ever written
  int64_t start_ = 0;  // where the message's reading begins
  bool holding_ = false;
  bool blank_ = false;  // a message was taken back from the file
  std::vector<uint8_t> held_;
  bool read_failed_ = false;

  // The reading on the helper, the message it stands for, and what the
  // helper told.
  std::vector<uint8_t> proving_;
  std::function<void()> instead_;
  bool pending_ = false;  // a reading is on the helper, or told and not written
  std::mutex mutex_;
  std::condition_variable changed_;
  bool asked_ = false;  // the helper has a reading to prove
  bool told_ = false;   // the helper has told
  bool proved_ = false;
  bool stopping_ = false;
  std::thread helper_;
};

}  // namespace ruvo
