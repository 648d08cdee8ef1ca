// Split: numbered, checksummed part files, in line mode or byte mode.
#pragma once

#include <cstdint>
#include <optional>

#include "codec/names.h"
#include "codec/session.h"
#include "screen/outcome.h"

namespace ruvo {

// The split driver: tests the block size, writes the parts and gives the
// outcome to report. block_size is the command line's in a batch run.
// Nothing to report (nullopt) when the user cancelled. file_size in the
// session is the input's length. The input is closed on every path.
std::optional<Outcome> split_driver(Session& session, int input, const DerivedNames& names,
                                    bool byte_mode, int32_t block_size);

}  // namespace ruvo
