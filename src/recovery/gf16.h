// Arithmetic in GF(2^16), the field of the recovery code's 16-bit symbols.
// Elements are the polynomials over GF(2) of degree below 16, held as their
// coefficient bits; addition is exclusive or, and multiplication is modulo
// the primitive polynomial x^16 + x^5 + x^3 + x^2 + 1, so that x (the
// element 2) generates every nonzero element and log/exp tables cover them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace ruvo::gf16 {

inline constexpr uint32_t POLYNOMIAL = 0x1002D;
// The number of nonzero elements, the order of the generator.
inline constexpr int ORDER = 65535;

struct Tables {
  // log[a] for a nonzero (log[0] is unused); exp[i] = 2^i for i in [0, 2 * ORDER),
  // doubled so that exp[log[a] + log[b]] needs no reduction modulo ORDER.
  std::array<uint16_t, 65536> log;
  std::array<uint16_t, 2 * ORDER> exp;
};

// Built on first use, then shared and never changed.
const Tables& tables();

inline uint16_t add(uint16_t a, uint16_t b) { return a ^ b; }

inline uint16_t mul(uint16_t a, uint16_t b) {
  if (a == 0 || b == 0) return 0;
  const Tables& t = tables();
  return t.exp[t.log[a] + t.log[b]];
}

// a must not be zero.
inline uint16_t inv(uint16_t a) {
  const Tables& t = tables();
  return t.exp[ORDER - t.log[a]];
}

// b must not be zero.
inline uint16_t div(uint16_t a, uint16_t b) {
  if (a == 0) return 0;
  const Tables& t = tables();
  return t.exp[t.log[a] + ORDER - t.log[b]];
}

// Multiplication by shifts and reductions, without the tables: what the
// tables are built from and checked against, and how the vector kernels'
// tables are filled.
constexpr uint16_t mul_slow(uint16_t a, uint16_t b) {
  uint32_t product = 0;
  uint32_t shifted = a;
  for (int bit = 0; bit < 16; ++bit) {
    if ((b >> bit) & 1) product ^= shifted;
    shifted <<= 1;
    if (shifted & 0x10000) shifted ^= POLYNOMIAL;
  }
  return static_cast<uint16_t>(product);
}

}  // namespace ruvo::gf16
