// The readings of a mailbox's messages, written one after another into a
// scratch file. The reading of one message is held in memory while it is
// made, up to a bound, so that whether it holds a text that proves is
// told without reading it back, and a reading that is not taken costs no
// write; a longer one goes on into the file, and is taken back from there
// when the message is read as it stands instead. What can no longer be
// taken back is published to the file's readers as it is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "mail/byte_sink.h"
#include "mail/undone_stretches.h"
#include "platform/file_system.h"

namespace ruvo {

// A scratch file written and read back through its handle, on the
// program's thread, and read by others only once it is written whole.
class HandleFill final : public ScratchFill {
 public:
  HandleFill(FileSystem& files, int handle) : files_(files), handle_(handle) {}
  bool write_at(int64_t offset, const uint8_t* data, int64_t n) override;
  int64_t read_at(int64_t offset, uint8_t* to, int64_t n) override;
  void publish(int64_t) override {}
  void finish(int64_t, bool) override {}

 private:
  bool seek_to(int64_t offset);
  FileSystem& files_;
  int handle_;
  int64_t position_ = 0;  // the handle's, or -1 when unknown
};

class ScratchSink final : public ByteSink {
 public:
  // files only for what proves a reading, which calls none of its
  // functions: the sink runs on any thread that file's calls may be made on.
  // What the readings undid goes to undone, where given.
  ScratchSink(FileSystem& files, ScratchFill& file, UndoneStretches* undone = nullptr)
      : files_(files), file_(file), undone_(undone) {}
  ScratchSink(const ScratchSink&) = delete;
  ScratchSink& operator=(const ScratchSink&) = delete;

  void take(const uint8_t* data, size_t n) override;

  // The reading of a message made elsewhere, which undid kinds
  // (RuvoMimeSeen).
  void take_reading(const uint8_t* data, size_t n, int kinds);
  // The readings of messages made elsewhere, one after another, and what
  // each undid, its stretch counted from data.
  void take_readings(const uint8_t* data, size_t n, std::span<const UndoneStretch> undone);

  // A message's reading begins.
  void begin_message();
  // The message's reading stands in the file; it undid kinds.
  void keep_message(int kinds = 0);
  // The message's reading is taken back, and instead writes the message as
  // it stands into this sink where the reading began; what the reading
  // left in the file beyond that is blanked with line ends.
  void instead_of_message(const std::function<void()>& instead);
  // The message's reading stands if it holds a text that proves, and is
  // taken back for instead's writing otherwise.
  void prove_message(const std::function<void()>& instead, int kinds);

  // Whether reading back what was written failed.
  bool read_failed() const { return read_failed_; }
  // Ends the writing, the file's last bytes published; false when a write
  // failed.
  bool finish();
  // How long the file is, once finished.
  int64_t length() const { return at_; }

  // How much of a message's reading is held in memory.
  static constexpr size_t HOLD_LIMIT = 2 * 1024 * 1024;

 private:
  void write(const uint8_t* data, size_t n);
  void flush();
  void publish();
  void drop_message();
  void blank_to_reach();
  bool proves_in_file();

  static constexpr size_t BLOCK = 64 * 1024;
  FileSystem& files_;
  ScratchFill& file_;
  UndoneStretches* undone_;
  std::vector<uint8_t> block_;  // the bytes [written_, at_), not yet written
  int64_t written_ = 0;         // where the block goes in the file
  int64_t at_ = 0;              // where the next byte goes in the file
  int64_t reach_ = 0;           // how far the file was ever written
  int64_t start_ = 0;           // where the message's reading begins
  bool holding_ = false;
  // The message's reading went on into the file, and may yet be taken back.
  bool in_file_ = false;
  std::vector<uint8_t> held_;
  bool write_failed_ = false;
  bool read_failed_ = false;
};

// Whether bytes in memory hold a text that proves. The reader of bytes in
// memory, and the decoder that discards what it decodes, call no function
// of files: this runs on any thread.
bool holds_proved_text_in(FileSystem& files, const uint8_t* data, size_t n);

}  // namespace ruvo
