// The decoder: finds an encoded text inside any file and rebuilds the file
// it carries in the current directory.
#pragma once

#include "codec/session.h"
#include "screen/outcome.h"

namespace ruvo {

// Decodes the first encoded text of the open input. Closes the input, the
// output and the progress window; shows the old-version warning itself.
Outcome decode_file(Session& session, int input);

}  // namespace ruvo
