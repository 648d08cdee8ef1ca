// Recovery parts as combine finds them among the data parts: the fields of
// their begin lines and where their body lies, read by the same scanner
// that finds the data parts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "partfile/part_scanner.h"
#include "recovery/recovery_format.h"

namespace ruvo {

struct RecoveryPartRecord {
  // The file in which the part stands, and its name as reports show it.
  std::string path;
  std::string file_name;
  recovery::RecoveryHeader header;
  // The body: from the end of the begin lines' fields to the end marker,
  // or to where the part was cut short.
  int64_t body_start = 0;
  int64_t body_end = 0;
};

// Reads a recovery part once its begin marker has been read: the fields,
// which may stand on any number of lines (a mail system may have wrapped
// them), then the body up to end lines whose fields agree with them. A
// part that another begins in, or that the file ends in, is cut short
// there, and the scanner is left where the search goes on. None when the
// fields do not read; the search then goes on right after the marker,
// which begins at marker_at.
std::optional<RecoveryPartRecord> read_recovery_part(PartScanner& scanner, int64_t marker_at,
                                                     const std::string& path,
                                                     const std::string& file_name);

}  // namespace ruvo
