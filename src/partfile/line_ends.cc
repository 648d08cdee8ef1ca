#include "partfile/line_ends.h"

#include <algorithm>
#include <vector>

#include "codec/crc32.h"

namespace ruvo {

namespace {
constexpr uint8_t CR = '\r';
constexpr uint8_t LF = '\n';
}  // namespace

LineEndRestorer::LineEndRestorer(BodyForm form)
    : form_(form), after_cr_(form == BodyForm::lf_restored_first_alone) {}

size_t LineEndRestorer::put(const uint8_t* in, size_t n, uint8_t* out) {
  uint8_t* o = out;
  switch (form_) {
    case BodyForm::as_received:
      std::copy(in, in + n, o);
      return n;
    case BodyForm::lf_restored:
    case BodyForm::lf_restored_first_alone:
      for (size_t i = 0; i < n; ++i) {
        const uint8_t b = in[i];
        if (b == LF && !after_cr_) *o++ = CR;
        *o++ = b;
        after_cr_ = b == CR;
      }
      break;
    case BodyForm::cr_restored:
    case BodyForm::cr_restored_last_alone:
      for (size_t i = 0; i < n; ++i) {
        const uint8_t b = in[i];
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
      break;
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
    : restorers_{LineEndRestorer(RESTORED_FORMS[0]), LineEndRestorer(RESTORED_FORMS[1]),
                 LineEndRestorer(RESTORED_FORMS[2]), LineEndRestorer(RESTORED_FORMS[3])} {}

void RestoredChecksums::feed(const uint8_t* data, size_t n) {
  constexpr size_t PIECE = 16 * 1024;
  std::vector<uint8_t> out(LineEndRestorer::room_for(PIECE));
  for (size_t done = 0; done < n; done += PIECE) {
    const size_t take = std::min(PIECE, n - done);
    for (size_t f = 0; f < restorers_.size(); ++f) {
      size_t made = restorers_[f].put(data + done, take, out.data());
      checksums_[f] = crc32_update(checksums_[f], out.data(), made);
    }
  }
}

uint32_t RestoredChecksums::checksum(BodyForm form) {
  if (!finished_) {
    finished_ = true;
    uint8_t tail[2];
    for (size_t f = 0; f < restorers_.size(); ++f) {
      size_t made = restorers_[f].finish(tail);
      checksums_[f] = crc32_update(checksums_[f], tail, made);
    }
  }
  for (size_t f = 0; f < RESTORED_FORMS.size(); ++f) {
    if (RESTORED_FORMS[f] == form) return checksums_[f];
  }
  return 0;
}

}  // namespace ruvo
