// The reading of a message on a helper thread while the program's thread
// parses the next: from a copy of the message's own bytes, into memory,
// proved there where it must be, and then written by the program's thread
// (or the message as it stands, in its place) before anything after it.
// Only the program's thread touches files; the helper reads and proves
// memory alone.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "mail/byte_sink.h"
#include "mail/mime_interface.h"
#include "platform/file_system.h"

namespace ruvo {

class ReadingHelper {
 public:
  ReadingHelper(const RuvoMimeInterface& mime, FileSystem& files) : mime_(mime), files_(files) {}
  ~ReadingHelper();
  ReadingHelper(const ReadingHelper&) = delete;
  ReadingHelper& operator=(const ReadingHelper&) = delete;

  // Whether a message of this many bytes, and its reading, are read on
  // the helper: both are held in memory.
  static bool takes(int64_t size) { return size <= HOLD_LIMIT; }

  // Where the bytes of the next message to read go; the helper is idle.
  std::vector<uint8_t>& bytes() { return raw_; }
  // Reads the message, whose bytes [begin, begin + bytes().size()) of its
  // file are in bytes(), and releases it.
  void start(RuvoMimeMessage* message, int64_t begin);
  // Waits for the message being read, if any, and writes its reading, or
  // the message as it stands, into out. A message whose reading was too
  // long to hold is not written but given back, to be read where it
  // stands; null otherwise.
  RuvoMimeMessage* settle(ByteSink& out, int64_t& begin, int64_t& end);

  static constexpr int64_t HOLD_LIMIT = 2 * 1024 * 1024;

 private:
  enum class Verdict { reading, as_it_stands, too_long };
  Verdict read_and_prove();

  const RuvoMimeInterface& mime_;
  FileSystem& files_;
  std::vector<uint8_t> raw_;
  std::vector<uint8_t> reading_;
  RuvoMimeMessage* message_ = nullptr;
  int64_t begin_ = 0;
  bool pending_ = false;  // a message was started and is not written yet

  std::mutex mutex_;
  std::condition_variable changed_;
  bool asked_ = false;
  bool told_ = false;
  bool stopping_ = false;
  Verdict verdict_ = Verdict::as_it_stands;
  std::thread helper_;
};

}  // namespace ruvo
