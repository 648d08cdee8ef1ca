// GMime streams over this program's own sides: a file of the platform,
// read where it stands (the parser keeps only offsets into it, never a
// body), and a sink that takes what GMime writes. Only the mail library
// includes GMime.
#pragma once

#include <gmime/gmime.h>

#include <cstddef>
#include <cstdint>

#include "mail/byte_sink.h"
#include "platform/file_system.h"

namespace ruvo {

// Starts GMime once for the whole program.
void start_mime();

// The bytes of an open handle for the streams below, read where the
// platform can show them (a view of a block of 1 MiB at a time, the
// platform giving back the pages behind) and read into a buffer where it
// cannot. A read that fails ends the streams, as a DOS read ends a file,
// and is remembered.
class MessageBytes {
 public:
  MessageBytes(FileSystem& files, int handle, int64_t length)
      : files_(files), handle_(handle), length_(length) {}
  MessageBytes(const MessageBytes&) = delete;
  MessageBytes& operator=(const MessageBytes&) = delete;

  // Copies up to n bytes from offset on; the count, 0 at the end, -1 when a
  // read failed.
  int64_t copy(int64_t offset, uint8_t* to, int64_t n);
  int64_t length() const { return length_; }
  bool failed() const { return failed_; }
  void fail() { failed_ = true; }

 private:
  static constexpr int64_t VIEW_BLOCK = 1024 * 1024;
  FileSystem& files_;
  int handle_;
  int64_t length_;
  bool failed_ = false;
  bool viewing_ = true;  // until the platform answers NO_VIEW
  const uint8_t* view_ = nullptr;
  int64_t view_start_ = 0;
  int64_t view_length_ = 0;
};

// A read-only stream over all the bytes, which must outlive the stream and
// every stream cut from it. Streams cut from one another take turns at the
// handle.
GMimeStream* file_stream_new(MessageBytes& bytes);

// A write-only stream that hands everything written to it to sink.
GMimeStream* sink_stream_new(ByteSink& sink);

// GMime's objects are reference counted: this drops the reference when it
// goes out of scope.
template <typename T>
class Held {
 public:
  explicit Held(T* object = nullptr) : object_(object) {}
  ~Held() {
    if (object_ != nullptr) g_object_unref(object_);
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_;
};

}  // namespace ruvo
