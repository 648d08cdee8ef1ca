/*
 * Records which byte ranges of the readings were decoded and names the decodings for an offset.
 * words_at searches by halves, so add must be called in ascending order of begin, with stretches
 * that do not overlap.
 */
#include "mail/undone_stretches.h"

#include <algorithm>

namespace ruvo {

void UndoneStretches::add(UndoneStretch stretch) {
  if (stretch.kinds == 0 || stretch.end <= stretch.begin) return;
  std::lock_guard<std::mutex> lock(mutex_);
  stretches_.push_back(stretch);
}

std::vector<std::string> UndoneStretches::words_at(int64_t offset) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The last stretch that begins at or before offset.
  auto after =
      std::upper_bound(stretches_.begin(), stretches_.end(), offset,
                       [](int64_t at, const UndoneStretch& stretch) { return at < stretch.begin; });
  if (after == stretches_.begin()) return {};
  // With stretches [0, 100) and [200, 300), offset 250 finds the second; offset 150 finds the
  // first, which ends before it, so there are no words.
  const UndoneStretch& stretch = *(after - 1);
  return offset < stretch.end ? undone_kind_words(stretch.kinds) : std::vector<std::string>{};
}

std::vector<std::string> undone_kind_words(int kinds) {
  std::vector<std::string> words;
  if (kinds & RUVO_MIME_QUOTED_PRINTABLE) words.emplace_back("quoted-printable");
  if (kinds & RUVO_MIME_BASE64) words.emplace_back("base64");
  if (kinds & RUVO_MIME_FLOWED) words.emplace_back("format=flowed");
  return words;
}

}  // namespace ruvo
