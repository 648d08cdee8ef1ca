// A data part's body as the repair reads it: front to back in one of its
// line-end forms, a piece at a time, its file opened for each piece (a set
// may have more parts than a process may keep open). Past its end it reads
// as zero bytes, as a shard is padded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "partfile/line_ends.h"
#include "platform/file_system.h"

namespace ruvo {

// How much of a part file the repair reads at a time.
constexpr int64_t REPAIR_READ_BLOCK = 256 * 1024;

class BodyStream {
 public:
  BodyStream(std::string path, int64_t start, int64_t length, BodyForm form)
      : path_(std::move(path)), start_(start), length_(length), form_(form), restorer_(form) {}

  // The next n bytes; false when the file cannot be read.
  bool read(FileSystem& platform, uint8_t* out, int64_t n);

 private:
  bool read_open(FileSystem& platform, int handle, uint8_t* out, int64_t n, int64_t& made);
  // Hands restored bytes on, keeping what does not fit for the next read.
  void put(const uint8_t* bytes, size_t count, uint8_t* out, int64_t n, int64_t& made);
  int64_t take_spill(uint8_t* out, int64_t n);

  std::string path_;
  int64_t start_;
  int64_t length_;
  BodyForm form_;
  LineEndRestorer restorer_;
  int64_t done_ = 0;
  bool finished_ = false;
  std::vector<uint8_t> raw_;
  std::vector<uint8_t> restored_;
  std::vector<uint8_t> spill_;
  size_t spill_at_ = 0;
};

}  // namespace ruvo
