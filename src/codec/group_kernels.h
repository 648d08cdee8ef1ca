// The vector kernels of the group decoder: whole triples of groups of the
// usual form decoded at a time, fifteen characters each with no line end
// among them: symbol characters 33 to 118 and remainder characters 33 to
// 113, so that the digits are those of the remainder in base 3. Each stops
// at the first triple that is not of that form and returns the triples
// decoded, twelve bytes each. Each reads sixteen bytes from the start of
// every triple and writes sixteen bytes from the start of its bytes. The
// kernel table (codec/kernels.h) chooses between them; the portable form
// of the decoder takes no triples at all.
#pragma once

#include <cstdint>

#include "codec/kernels.h"

namespace ruvo {

using TriplesKernel = int64_t (*)(const uint8_t* p, int64_t triples, uint8_t* out);

// A triple: three groups of four symbols and a remainder.
constexpr int64_t TRIPLE_CHARACTERS = 15;
constexpr int64_t TRIPLE_BYTES = 12;
// Each kernel reads and writes whole vectors of this size.
constexpr int64_t TRIPLE_VECTOR = 16;

#ifdef RUVO_X86_KERNELS
// One triple at a time in 128-bit registers.
int64_t decode_triples_ssse3(const uint8_t* p, int64_t triples, uint8_t* out);
// Two triples at a time, one in each half of the 256-bit registers.
int64_t decode_triples_avx2(const uint8_t* p, int64_t triples, uint8_t* out);
#endif

}  // namespace ruvo
