#include "codec/decoder.h"

namespace ruvo {

Outcome decode_file(Session& session, int input) {
  // Not built yet: nothing is pretended.
  session.platform.close(input);
  return Outcome{"Decode is not available yet.", "  ", 40, "Decode is not available yet.\n",
                 false};
}

}  // namespace ruvo
