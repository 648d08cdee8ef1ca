// The search for the marker that starts an encoded text, anywhere in a
// file: mail headers, signatures and other text around it.
#pragma once

#include "platform/file_stream.h"

namespace ruvo {

// Reads the input up to and including the first marker "startruvo", with
// the search rule of the format: once an 's' has been read, the following
// characters are compared with the rest of the marker, and the character
// that breaks a partial match is dropped, not looked at again as a
// possible 's'. False when the input ends first.
bool find_marker(FileReader& input);

}  // namespace ruvo
