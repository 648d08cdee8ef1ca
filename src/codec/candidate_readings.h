// Readings of a text whose checksum fails as received, for changes on its
// way that the data cannot reveal because the characters they touch are
// ordinary data: a news transport's dot-stuffing (a line that begins with
// ".." stood for "."), a web archive's character references ("&lt;" for
// '<', "&#39;" for '\''), and quoted-printable pasted without its headers
// ("=3D" for '=', soft breaks "=" at a line end). Each change is undone
// throughout the text, alone and then in pairs, in a fixed order; only a
// reading whose checksum and size match is ever taken.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/decoder.h"
#include "platform/file_stream.h"
#include "platform/file_system.h"

namespace ruvo {

enum Change : unsigned {
  DOT_STUFFING = 1,
  CHARACTER_REFERENCES = 2,
  QUOTED_PRINTABLE = 4,
  // Runs of blanks put next to line ends (format=flowed's space-stuffing
  // pasted without its headers, trailing blanks): a reading of part bodies
  // alone, since the decoder leaves them out of a text itself.
  LINE_END_BLANKS = 8,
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
// The readings of a part body: those of a text, then its blanks next to
// line ends dropped (the decoder drops them in a text as it reads).
inline constexpr auto PART_CANDIDATE_CHANGES = [] {
  std::array<unsigned, std::size(CANDIDATE_CHANGES) + 1> changes{};
  std::copy(std::begin(CANDIDATE_CHANGES), std::end(CANDIDATE_CHANGES), changes.begin());
  changes.back() = LINE_END_BLANKS;
  return changes;
}();

// The bytes of an open input from start on, read with its own seeks (the
// handle's position is put back after each read), with the changes
// undone.
//
// A text quoted in a reply is read with its quote prefixes taken away
// before anything else: each line loses blanks and '>' up to its
// quote_depth-th '>', then one blank; a line without as many '>' stands
// as it is. Blanks next to line ends are dropped after that, so that a
// line stuffed behind its quote prefix loses its stuffing too.
class UndoneSource final : public BlockSource {
 public:
  UndoneSource(FileSystem& files, int handle, int64_t start, unsigned changes, int quote_depth = 0);
  int64_t next_block(int64_t n, const uint8_t*& data) override;
  // A seek back to where the handle stood failed: its reader is lost.
  bool lost() const { return lost_; }
  // The reading ends before end instead of at the input's end.
  void end_at(int64_t end) { end_ = end; }
  // The reading begins at the start of a line, before any quote prefix
  // of it (a part's body after its begin line).
  void begin_at_line_start() {
    in_prefix_ = quote_depth_ > 0;
    blanks_at_line_start_ = true;
    dots_ = 1;
  }

 private:
  void feed(uint8_t c);
  void undo_quotes(uint8_t c);
  void flush_prefix();
  void after_quotes(uint8_t c);
  void undo_blanks(uint8_t c);
  void after_blanks(uint8_t c);
  void flush_blanks();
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
  int64_t end_ = -1;  // none: the input's end
  unsigned changes_;
  int quote_depth_;
  bool ended_ = false;
  bool lost_ = false;
  std::vector<uint8_t> raw_;
  std::vector<uint8_t> out_;
  // Each undoing's state between blocks. The reading begins at a marker,
  // after the quote prefix of its line.
  bool in_prefix_ = false;
  int quotes_seen_ = 0;
  bool drop_blank_ = false;
  bool blanks_at_line_start_ = false;
  std::vector<uint8_t> prefix_;     // blanks and '>' until the line has enough
  std::vector<uint8_t> blanks_;     // blanks inside a line, until what follows them is known
  int dots_ = 0;                    // 0 inside a line, 1 at its start, 2 after a first '.'
  std::vector<uint8_t> reference_;  // "&..." until it is known
  std::vector<uint8_t> escape_;     // "=..." until it is known
};

// The byte a character reference stands for, from "&" to ";" inclusive;
// -1 when it is none these readings know, or stands for more than a byte.
int referenced_byte(std::string_view reference);

// What a reading undid, in the words a verbose run prints: "quoted with
// '> '", "dot-stuffing", "character references", "quoted-printable".
std::vector<std::string> undone_words(unsigned changes, const std::string& quote_prefix);

// A reading that decoded whole with its checksum and size, and the text
// it holds.
struct ProvedReading {
  unsigned changes = 0;
  ProvedText text;
};

// The first of the candidate readings of the text whose header marker
// stands at marker in the open input that decodes whole with its checksum
// and size, or none. A quoted text is first read with its quote prefixes
// taken away alone. The handle's position is as it was, unless lost is
// set: the handle's reader cannot go on.
std::optional<ProvedReading> proved_reading(FileSystem& files, int handle, int64_t marker,
                                            int quote_depth, bool& lost);

// Where a header marker stands on its line, told from the bytes before it
// (read with their own seeks; the handle's position is as it was).
struct LinePlace {
  bool at_line_start = false;
  int quote_depth = 0;       // the '>' of a quote prefix before it; 0 for none
  std::string quote_prefix;  // that prefix as it stands
  bool read_failed = false;
  bool lost = false;  // as for proved_reading
};
LinePlace line_place(FileSystem& files, int handle, int64_t marker);

}  // namespace ruvo
