// The module's side of the interface: GMime's parser over the program's
// bytes, one message at a time, and each message's reading into the
// program's sink.
#include <algorithm>
#include <new>

#include "mail/mime_interface.h"
#include "mail/mime_reading.h"
#include "mail/mime_streams.h"

// State of one pass over a file. The stream keeps a pointer to bytes, so bytes is declared first
// and destroyed last, after the message, the parser and the stream have dropped their references.
struct RuvoMimeMessages {
  explicit RuvoMimeMessages(const RuvoMimeBytes& file) : bytes(file) {}
  ruvo::MessageBytes bytes;
  ruvo::Held<GMimeStream> stream;
  ruvo::Held<GMimeParser> parser;
  ruvo::Held<GMimeMessage> message;  // the one next() found
  int64_t begin = 0;                 // where the next message begins
  bool ended = false;
};

struct RuvoMimeMessage {
  ruvo::Held<GMimeMessage> message;
};

namespace ruvo {
namespace {

class ProgramSink final : public ByteSink {
 public:
  explicit ProgramSink(const RuvoMimeSink& sink) : sink_(sink) {}
  void take(const uint8_t* data, size_t n) override { sink_.take(sink_.context, data, n); }

 private:
  const RuvoMimeSink& sink_;
};

RuvoMimeMessages* open_messages(const RuvoMimeBytes* bytes, int mbox, int64_t start) {
  start_mime();
  auto* messages = new (std::nothrow) RuvoMimeMessages(*bytes);
  if (messages == nullptr) return nullptr;
  // A start past the end becomes the length, and next_message() then reports the end at its first
  // call.
  messages->begin = std::clamp<int64_t>(start, 0, bytes->length);
  messages->stream.reset(file_stream_new(messages->bytes, messages->begin));
  messages->parser.reset(g_mime_parser_new_with_stream(messages->stream.get()));
  // The parser keeps offsets into the file for the bodies instead of
  // copies of them.
  g_mime_parser_set_persist_stream(messages->parser.get(), TRUE);
  g_mime_parser_set_format(messages->parser.get(),
                           mbox != 0 ? GMIME_FORMAT_MBOX : GMIME_FORMAT_MESSAGE);
  return messages;
}

// Gives the range [*begin, *end) of the next message in file offsets. In a file of 1000 bytes
// whose first message ends at 400, the first call gives 0 and 400 and the next goes on from 400.
// If the parser then makes nothing of what follows, that call gives 400 and 1000 as the rest. At
// the end or after a failed read neither output is written.
int next_message(RuvoMimeMessages* messages, int64_t* begin, int64_t* end) {
  messages->message.reset();
  const int64_t length = messages->bytes.length();
  if (messages->ended || messages->begin >= length || messages->bytes.failed()) {
    return RUVO_MIME_END;
  }
  messages->message.reset(g_mime_parser_construct_message(messages->parser.get(), nullptr));
  if (messages->bytes.failed()) return RUVO_MIME_END;
  *begin = messages->begin;
  *end = std::clamp<int64_t>(g_mime_parser_tell(messages->parser.get()), *begin, length);
  if (!messages->message || *end == *begin) {
    // What the parser could not make a message of comes last.
    messages->message.reset();
    // begin stays where it is here, so this flag alone makes the next call report the end.
    messages->ended = true;
    *end = length;
    return RUVO_MIME_REST;
  }
  messages->begin = *end;
  return RUVO_MIME_MESSAGE;
}

int message_needs_reading(RuvoMimeMessages* messages) {
  return messages->message && needs_reading(messages->message.get()) ? 1 : 0;
}

// The reference added here lets the message outlive the next call of next_message(), which drops
// its own.
RuvoMimeMessage* take_message(RuvoMimeMessages* messages) {
  if (!messages->message) return nullptr;
  auto* taken = new (std::nothrow) RuvoMimeMessage;
  if (taken == nullptr) return nullptr;
  taken->message.reset(static_cast<GMimeMessage*>(g_object_ref(messages->message.get())));
  return taken;
}

int read_message(RuvoMimeMessage* message, const RuvoMimeBytes* bytes, const RuvoMimeSink* out) {
  MessageBytes body_bytes(*bytes);
  // From here until the return, this thread's file streams read through body_bytes. The message's
  // streams still point to the bytes they were parsed from, which may belong to messages already
  // closed.
  ReadingBytes reading_from(body_bytes);
  ProgramSink program(*out);
  // The watch stands between the reading and the program's sink, so markers are looked for in the
  // decoded bytes, exactly as the program gets them.
  MarkerWatch watch(&program);
  MessageReading reading(watch);
  reading.read(message->message.get());
  return (watch.text_seen() ? RUVO_MIME_TEXT_SEEN : 0) |
         (watch.part_seen() ? RUVO_MIME_PART_SEEN : 0) |
         (reading.undone() ? RUVO_MIME_UNDONE | reading.undone_kinds() : 0);
}

void release_message(RuvoMimeMessage* message) { delete message; }

void close_messages(RuvoMimeMessages* messages) { delete messages; }

// The initializers go by position and must keep the order of the struct's members.
const RuvoMimeInterface INTERFACE = {
    RUVO_MIME_VERSION, sizeof(RuvoMimeInterface), open_messages,
    next_message,      message_needs_reading,     take_message,
    read_message,      release_message,           close_messages,
};

}  // namespace
}  // namespace ruvo

// C linkage keeps the name unmangled for a lookup by dlsym(), and default visibility exports it
// even when the module is built with hidden symbols.
extern "C" __attribute__((visibility("default"))) const RuvoMimeInterface* ruvo_mime_interface(
    void) {
  return &ruvo::INTERFACE;
}
