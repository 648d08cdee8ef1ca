// The reading of a body sent quoted-printable, as the MIME library reads
// it: '=' and two hexadecimal digits (of either case) stand for the byte
// they spell; '=' at a line end (LF or CR LF) is a soft break and stands
// for nothing; any other '=' stands as it is with the two bytes after it;
// a '=' that the body's end cuts off is dropped with what follows it. In
// the order the bytes come, a block at a time, most of them copied a run
// at a time between one '=' and the next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "mail/byte_sink.h"

namespace ruvo {

class QuotedPrintableSink final : public ByteSink {
 public:
  explicit QuotedPrintableSink(ByteSink& next)
      : next_(next), out_(std::make_unique<uint8_t[]>(BLOCK)) {}
  ~QuotedPrintableSink() override { finish(); }
  QuotedPrintableSink(const QuotedPrintableSink&) = delete;
  QuotedPrintableSink& operator=(const QuotedPrintableSink&) = delete;

  void take(const uint8_t* data, size_t n) override;
  // Hands on what is decoded.
  void finish();

 private:
  // The bytes after a '=': what they stand for.
  void escape(uint8_t first, uint8_t second);
  // Copies bytes up to the next '=' or the end, as far as there is room;
  // where the copy stopped.
  const uint8_t* copy_run(const uint8_t* at, const uint8_t* end);
  void flush();

  static constexpr size_t BLOCK = 64 * 1024;
  // Room kept for an escape's bytes at the end of the block.
  static constexpr size_t ESCAPE_ROOM = 64;
  ByteSink& next_;
  // After a '=' that a block's end cut from what follows: how many of the
  // two bytes after it were seen, and the first.
  int after_escape_ = -1;
  uint8_t first_ = 0;
  std::unique_ptr<uint8_t[]> out_;
  size_t filled_ = 0;
};

}  // namespace ruvo
