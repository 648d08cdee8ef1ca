/*
 * Walks the tree of a parsed message and writes the decoded bodies of its leaf parts to a sink,
 * while a watch on the same bytes notes markers. MessageReading goes down through nested messages
 * and multiparts to read_part(), which chains a transfer decoder and a format=flowed sink before
 * the output. MarkerWatch serves both as a pass-through on the way to the program and as a probe
 * that decides between alternatives. needs_reading() walks the same tree by its headers alone, so
 * a change to what read_object() or read_part() decodes has to be matched in
 * object_needs_reading().
 */
#include "mail/mime_reading.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codec/encoded_format.h"
#include "mail/flowed.h"
#include "mail/mime_interface.h"
#include "mail/quoted_printable.h"
#include "partfile/part_format.h"
#include "recovery/recovery_format.h"

namespace ruvo {

namespace {

constexpr uint8_t LINE_END = '\n';

// Long enough for the longest marker but one byte.
constexpr size_t TAIL_LENGTH = 24;

// The heap buffer of 65536 bytes that clean_base64() and copy_stream() read through.
constexpr int64_t COPY_BLOCK = 64 * 1024;

// Where marker (two bytes or more) first stands in text, or null. Every
// reading is looked through whole for the markers of parts: sixteen places
// at a time by the marker's first and last bytes, which seldom stand so in
// encoded data, and only a place that has both compared whole.
const char* find_marker(std::string_view text, std::string_view marker) {
  const size_t m = marker.size();
  const char* data = text.data();
  const size_t n = text.size();
  size_t at = 0;
#if defined(__SSE2__)
  const __m128i first = _mm_set1_epi8(marker.front());
  const __m128i last = _mm_set1_epi8(marker.back());
  // Each of the sixteen places must leave room for the whole marker. With n = 100 and m = 10 the
  // last possible place is 90, so blocks start at 0, 16, 32, 48 and 64, and the search below takes
  // over at 80. The test n >= m comes first because n - m would wrap.
  for (; n >= m && at + 16 <= n - m + 1; at += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + m - 1));
    auto both = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
    // The lowest set bit is the earliest place, so the first match in the block is the one
    // returned; both & (both - 1) clears it for the next round.
    for (; both != 0; both &= both - 1) {
      const char* place = data + at + static_cast<size_t>(__builtin_ctz(both));
      // The first and last bytes are known to match, which leaves the m - 2 between them. A marker
      // of one byte would make that count wrap.
      if (std::memcmp(place + 1, marker.data() + 1, m - 2) == 0) return place;
    }
  }
#endif
  // Only an empty text gets here with nothing left, and its data may be null.
  if (at >= n) return nullptr;
  return static_cast<const char*>(memmem(data + at, n - at, marker.data(), m));
}

bool contains(std::string_view text, std::string_view marker) {
  return find_marker(text, marker) != nullptr;
}

// What the part markers and the recovery parts' begin with.
constexpr std::string_view BEGIN_OF = "_begin_of_";
// One search for the common beginning finds either marker only as long as both start with it.
static_assert(PART_BEGIN_MARKER.starts_with(BEGIN_OF) &&
              recovery::RECOVERY_BEGIN_MARKER.starts_with(BEGIN_OF));

// Whether the text holds the marker of a part or of a recovery part: both
// are looked for in one pass over it.
bool holds_part_marker(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    const char* found = find_marker(text.substr(at), BEGIN_OF);
    if (found == nullptr) return false;
    const std::string_view rest = text.substr(static_cast<const char*>(found) - text.data());
    if (rest.starts_with(PART_BEGIN_MARKER) || rest.starts_with(recovery::RECOVERY_BEGIN_MARKER)) {
      return true;
    }
    // Goes on one byte after the failed place: found at 40 in 100 bytes, rest holds 60, and the
    // search resumes at 41.
    at = text.size() - rest.size() + 1;
  }
  return false;
}

}  // namespace

void MarkerWatch::look(const char* data, size_t n) {
  const std::string_view text(data, n);
  text_ = text_ || contains(text, START_MARKER);
  part_ = part_ || holds_part_marker(text);
}

// Forwards the block before anything else, so the next sink gets every byte even once both markers
// are seen and the search has stopped.
void MarkerWatch::take(const uint8_t* data, size_t n) {
  if (next_ != nullptr) next_->take(data, n);
  if (text_ && part_) return;
  const char* bytes = reinterpret_cast<const char*>(data);
  // A marker that the block's beginning completes.
  const size_t head = std::min(n, TAIL_LENGTH);
  // The tail holds at most 24 bytes and gets at most 24 more, so a marker of 25 bytes cut anywhere
  // between two blocks stands whole in it. A block of 24 bytes or fewer is in the tail entirely
  // and needs no second look.
  tail_.append(bytes, head);
  look(tail_.data(), tail_.size());
  if (n > head) look(bytes, n);
  if (n >= TAIL_LENGTH) {
    tail_.assign(bytes + n - TAIL_LENGTH, TAIL_LENGTH);
  } else if (tail_.size() > TAIL_LENGTH) {
    // Keeps the end of old and new together: 24 bytes and a block of 10 make 34, and the first 10
    // go. A marker spread over many small blocks is found this way.
    tail_.erase(0, tail_.size() - TAIL_LENGTH);
  }
}

// Reads the body from its start and stops at the first byte outside the table. An empty body
// passes; a failed read counts as a refusal. The order of the letters and the place of '=' are not
// checked.
bool clean_base64(GMimeStream* body) {
  static const std::array<bool, 256> allowed = [] {
    std::array<bool, 256> table{};
    for (unsigned char c : std::string_view(
             "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/= \t\r\n")) {
      table[c] = true;
    }
    return table;
  }();
  std::vector<char> block(COPY_BLOCK);
  g_mime_stream_reset(body);
  for (;;) {
    const ssize_t got = g_mime_stream_read(body, block.data(), block.size());
    if (got <= 0) return got == 0;
    for (ssize_t i = 0; i < got; ++i) {
      // A plain char may be signed, and a byte above 127 would then be a negative index.
      if (!allowed[static_cast<unsigned char>(block[static_cast<size_t>(i)])]) return false;
    }
  }
}

// A failed read ends the copy just as the end of the stream does; the count covers what was handed
// on by then.
int64_t copy_stream(GMimeStream* stream, ByteSink& out) {
  std::vector<char> block(COPY_BLOCK);
  int64_t copied = 0;
  g_mime_stream_reset(stream);
  for (;;) {
    const ssize_t got = g_mime_stream_read(stream, block.data(), block.size());
    if (got <= 0) return copied;
    out.take(reinterpret_cast<const uint8_t*>(block.data()), static_cast<size_t>(got));
    copied += got;
  }
}

namespace {

// Answers from types and headers, stopping at the first object that calls for a reading. Its depth
// limit and its order of cases follow read_object().
bool object_needs_reading(GMimeObject* object, int depth) {
  if (depth > MAX_MESSAGE_DEPTH) return false;
  if (GMIME_IS_MESSAGE_PART(object)) {
    GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
    GMimeObject* body = inner != nullptr ? g_mime_message_get_mime_part(inner) : nullptr;
    return body != nullptr && object_needs_reading(body, depth + 1);
  }
  if (GMIME_IS_MULTIPART(object)) {
    GMimeContentType* type = g_mime_object_get_content_type(object);
    // Enough by itself, whatever the encodings, because the reading leaves out all but one
    // alternative.
    if (type != nullptr && g_mime_content_type_is_type(type, "multipart", "alternative")) {
      return true;
    }
    GMimeMultipart* multipart = GMIME_MULTIPART(object);
    const int count = g_mime_multipart_get_count(multipart);
    for (int i = 0; i < count; ++i) {
      if (object_needs_reading(g_mime_multipart_get_part(multipart, i), depth + 1)) return true;
    }
    return false;
  }
  if (!GMIME_IS_PART(object)) return false;
  // Tests whether there is a value, not what it is: a flowed body without DelSp=yes holds false
  // and still needs reading.
  if (flowed_text(object)) return true;
  const GMimeContentEncoding encoding = g_mime_part_get_content_encoding(GMIME_PART(object));
  return encoding == GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE ||
         encoding == GMIME_CONTENT_ENCODING_BASE64;
}

}  // namespace

// Three answers: "text/plain; format=Flowed" gives false, the same with "delsp=yes" gives true,
// and a plain "text/plain" gives none. Both parameter values are compared without regard to case.
std::optional<bool> flowed_text(GMimeObject* object) {
  GMimeContentType* type = g_mime_object_get_content_type(object);
  if (type == nullptr || !g_mime_content_type_is_type(type, "text", "plain")) return std::nullopt;
  const char* format = g_mime_content_type_get_parameter(type, "format");
  if (format == nullptr || g_ascii_strcasecmp(format, "flowed") != 0) return std::nullopt;
  const char* delete_space = g_mime_content_type_get_parameter(type, "delsp");
  return delete_space != nullptr && g_ascii_strcasecmp(delete_space, "yes") == 0;
}

bool needs_reading(GMimeMessage* message) {
  GMimeObject* body = g_mime_message_get_mime_part(message);
  return body != nullptr && object_needs_reading(body, 0);
}

void MessageReading::read(GMimeMessage* message) {
  GMimeObject* body = g_mime_message_get_mime_part(message);
  if (body != nullptr) read_object(body, out_, 0);
}

// Depth grows by one for each multipart as well as for each nested message, so the limit bounds
// the recursion through both. Objects that are neither these nor parts write nothing.
void MessageReading::read_object(GMimeObject* object, ByteSink& out, int depth) {
  if (depth > MAX_MESSAGE_DEPTH) return;
  if (GMIME_IS_MESSAGE_PART(object)) {
    GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
    GMimeObject* body = inner != nullptr ? g_mime_message_get_mime_part(inner) : nullptr;
    if (body != nullptr) read_object(body, out, depth + 1);
    return;
  }
  if (GMIME_IS_MULTIPART(object)) {
    GMimeMultipart* multipart = GMIME_MULTIPART(object);
    GMimeContentType* type = g_mime_object_get_content_type(object);
    if (type != nullptr && g_mime_content_type_is_type(type, "multipart", "alternative")) {
      read_alternatives(multipart, out, depth);
      return;
    }
    const int count = g_mime_multipart_get_count(multipart);
    for (int i = 0; i < count; ++i)
      read_object(g_mime_multipart_get_part(multipart, i), out, depth + 1);
    return;
  }
  if (GMIME_IS_PART(object)) read_part(GMIME_PART(object), out);
}

// Each alternative is read once into nothing to see whether it holds a
// marker; the first that does is read again into the output.
void MessageReading::read_alternatives(GMimeMultipart* multipart, ByteSink& out, int depth) {
  const int count = g_mime_multipart_get_count(multipart);
  for (int i = 0; i < count; ++i) {
    GMimeObject* alternative = g_mime_multipart_get_part(multipart, i);
    // The probe's reading sets bits for bytes that never reach the output, so they are taken back.
    // When no alternative holds a marker, nothing is written and undone_ stays as it was.
    const int undone_before = undone_;
    MarkerWatch probe(nullptr);
    read_object(alternative, probe, depth + 1);
    undone_ = undone_before;
    if (probe.any_seen()) {
      read_object(alternative, out, depth + 1);
      return;
    }
  }
}

void MessageReading::read_part(GMimePart* part, ByteSink& out) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  if (content == nullptr) return;
  GMimeStream* body = g_mime_data_wrapper_get_stream(content);
  if (body == nullptr) return;
  const GMimeContentEncoding encoding = g_mime_data_wrapper_get_encoding(content);
  // A base64 body that clean_base64() refuses is copied as it stands below and leaves no bit in
  // undone_.
  const bool undo = encoding == GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE ||
                    (encoding == GMIME_CONTENT_ENCODING_BASE64 && clean_base64(body));
  std::optional<bool> flowed = flowed_text(GMIME_OBJECT(part));
  {
    // The sinks live only inside this block, the decoder within the lifetime of the flowed sink it
    // writes to. Both are gone before the line end goes straight to out, so nothing of theirs can
    // follow it.
    std::optional<FlowedSink> unflowed;
    if (flowed) unflowed.emplace(out, *flowed);
    ByteSink& to = flowed ? static_cast<ByteSink&>(*unflowed) : out;
    if (encoding == GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE) {
      QuotedPrintableSink decoded(to);
      copy_stream(body, decoded);
    } else if (undo) {
      // Only accepted base64 comes here. GMime decodes it while writing, and the sink stream
      // passes the result on without gathering the body in memory.
      Held<GMimeStream> stream(sink_stream_new(to));
      g_mime_data_wrapper_write_to_stream(content, stream.get());
    } else {
      copy_stream(body, to);
    }
  }
  if (encoding == GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE) {
    undone_ |= RUVO_MIME_QUOTED_PRINTABLE;
  } else if (undo) {
    undone_ |= RUVO_MIME_BASE64;
  }
  if (flowed) undone_ |= RUVO_MIME_FLOWED;
  out.take(&LINE_END, 1);
}

}  // namespace ruvo
