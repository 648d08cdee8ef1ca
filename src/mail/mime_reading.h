// The reading of one MIME message: the bodies of its parts one after
// another, each with its transfer encoding undone, forwarded messages
// opened in turn, and of each multipart/alternative the first alternative
// that holds an encoded text or part. Each body ends with a line end of
// its own, so that a text in the next begins a line.
#pragma once

#include <gmime/gmime.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "mail/mime_streams.h"

namespace ruvo {

// Passes the bytes on to another sink (or to none) and notes on the way
// whether they hold the marker of an encoded text, or of a part.
class MarkerWatch final : public ByteSink {
 public:
  explicit MarkerWatch(ByteSink* next) : next_(next) {}
  void take(const uint8_t* data, size_t n) override;
  bool text_seen() const { return text_; }
  bool part_seen() const { return part_; }
  bool any_seen() const { return text_ || part_; }

 private:
  void look(const char* data, size_t n);

  ByteSink* next_;
  bool text_ = false;
  bool part_ = false;
  // The last bytes taken, in which a marker cut by a block's end begins.
  std::string tail_;
};

// Nested messages deeper than this are not opened: no mail program makes
// them, and each level costs the parser's and this reader's stack.
constexpr int MAX_MESSAGE_DEPTH = 4096;

class MessageReading {
 public:
  explicit MessageReading(ByteSink& out) : out_(out) {}
  // Writes the reading of the message.
  void read(GMimeMessage* message);
  // Whether a transfer encoding or format=flowed was undone anywhere in
  // what was written: only then can the reading differ from the bodies as
  // they stand.
  bool undone() const { return undone_ != 0; }
  // Which were undone (RUVO_MIME_QUOTED_PRINTABLE, _BASE64, _FLOWED).
  int undone_kinds() const { return undone_; }

 private:
  void read_object(GMimeObject* object, ByteSink& out, int depth);
  void read_alternatives(GMimeMultipart* multipart, ByteSink& out, int depth);
  void read_part(GMimePart* part, ByteSink& out);

  ByteSink& out_;
  int undone_ = 0;
};

// Whether the reading of the message can differ from its bodies as they
// stand: a body in quoted-printable or base64 or sent format=flowed, or a
// multipart/alternative, somewhere in it. The bodies are not read.
bool needs_reading(GMimeMessage* message);

// For a text/plain body sent format=flowed, whether DelSp=yes; none for
// any other body.
std::optional<bool> flowed_text(GMimeObject* object);

// Whether a base64 body holds nothing but the letters of base64 and white
// space: anything else was not made by an encoder, and the body is then
// searched as it stands.
bool clean_base64(GMimeStream* body);

// Hands the bytes of the stream, from its start, to the sink; the count.
int64_t copy_stream(GMimeStream* stream, ByteSink& out);

}  // namespace ruvo
