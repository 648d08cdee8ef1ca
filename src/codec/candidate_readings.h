// Readings of a text whose checksum fails as received, for changes on its
// way that the data cannot reveal because the characters they touch are
// ordinary data: a news transport's dot-stuffing (a line that begins with
// ".." stood for "."), a web archive's character references ("&lt;" for
// '<', "&#39;" for '\''), and quoted-printable pasted without its headers
// ("=3D" for '=', soft breaks "=" at a line end). Each change is undone
// throughout the text, alone and then in pairs, in a fixed order; only a
// reading whose checksum and size match is ever taken.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/file_stream.h"
#include "platform/file_system.h"

namespace ruvo {

enum Change : unsigned {
  DOT_STUFFING = 1,
  CHARACTER_REFERENCES = 2,
  QUOTED_PRINTABLE = 4,
};

// The readings tried, in order. Of two changes, the one a later hop makes
// (dot-stuffing on the wire, character references in an archive) is
// undone first.
inline constexpr unsigned CANDIDATE_CHANGES[] = {
    DOT_STUFFING,
    CHARACTER_REFERENCES,
    QUOTED_PRINTABLE,
    DOT_STUFFING | CHARACTER_REFERENCES,
    DOT_STUFFING | QUOTED_PRINTABLE,
    CHARACTER_REFERENCES | QUOTED_PRINTABLE,
};

// The bytes of an open input from start on, read with its own seeks (the
// handle's position is put back after each read), with the changes
// undone.
class UndoneSource final : public BlockSource {
 public:
  UndoneSource(FileSystem& files, int handle, int64_t start, unsigned changes);
  int64_t next_block(int64_t n, const uint8_t*& data) override;

 private:
  void undo_dots(uint8_t c);
  void after_dots(uint8_t c);
  void after_references(uint8_t c);
  void undo_references(uint8_t c);
  void undo_quoted_printable(uint8_t c);
  void flush_reference();
  void flush_escape();

  static constexpr int64_t BLOCK = 64 * 1024;
  FileSystem& files_;
  int handle_;
  int64_t next_;
  unsigned changes_;
  bool ended_ = false;
  std::vector<uint8_t> raw_;
  std::vector<uint8_t> out_;
  // Each undoing's state between blocks.
  int dots_ = 0;                    // 0 inside a line, 1 at its start, 2 after a first '.'
  std::vector<uint8_t> reference_;  // "&..." until it is known
  std::vector<uint8_t> escape_;     // "=..." until it is known
};

// The first of the candidate readings of the text whose header marker
// stands at marker in the open input that decodes whole with its checksum
// and size: its changes, or none. The handle's position is as it was.
std::optional<unsigned> proved_change(FileSystem& files, int handle, int64_t marker);

}  // namespace ruvo
