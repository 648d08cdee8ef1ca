// A part body read again in a reading (partfile/part_record.h): the
// decoder's undoings of quote prefixes, dot-stuffing, character references
// and quoted-printable, then the data lines cut again at 76 characters
// where a gateway re-wrapped them, or the line ends restored. The checks
// and the join read a body through the same chain, so that what is joined
// is exactly what the checksum proved.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/candidate_readings.h"
#include "partfile/part_record.h"
#include "partfile/rewrap.h"
#include "platform/file_stream.h"
#include "platform/file_system.h"

namespace ruvo {

// Signs in a body, as received, of the changes a reading undoes: only a
// reading whose every change left its sign is worth a pass, so that a
// body that was merely damaged is not read again for nothing.
class ReadingSigns {
 public:
  // A quoted body's signs are looked for behind the quote prefix of each
  // line.
  explicit ReadingSigns(bool quoted) : quoted_(quoted) {}
  void feed(const uint8_t* data, size_t n);
  // The codec's changes whose signs were seen.
  unsigned changes() const { return changes_; }
  // The width the data lines look re-wrapped at: that of the longest line,
  // other than a data line's own, where a third of the lines are that
  // long (a text of lines of all lengths was not re-wrapped); 0 for none.
  // Each line is as wide as it is once what its signs show is undone.
  int rewrapped_width() const;

 private:
  void end_line();
  // Where a line's data begin: behind its quote prefix, when quoted.
  size_t data_from(std::string_view line) const;

  bool quoted_;
  unsigned changes_ = 0;
  int widest_ = 0;
  int64_t lines_ = 0;
  int64_t widest_lines_ = 0;  // the lines as long as the widest
  int shrink_ = 0;            // what undoing takes from the line's width
  std::string line_;
  std::string reference_;  // "&..." until it ends
};

// The bytes of a body in a reading, from an open file (read with their own
// seeks).
class ReadingSource final : public BlockSource {
 public:
  ReadingSource(FileSystem& files, int handle, const PartRecord& record,
                const BodyReading& reading);
  int64_t next_block(int64_t n, const uint8_t*& data) override;

 private:
  UndoneSource source_;
  bool rewrap_;
  Rewrapper rewrapper_;
  LineEndRestorer restorer_;
  bool finished_ = false;
  std::vector<uint8_t> out_;
};

// Reads a body in a reading, handing each block to use (which says whether
// to go on); false when it cannot be read whole.
using BodyUse = std::function<bool(const uint8_t*, int64_t)>;
bool read_in_reading(FileSystem& files, int handle, const PartRecord& record,
                     const BodyReading& reading, const BodyUse& use);

// What a reading undid, in the words a verbose run prints.
std::vector<std::string> reading_words(const BodyReading& reading);

}  // namespace ruvo
