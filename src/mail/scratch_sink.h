// The readings of a mailbox's messages, written one after another into a
// scratch file. The reading of one message is held in memory while it is
// made, up to a bound, so that whether it holds a text that proves is
// told without reading it back, and a reading that is not taken costs no
// write; a longer one goes on into the file, and is taken back from there
// when the message is read as it stands instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "mail/byte_sink.h"
#include "platform/file_stream.h"
#include "platform/file_system.h"

namespace ruvo {

class ScratchSink final : public ByteSink {
 public:
  ScratchSink(FileSystem& files, int handle)
      : files_(files), handle_(handle), out_(files, handle) {}
  ScratchSink(const ScratchSink&) = delete;
  ScratchSink& operator=(const ScratchSink&) = delete;

  void take(const uint8_t* data, size_t n) override;

  // A message's reading begins.
  void begin_message();
  // The message's reading stands in the file.
  void keep_message();
  // The message's reading is taken back, and instead writes the message as
  // it stands into this sink where the reading began; what the reading
  // left in the file beyond that is blanked with line ends.
  void instead_of_message(const std::function<void()>& instead);
  // The message's reading stands if it holds a text that proves, and is
  // taken back for instead's writing otherwise.
  void prove_message(const std::function<void()>& instead);

  // Whether reading back what was written failed.
  bool read_failed() const { return read_failed_; }
  // Ends the writing; false when a write failed.
  bool finish();

  // How much of a message's reading is held in memory.
  static constexpr size_t HOLD_LIMIT = 2 * 1024 * 1024;

 private:
  void write(const uint8_t* data, size_t n);
  void drop_message();
  void blank_to_reach();
  bool proves_in_file();

  FileSystem& files_;
  int handle_;
  FileWriter out_;
  int64_t at_ = 0;     // where the next byte goes in the file
  int64_t reach_ = 0;  // how far the file was ever written
  int64_t start_ = 0;  // where the message's reading begins
  bool holding_ = false;
  std::vector<uint8_t> held_;
  bool read_failed_ = false;
};

// Whether bytes in memory hold a text that proves. The reader of bytes in
// memory, and the decoder that discards what it decodes, call no function
// of files: this runs on any thread.
bool holds_proved_text_in(FileSystem& files, const uint8_t* data, size_t n);

}  // namespace ruvo
