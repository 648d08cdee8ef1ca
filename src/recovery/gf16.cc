/*
 * Fills the log and exp tables by stepping through successive powers of 2.
 */
#include "recovery/gf16.h"

namespace ruvo::gf16 {

namespace {

Tables build_tables() {
  Tables t{};
  uint32_t x = 1;
  for (int i = 0; i < ORDER; ++i) {
    t.exp[static_cast<size_t>(i)] = static_cast<uint16_t>(x);
    t.exp[static_cast<size_t>(i + ORDER)] = static_cast<uint16_t>(x);
    t.log[x] = static_cast<uint16_t>(i);
    x <<= 1;
    // 0x8000 doubles to 0x10000 and becomes 0x002D, so x stays within log.
    if (x & 0x10000) x ^= POLYNOMIAL;
  }
  return t;
}

}  // namespace

const Tables& tables() {
  static const Tables t = build_tables();
  return t;
}

}  // namespace ruvo::gf16
