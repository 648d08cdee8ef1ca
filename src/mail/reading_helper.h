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

#include "mail/mime_interface.h"
#include "mail/scratch_sink.h"
#include "platform/file_system.h"

namespace ruvo {

// What became of a message read from a copy of its bytes in memory.
enum class HeldVerdict {
  reading,       // its reading is to be written
  as_it_stands,  // the message is to be written as it stands instead
  too_long,      // its reading was too long to hold: read it where it stands
};

// Reads the message, whose bytes [begin, begin + raw.size()) of its file
// are in raw, onto the end of reading (up to a bound), and proves the
// reading where it must be: any thread. Unless the verdict is reading,
// reading is left as it was. The message is released unless too_long.
// What the reading undid goes to kinds (UNDONE_KINDS).
HeldVerdict read_held(const RuvoMimeInterface& mime, FileSystem& files, RuvoMimeMessage* message,
                      const std::vector<uint8_t>& raw, int64_t begin, std::vector<uint8_t>& reading,
                      int& kinds);

// The bytes [begin, begin + held.size()) of a file held in memory, for the
// module; a read outside them fails.
struct HeldBytes {
  const std::vector<uint8_t>& bytes;
  int64_t begin;
  RuvoMimeBytes for_module() {
    return RuvoMimeBytes{this, begin + static_cast<int64_t>(bytes.size()), copy};
  }
  static int64_t copy(void* context, int64_t offset, uint8_t* to, int64_t n);
};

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
  RuvoMimeMessage* settle(ScratchSink& out, int64_t& begin, int64_t& end);

  static constexpr int64_t HOLD_LIMIT = 2 * 1024 * 1024;

 private:
  using Verdict = HeldVerdict;

  const RuvoMimeInterface& mime_;
  FileSystem& files_;
  std::vector<uint8_t> raw_;
  std::vector<uint8_t> reading_;
  int kinds_ = 0;  // what the reading undid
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
