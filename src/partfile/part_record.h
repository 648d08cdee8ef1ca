// What combine keeps of one data part it has found, and what the repair
// reads of it and gives back for a part it rebuilt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "partfile/line_ends.h"

namespace ruvo {

// A reading of a body that a mail system changed in a way only the part's
// checksum can tell: a quote prefix taken from each line, dot-stuffing,
// character references or quoted-printable undone (the decoder's changes),
// or data lines cut again at their width after a gateway re-wrapped them.
struct BodyReading {
  unsigned changes = 0;
  int quote_depth = 0;  // the '>' taken from each line; 0 for none
  std::string quote_prefix;
  int rewrapped = 0;     // the width the data lines were found at; 0 for none
  int start_column = 0;  // where a re-wrapped body's first byte stood on its line
  // A re-wrapped body ended inside a line: a line end after its last data
  // is the wrap's.
  bool ends_inside_line = false;
  // A re-wrapped body ended between the CR and the LF of a line end: the
  // line end after its last data stands for its CR alone.
  bool ends_in_cr = false;
};

struct PartRecord {
  // The file in which the part stands: its path, and its name as reports
  // show it.
  std::string path;
  std::string file_name;
  // Offset in that file of the body's first byte, and the body's length.
  int64_t data_start = 0;
  int64_t data_length = 0;
  // The part's checksum as its trailer gives it.
  uint32_t checksum = 0;
  // The checksum of the body as it was found, when known.
  std::optional<uint32_t> received;
  // Once checked: whether the body matches its checksum, and in which form.
  std::optional<bool> verdict;
  BodyForm form = BodyForm::as_received;
  // The length of the line end that ended the header line (0 when none).
  int header_line_end = 2;
  // The body's last byte as found, when known.
  std::optional<uint8_t> last_byte;
  // No trailer was found for the part: its body is what follows the header
  // up to the next part or the file's end, and its checksum is not known.
  bool cut = false;
  // A body that matches only when read again: the reading, whose bytes
  // then take the form above.
  std::optional<BodyReading> reading;
  // The quote prefix before the header's marker on its line, when there
  // is one: a reading may take it from every line of the body.
  int quote_depth = 0;
  std::string quote_prefix;
  // What was undone before the file was read (a mailbox's MIME reading),
  // in words, where the part was found.
  std::vector<std::string> undone_before = {};
};

// The parts of a set by part number - 1, each a record once it is there.
using PartTable = std::vector<std::optional<PartRecord>>;

}  // namespace ruvo
