// The reading of a body sent format=flowed: each line that was
// space-stuffed loses its first space, and a line that ends in a space (a
// soft break) is joined to the next, the space removed too when DelSp=yes
// says the sender put it there. Line by line, in the order the bytes come,
// without keeping a line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mail/byte_sink.h"

namespace ruvo {

class FlowedSink final : public ByteSink {
 public:
  FlowedSink(ByteSink& next, bool delete_space) : next_(next), delete_space_(delete_space) {}
  ~FlowedSink() override { finish(); }
  FlowedSink(const FlowedSink&) = delete;
  FlowedSink& operator=(const FlowedSink&) = delete;

  void take(const uint8_t* data, size_t n) override;
  // Hands on what is held: the blanks and the CR of a last line.
  void finish();

 private:
  void put(uint8_t c) {
    out_.push_back(c);
    if (out_.size() >= BLOCK) flush();
  }
  void put_spaces(int64_t n);
  void put_held();
  void flush();

  static constexpr size_t BLOCK = 64 * 1024;
  ByteSink& next_;
  bool delete_space_;
  bool line_start_ = true;
  int64_t spaces_ = 0;  // blanks held: they may end the line
  bool cr_ = false;     // a CR held: it may begin the line end
  std::vector<uint8_t> out_;
};

}  // namespace ruvo
