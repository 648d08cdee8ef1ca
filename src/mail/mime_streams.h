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

// A read-only stream over bytes [0, length) of an open handle, which must
// stay open while the stream or any stream cut from it lives. Reads seek
// the handle first, so that streams cut from one another may take turns.
// A read that fails ends the stream, as a DOS read ends a file, and sets
// failed, which must outlive the streams too.
GMimeStream* file_stream_new(FileSystem& files, int handle, int64_t length, bool& failed);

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
