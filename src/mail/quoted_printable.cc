/*
 * Decodes quoted-printable in blocks of any size and passes the result on through a buffer. take()
 * alternates between copy_run() for plain bytes and escape() for what follows an '=', and keeps an
 * escape cut by a block's end in after_escape_ and first_. The last bytes reach the next sink only
 * with finish() or another flush().
 */
#include "mail/quoted_printable.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ruvo {

namespace {

int hex_value(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

void QuotedPrintableSink::flush() {
  if (filled_ > 0) next_.take(out_.get(), filled_);
  filled_ = 0;
}

// Needs three free bytes in the buffer. "=41" gives the one byte 0x41, "=" before CR LF gives
// nothing, and anything else, such as "=ZZ", is kept as it stands.
void QuotedPrintableSink::escape(uint8_t first, uint8_t second) {
  const int high = hex_value(first);
  const int low = hex_value(second);
  uint8_t* out = out_.get() + filled_;
  if (high >= 0 && low >= 0) {
    out[0] = static_cast<uint8_t>(high << 4 | low);
    filled_ += 1;
  } else if (first != '\r' || second != '\n') {
    out[0] = '=';
    out[1] = first;
    out[2] = second;
    filled_ += 3;
  }
}

const uint8_t* QuotedPrintableSink::copy_run(const uint8_t* at, const uint8_t* end) {
  // An escape's three bytes still fit after the run.
  const uint8_t* const stop = at + std::min<size_t>(end - at, BLOCK - filled_ - 3);
  uint8_t* out = out_.get() + filled_;
#if defined(__SSE2__)
  // Sixteen bytes at a time, stored before they are looked at: the block
  // has room for them, and those from the '=' on are written over.
  const __m128i equals = _mm_set1_epi8('=');
  while (stop - at >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
    const int found = _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, equals));
    if (found != 0) {
      const int k = __builtin_ctz(static_cast<unsigned>(found));
      // Counts only the k bytes before the '=': for "ab=41" that is 2.
      filled_ = static_cast<size_t>(out - out_.get()) + k;
      return at + k;
    }
    at += 16;
    out += 16;
  }
#endif
  while (at < stop && *at != '=') *out++ = *at++;
  filled_ = static_cast<size_t>(out - out_.get());
  return at;
}

void QuotedPrintableSink::take(const uint8_t* data, size_t n) {
  const uint8_t* at = data;
  const uint8_t* const end = data + n;
  // An escape that the last block's end cut.
  while (after_escape_ >= 0 && at < end) {
    if (BLOCK - filled_ < ESCAPE_ROOM) flush();
    const uint8_t c = *at++;
    // 0 means only the '=' has been seen, 1 that first_ holds the byte after it, and -1 that no
    // escape is open. A block ending in "=4" and one beginning with "1" give 0x41.
    if (after_escape_ == 0) {
      after_escape_ = c == '\n' ? -1 : 1;
      first_ = c;
    } else {
      escape(first_, c);
      after_escape_ = -1;
    }
  }
  while (at < end) {
    if (BLOCK - filled_ < ESCAPE_ROOM) flush();
    at = copy_run(at, end);
    // Without an '=' the run stopped for lack of room, and the next round flushes and goes on.
    if (at == end || *at != '=') continue;
    ++at;
    // A lone line feed is tested first, as it ends the escape after one byte and the byte after it
    // is text.
    if (at < end && *at == '\n') {
      ++at;
    } else if (end - at >= 2) {
      escape(at[0], at[1]);
      at += 2;
    } else if (at < end) {
      after_escape_ = 1;
      first_ = *at++;
    } else {
      after_escape_ = 0;
    }
  }
}

void QuotedPrintableSink::finish() {
  flush();
  after_escape_ = -1;
}

}  // namespace ruvo
