// The kernels of the group decoder. The data characters of the input are
// first put side by side without their line ends, a window at a time
// (join_lines); then whole triples of groups of the usual form are decoded
// at a time from them, fifteen characters each: symbol characters 33 to
// 118 and remainder characters 33 to 113, so that the digits are those of
// the remainder in base 3. Each triples kernel stops at the first triple
// that is not of that form and returns the triples decoded, twelve bytes
// each; it reads sixteen bytes from the start of every triple and writes
// sixteen bytes from the start of its bytes. The kernel table
// (codec/kernels.h) chooses between the forms; the portable form of the
// decoder takes no triples at all.
#pragma once

#include <cstdint>

#include "codec/kernels.h"

namespace ruvo {

using TriplesKernel = int64_t (*)(const uint8_t* p, int64_t triples, uint8_t* out);
// Up to `groups` groups of the usual form (four symbol characters 33 to
// 118 and a remainder 33 to 113: five characters, four bytes) decoded from
// p; stops at the first group that is not of that form and returns the
// groups decoded. Reads up to GROUPS_ROOM bytes past the groups given, and
// writes up to GROUPS_ROOM bytes past the bytes of those decoded.
using GroupsKernel = int64_t (*)(const uint8_t* p, int64_t groups, uint8_t* out);
constexpr int64_t GROUPS_ROOM = 32;

// A triple: three groups of four symbols and a remainder.
constexpr int64_t TRIPLE_CHARACTERS = 15;
constexpr int64_t TRIPLE_BYTES = 12;
// Each kernel reads and writes whole vectors of this size.
constexpr int64_t TRIPLE_VECTOR = 16;

// The input looked at for one window: offsets into it fit 16 bits.
constexpr int64_t WINDOW_INPUT = 4096;

// A stretch of data characters between line ends: where it begins among
// the characters put side by side, and in the input.
struct Stretch {
  uint16_t joined;
  uint16_t input;
};

// Puts the data characters of the input [p, p + n) side by side in out,
// leaving out every CR and LF, and notes in stretches where each stretch
// between line ends begins. A line that begins with the marker of a header
// or the word of a trailer ends the window before it, and so does a line
// start too near the end of the range to tell, so that the decoder reads
// it one character at a time; so do a line that begins with a blank and the
// blanks that end a stretch, since blanks next to a line end are no data.
// line_start says whether p stands at the start of a line. n is at most WINDOW_INPUT, out has room
// for n bytes and stretches for n + 1. Returns the characters put in out, and the number of
// stretches in count.
using JoinKernel = int64_t (*)(const uint8_t* p, int64_t n, bool line_start, uint8_t* out,
                               Stretch* stretches, int* count);

// Lines of a text laid out as the encoder lays it out (76 data characters
// and CR LF), or as a mail system left it (another width, or LF alone), so
// long as every line has the same: a width of data characters, each of a
// code from 33 to 126 (no space, so neither a filler nor the field of a
// header or a trailer), then the line end. Such lines hold nothing but
// groups.
struct LineLayout {
  int64_t width = 76;
  int64_t end = 2;  // 2 for CR LF, 1 for LF alone
  int64_t stride() const { return width + end; }
};
// Copies the data characters of the clean lines at the start of
// [p, p + layout.stride() * lines) to out, layout.width a line, and stops
// before the first line that is not clean; returns the lines copied. Reads
// nothing outside the lines it looks at, and writes nothing past the
// width of the line that is not clean.
using CleanLinesKernel = int64_t (*)(const uint8_t* p, int64_t lines, LineLayout layout,
                                     uint8_t* out);
// The characters of [p, p + n) whose codes lie above LAST_SYMBOL_CODE.
using CountCharactersKernel = int64_t (*)(const uint8_t* p, int64_t n);

int64_t copy_clean_lines_portable(const uint8_t* p, int64_t lines, LineLayout layout, uint8_t* out);
int64_t count_characters_portable(const uint8_t* p, int64_t n);

// Eight bytes at a time with word arithmetic, on any processor.
int64_t join_lines_portable(const uint8_t* p, int64_t n, bool line_start, uint8_t* out,
                            Stretch* stretches, int* count);

#ifdef RUVO_X86_KERNELS
// Sixteen bytes at a time with SSE2, which every x86-64 processor has.
int64_t join_lines_sse2(const uint8_t* p, int64_t n, bool line_start, uint8_t* out,
                        Stretch* stretches, int* count);
int64_t copy_clean_lines_sse2(const uint8_t* p, int64_t lines, LineLayout layout, uint8_t* out);
int64_t count_characters_sse2(const uint8_t* p, int64_t n);
int64_t copy_clean_lines_avx2(const uint8_t* p, int64_t lines, LineLayout layout, uint8_t* out);
int64_t count_characters_avx2(const uint8_t* p, int64_t n);
// One triple at a time in 128-bit registers.
int64_t decode_triples_ssse3(const uint8_t* p, int64_t triples, uint8_t* out);
// Two triples at a time, one in each half of the 256-bit registers.
int64_t decode_triples_avx2(const uint8_t* p, int64_t triples, uint8_t* out);
// Three groups a step, and six.
int64_t decode_groups_ssse3(const uint8_t* p, int64_t groups, uint8_t* out);
int64_t decode_groups_avx2(const uint8_t* p, int64_t groups, uint8_t* out);
// Twelve groups a step, with AVX-512's byte permutes.
int64_t decode_groups_avx512(const uint8_t* p, int64_t groups, uint8_t* out);
#endif

}  // namespace ruvo
