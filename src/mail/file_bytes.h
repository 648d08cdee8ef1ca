// The bytes of an open file of messages, for the MIME module to parse: read
// where the platform can show them (a view of a block of 1 MiB at a time,
// the platform giving back the pages behind) and read into the caller's
// buffer where it cannot. A read that fails is remembered and ends every
// read after it, as a DOS read ends a file.
#pragma once

#include <cstdint>
#include <vector>

#include "mail/mime_interface.h"
#include "platform/file_system.h"

namespace ruvo {

class FileBytes {
 public:
  // With any_thread, the bytes are read with read_at alone, which may be
  // called on any thread while the handle stays open, a block at a time.
  FileBytes(FileSystem& files, int handle, int64_t length, bool any_thread = false)
      : files_(files), handle_(handle), length_(length), any_thread_(any_thread) {}
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;

  // Copies up to n bytes from offset on; the count, 0 at the end, -1 when a
  // read failed.
  int64_t copy(int64_t offset, uint8_t* to, int64_t n);
  int64_t length() const { return length_; }
  bool failed() const { return failed_; }
  void fail() { failed_ = true; }

  // The same bytes for the module.
  RuvoMimeBytes for_module();

 private:
  static constexpr int64_t VIEW_BLOCK = 1024 * 1024;
  static constexpr int64_t DIRECT_READ = 64 * 1024;
  FileSystem& files_;
  int handle_;
  int64_t length_;
  bool failed_ = false;
  bool any_thread_;
  bool viewing_ = true;         // until the platform answers NO_VIEW
  std::vector<uint8_t> block_;  // with any_thread, what the view shows
  const uint8_t* view_ = nullptr;
  int64_t view_start_ = 0;
  int64_t view_length_ = 0;
};

}  // namespace ruvo
