#include "parts/split.h"

namespace ruvo {

std::optional<Outcome> split_driver(Session& session, int input, const DerivedNames&, bool,
                                    int32_t) {
  // Not built yet: nothing is pretended.
  session.platform.close(input);
  return Outcome{"Split is not available yet.", "  ", 40, "Split is not available yet.\n", false};
}

}  // namespace ruvo
