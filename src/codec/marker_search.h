// The search for the marker that starts an encoded text, anywhere in a
// file: mail headers, signatures and other text around it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/kernels.h"
#include "codec/search_ahead.h"
#include "platform/file_stream.h"

namespace ruvo {

// Reads the input up to and including the first marker "startruvo", with
// the search rule of the format: once an 's' has been read, the following
// characters are compared with the rest of the marker, and the character
// that breaks a partial match is dropped, not looked at again as a
// possible 's'. False when the input ends first.
bool find_marker(FileReader& input);
// The same with a search ahead of this shape past the first block
// (search_ahead_shape() above); reach 0 searches every block as it comes.
bool find_marker(FileReader& input, const SearchAheadShape& shape);

// The forms of the search for the first complete marker in [p, e) that the
// kernel table chooses from: nullptr when there is none.
const uint8_t* find_marker_candidate_portable(const uint8_t* p, const uint8_t* e);
#ifdef RUVO_X86_KERNELS
const uint8_t* find_marker_candidate_sse2(const uint8_t* p, const uint8_t* e);
const uint8_t* find_marker_candidate_avx2(const uint8_t* p, const uint8_t* e);
#endif

// The forms of the search for the first place in [p, e) where the needle
// (of at least one byte) stands whole, or nullptr: the part markers.
const uint8_t* find_bytes_portable(const uint8_t* p, const uint8_t* e, const uint8_t* needle,
                                   size_t length);
#ifdef RUVO_X86_KERNELS
const uint8_t* find_bytes_sse2(const uint8_t* p, const uint8_t* e, const uint8_t* needle,
                               size_t length);
const uint8_t* find_bytes_avx2(const uint8_t* p, const uint8_t* e, const uint8_t* needle,
                               size_t length);
#endif

}  // namespace ruvo
