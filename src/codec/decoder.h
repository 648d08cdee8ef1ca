// The decoder: finds an encoded text inside any file and rebuilds the file
// it carries in the current directory.
#pragma once

#include <cstdint>

#include "codec/session.h"
#include "platform/file_stream.h"
#include "screen/outcome.h"

namespace ruvo {

// Decodes the first encoded text of the open input. Closes the input, the
// output and the progress window; shows the old-version warning itself.
Outcome decode_file(Session& session, int input);

// The same with the size of the input's blocks chosen by the caller, so that
// block boundaries can be put anywhere in the text; the output's blocks are
// never smaller than a few dozen bytes.
Outcome decode_file(Session& session, int input, int64_t block_size);

// Reads the input up to and including the first marker "startruvo", with
// the search rule of the format: once an 's' has been read, the following
// characters are compared with the rest of the marker, and the character
// that breaks a partial match is dropped, not looked at again as a
// possible 's'. False when the input ends first.
bool find_marker(FileReader& input);

}  // namespace ruvo
