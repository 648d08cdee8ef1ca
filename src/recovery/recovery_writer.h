// Recovery parts after a split: R part files STEM.R01 to STEM.R99 beside
// the data parts, from which combine rebuilds lost or damaged data parts.
// The data parts are read back from the current directory by name, so the
// split itself is left as it is.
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

  bool wanted() const { return count > 0 || percent > 0; }
  // The recovery parts for a split into data_parts: the count, or the
  // percentage rounded up, at least 1 and at most MAX_RECOVERY_PARTS.
  int parts_for(int data_parts) const;
};

// Reads "R" (1 to 99) or "P%" (1 to 100); nothing for anything else.
std::optional<RecoveryAmount> parse_recovery_amount(std::string_view text);

// Writes the recovery parts for the parts of base_name that split has just
// written into the current directory. input_path is the split file, which
// no recovery part may replace. The outcome says how many were written, or
// why none could be.
Outcome write_recovery_parts(FileSystem& platform, Reporter& reporter,
                             const std::string& input_path, std::string_view base_name,
                             RecoveryAmount amount);

}  // namespace ruvo
