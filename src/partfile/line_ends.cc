#include "partfile/line_ends.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "codec/crc32.h"

namespace ruvo {

namespace {
constexpr uint8_t CR = '\r';
constexpr uint8_t LF = '\n';

constexpr uint64_t ONES = 0x0101010101010101ull;
constexpr uint64_t HIGH_BITS = 0x8080808080808080ull;

// The top bit of each byte of w that equals c.
inline uint64_t bytes_equal(uint64_t w, uint8_t c) {
  const uint64_t x = w ^ (ONES * c);
  const uint64_t nonzero = (((x & ~HIGH_BITS) + ~HIGH_BITS) | x) & HIGH_BITS;
  return ~nonzero & HIGH_BITS;
}

inline uint64_t word_at(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// The bytes from the start of in[0, n) up to the first LF without a CR
// before it; cr_before says whether the byte before in[0] was a CR. Eight
// bytes at a time where the host keeps a word's bytes in memory order.
size_t before_lone_lf(const uint8_t* in, size_t n, bool cr_before) {
  size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 8 <= n; i += 8) {
      const uint64_t w = word_at(in + i);
      const uint64_t cr = bytes_equal(w, CR);
      const uint64_t lone = bytes_equal(w, LF) & ~(cr << 8 | (cr_before ? 0x80u : 0u));
      if (lone != 0) return i + static_cast<size_t>(std::countr_zero(lone)) / 8;
      cr_before = (cr >> 63) != 0;
    }
  }
  for (; i < n; ++i) {
    if (in[i] == LF && !cr_before) break;
    cr_before = in[i] == CR;
  }
  return i;
}

// The bytes from the start of in[0, n) up to the first CR without an LF
// after it in the piece (a CR that ends the piece counts as one).
size_t before_lone_cr(const uint8_t* in, size_t n) {
  size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 9 <= n; i += 8) {
      const uint64_t w = word_at(in + i);
      const uint64_t next_lf = in[i + 8] == LF ? uint64_t{0x80} << 56 : 0;
      const uint64_t lone = bytes_equal(w, CR) & ~(bytes_equal(w, LF) >> 8 | next_lf);
      if (lone != 0) return i + static_cast<size_t>(std::countr_zero(lone)) / 8;
    }
  }
  for (; i < n; ++i) {
    if (in[i] == CR && (i + 1 == n || in[i + 1] != LF)) break;
  }
  return i;
}

}  // namespace

LineEndRestorer::LineEndRestorer(BodyForm form)
    : form_(form), after_cr_(form == BodyForm::lf_restored_first_alone) {}

size_t LineEndRestorer::put(const uint8_t* in, size_t n, uint8_t* out) {
  if (form_ == BodyForm::as_received) {
    std::copy(in, in + n, out);
    return n;
  }
  const bool lf_form = form_ == BodyForm::lf_restored || form_ == BodyForm::lf_restored_first_alone;
  uint8_t* o = out;
  size_t i = 0;
  while (i < n) {
    // The stretch up to the next line end to restore comes through
    // unchanged, and is copied as it stands: most of a body has its line
    // ends whole.
    if (lf_form || !pending_cr_) {
      const size_t whole =
          i + (lf_form ? before_lone_lf(in + i, n - i, after_cr_) : before_lone_cr(in + i, n - i));
      o = std::copy(in + i, in + whole, o);
      if (whole > i) after_cr_ = in[whole - 1] == CR;
      i = whole;
      if (i == n) break;
    }
    const uint8_t b = in[i++];
    if (lf_form) {
      // An LF without a CR before it.
      *o++ = CR;
      *o++ = b;
      after_cr_ = false;
      continue;
    }
    if (pending_cr_) {
      *o++ = CR;
      *o++ = LF;
      pending_cr_ = false;
      // The CR had its LF already: this LF is the one.
      if (b == LF) continue;
    }
    if (b == CR) {
      pending_cr_ = true;
    } else {
      *o++ = b;
    }
  }
  return static_cast<size_t>(o - out);
}

size_t LineEndRestorer::finish(uint8_t* out) {
  if (!pending_cr_) return 0;
  pending_cr_ = false;
  out[0] = CR;
  if (form_ == BodyForm::cr_restored_last_alone) return 1;
  out[1] = LF;
  return 2;
}

RestoredChecksums::RestoredChecksums()
    : lf_(BodyForm::lf_restored),
      cr_(BodyForm::cr_restored),
      out_(LineEndRestorer::room_for(PIECE)) {}

void RestoredChecksums::feed(const uint8_t* data, size_t n) {
  if (n > 0 && !begun_) {
    begun_ = true;
    began_with_lf_ = data[0] == LF;
  }
  for (size_t done = 0; done < n; done += PIECE) {
    const size_t take = std::min(PIECE, n - done);
    size_t made = lf_.put(data + done, take, out_.data());
    lf_checksum_ = crc32_update(lf_checksum_, out_.data(), made);
    lf_length_ += made;
    made = cr_.put(data + done, take, out_.data());
    cr_checksum_ = crc32_update(cr_checksum_, out_.data(), made);
  }
}

uint32_t RestoredChecksums::checksum(BodyForm form) {
  if (!finished_) {
    // A CR that ends the body becomes CR LF, or stays alone.
    finished_ = true;
    uint8_t tail[2];
    cr_tail_ = cr_.finish(tail);
  }
  constexpr uint8_t CR_LF[2] = {CR, LF};
  switch (form) {
    case BodyForm::lf_restored:
      return lf_checksum_;
    case BodyForm::lf_restored_first_alone:
      // Without the CR put before a first LF: the checksum is linear, so
      // that of CR and the rest is the CR's moved past the rest, added.
      return began_with_lf_ ? lf_checksum_ ^ crc32_shift(crc32_update(0, CR), lf_length_ - 1)
                            : lf_checksum_;
    case BodyForm::cr_restored:
      return crc32_update(cr_checksum_, CR_LF, cr_tail_);
    case BodyForm::cr_restored_last_alone:
      return crc32_update(cr_checksum_, CR_LF, std::min<size_t>(cr_tail_, 1));
    case BodyForm::as_received:
      break;
  }
  return 0;
}

}  // namespace ruvo
