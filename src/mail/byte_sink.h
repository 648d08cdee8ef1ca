// Where the bytes of a reading go, a block at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ruvo {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void take(const uint8_t* data, size_t n) = 0;
};

}  // namespace ruvo
