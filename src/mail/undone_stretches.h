// What the MIME reading of each message undid (a transfer encoding,
// format=flowed), by where its reading stands in the file of readings: the
// words that -v shows beside a text or part found there. Written by the
// thread that writes the readings, before the bytes it tells of; asked on
// the program's thread, which may read those bytes as soon as they are
// written.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "mail/mime_interface.h"

namespace ruvo {

// The flags of a reading (RuvoMimeSeen) that tell what it undid.
constexpr int UNDONE_KINDS = RUVO_MIME_QUOTED_PRINTABLE | RUVO_MIME_BASE64 | RUVO_MIME_FLOWED;

struct UndoneStretch {
  int64_t begin = 0;
  int64_t end = 0;
  int kinds = 0;  // RUVO_MIME_QUOTED_PRINTABLE, _BASE64, _FLOWED
};

class UndoneStretches {
 public:
  // A stretch after every one added before.
  void add(UndoneStretch stretch);
  // The words for what was undone in the stretch that holds offset: none
  // when nothing was.
  std::vector<std::string> words_at(int64_t offset) const;

 private:
  mutable std::mutex mutex_;
  std::vector<UndoneStretch> stretches_;
};

// The words for what the kinds say was undone, in a fixed order.
std::vector<std::string> undone_kind_words(int kinds);

}  // namespace ruvo
