// GMime streams over the program's own sides: a file of messages, read
// where it stands through the program's callback (the parser keeps only
// offsets into it, never a body), and a sink that takes what GMime writes.
// Only the MIME module includes GMime.
#pragma once

#include <gmime/gmime.h>

#include <cstddef>
#include <cstdint>

#include "mail/byte_sink.h"
#include "mail/mime_interface.h"

namespace ruvo {

// Starts GMime once for the whole program.
void start_mime();

// The bytes of a file for the streams below, through the program's
// callback. A read that fails ends the streams, as a DOS read ends a file,
// and is remembered.
class MessageBytes {
 public:
  explicit MessageBytes(const RuvoMimeBytes& bytes) : bytes_(bytes) {}
  MessageBytes(const MessageBytes&) = delete;
  MessageBytes& operator=(const MessageBytes&) = delete;

  // Copies up to n bytes from offset on; the count, 0 at the end, -1 when a
  // read failed.
  int64_t copy(int64_t offset, uint8_t* to, int64_t n);
  int64_t length() const { return bytes_.length; }
  bool failed() const { return failed_; }
  void fail() { failed_ = true; }

 private:
  RuvoMimeBytes bytes_;
  bool failed_ = false;
};

// While a message's bodies are read on this thread, the bytes they are
// read from: those the reader gave, not the parser's.
class ReadingBytes {
 public:
  explicit ReadingBytes(MessageBytes& bytes) : previous_(current_) { current_ = &bytes; }
  ~ReadingBytes() { current_ = previous_; }
  ReadingBytes(const ReadingBytes&) = delete;
  ReadingBytes& operator=(const ReadingBytes&) = delete;
  static MessageBytes* current() { return current_; }

 private:
  MessageBytes* previous_;
  static thread_local MessageBytes* current_;
};

// A read-only stream over the bytes from start on, at their offsets in the
// file; the bytes must outlive the stream and every stream cut from it.
// Streams cut from one another take turns at the handle.
GMimeStream* file_stream_new(MessageBytes& bytes, int64_t start);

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
  void reset(T* object = nullptr) {
    if (object_ != nullptr) g_object_unref(object_);
    object_ = object;
  }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_;
};

}  // namespace ruvo
