// The recovery code's inner loop: a region of 16-bit symbols multiplied by
// one field element and added into another region. Symbols are stored low
// byte first on every host. The portable loop looks up each symbol's two
// bytes in tables of the factor's products made for each call;
// split-table loops with byte shuffles (SSSE3, AVX2) or table lookups
// (NEON on AArch64) make the tables of the higher kernel levels, and the
// processor's own bit-matrix multiply (GFNI) the AVX-512 level.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "kernels/kernel_levels.h"

namespace ruvo::gf16 {

// A factor prepared for every kernel. The portable loop makes its byte
// tables from the nibble tables. The shuffle loops split a symbol into its
// four nibbles and look up the factor's product with each nibble value at
// each place: low[k][n] and high[k][n] are the low and high bytes of
// factor * (n << 4k). The product with a symbol is the sum of its four
// nibbles' products, since multiplication by a fixed factor is linear over
// GF(2); for the same reason it is a 16 x 16 matrix of bits, which the
// field-arithmetic loops (GFNI) take as four 8 x 8 matrices, one for each
// pair of a symbol's byte and the product's byte (affine, below).
struct Multiplier {
  alignas(32) std::array<std::array<uint8_t, 16>, 4> low;
  alignas(32) std::array<std::array<uint8_t, 16>, 4> high;
  // The matrices taking the low byte to the product's low byte, the high
  // byte to the low byte, the low byte to the high byte and the high byte
  // to the high byte, each in the instruction's form: byte 7 - i of the
  // word holds the bits of the symbol's byte that bit i of the product's
  // byte adds up.
  std::array<uint64_t, 4> affine;
  uint16_t factor;
};

Multiplier make_multiplier(uint16_t factor);

// dst[i] ^= m.factor * src[i] for each of the bytes / 2 symbols. bytes must
// be even; the regions may not overlap (equal pointers are not allowed
// either); no alignment is needed.
using MulAddFunction = void (*)(uint8_t* dst, const uint8_t* src, size_t bytes,
                                const Multiplier& m);

// dst[k][i] ^= m[k]->factor * src[i] for four outputs k at once, the same
// as mul_add for each of them; the outputs may not overlap each other or
// the input.
using MulAdd4Function = void (*)(uint8_t* const* dst, const uint8_t* src, size_t bytes,
                                 const Multiplier* const* m);

// Whole blocks worked in planes, for the code's loop over many outputs:
// each input block is split once into the form the products are taken
// from (the four nibbles of its symbols for the shuffle loops, their low
// bytes then their high bytes for the field-arithmetic loops), and each
// output block is kept as the low bytes of its symbols then their high
// bytes while products are added into it, so that what is done for every
// pair of input and output is the products alone. An output that starts
// as zeros, has products added in planes and is turned back holds the same
// symbols as mul_add makes.
struct PlaneKernels {
  // The bytes of symbols in a block, and of its split form.
  size_t block_bytes;
  size_t split_bytes;
  void (*split)(const uint8_t* symbols, size_t blocks, uint8_t* split);
  void (*mul_add)(uint8_t* planes, const uint8_t* split, size_t blocks, const Multiplier& m);
  // In place, back to symbols low byte first.
  void (*to_symbols)(uint8_t* planes, size_t blocks);
  // The products of four inputs' split forms with m[k] added into one
  // output, which is read and written once for the four; or none.
  void (*mul_add4)(uint8_t* planes, const uint8_t* const* split, size_t blocks,
                   const Multiplier* const* m) = nullptr;
};

// The field's kernels of one level.
struct Kernels {
  KernelLevel level;
  MulAddFunction mul_add;
  // The plane kernels of the level, or none where it has none.
  const PlaneKernels* planes;
  // Four outputs at a time, where the level has that and no planes.
  MulAdd4Function mul_add4 = nullptr;
};

// The table of the best level this processor runs, chosen on first use.
const Kernels& kernels();

// The table of level, or of the best level this processor runs if that is
// lower: for tests and benchmarks, which hand it to the code.
const Kernels& kernels_at(KernelLevel level);

}  // namespace ruvo::gf16
