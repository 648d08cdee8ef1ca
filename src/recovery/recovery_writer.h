// Recovery parts after a split: R part files STEM.R01, STEM.R02, ... beside
// the data parts (or, asked for later, more of the same set from STEM.RK
// on), from which combine rebuilds lost or damaged data parts. The data
// parts are read back from the current directory by name, so the split
// itself is left as it is.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "report/reporter.h"
#include "report/result.h"

namespace ruvo {

// What the command line asks for: a number of recovery parts, or a share
// of the data parts' number.
struct RecoveryAmount {
  int count = 0;    // 1 to MAX_RECOVERY_PARTS, or 0 for a percentage
  int percent = 0;  // 1 to 100, with count 0
  // The index of the first part written: 1 for a new set, K for more parts
  // K, K + 1, ... of a set written before.
  int first = 1;

  bool wanted() const { return count > 0 || percent > 0; }
  // The recovery parts for a split into data_parts: the count, or the
  // percentage rounded up, at least 1 and at most MAX_RECOVERY_PARTS.
  int parts_for(int data_parts) const;
};

// Reads "R" (1 to 99) or "P%" (1 to 100); nothing for anything else.
std::optional<RecoveryAmount> parse_recovery_amount(std::string_view text);

// Reads the index K of "--from K" (2 to MAX_SET_RECOVERY_PARTS); nothing
// for anything else.
std::optional<int> parse_first_recovery_part(std::string_view text);

// Writes the recovery parts for the parts of base_name that split has just
// written into the current directory. Parts from amount.first on take the
// slice length and check layout of the set's earlier parts: those of one
// of them found in the current directory, or else those of a first split
// that wrote parts 1 to first - 1. input_path is the split file, which
// no recovery part may replace. The outcome says how many were written, or
// why none could be.
Outcome write_recovery_parts(FileSystem& platform, Reporter& reporter,
                             const std::string& input_path, std::string_view base_name,
                             RecoveryAmount amount);

}  // namespace ruvo
