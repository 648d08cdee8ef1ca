// The check of some files that writes nothing (-t): a line for every
// encoded text found in them, with its name, its size and how the decoder
// finds its data, and a line for every set of parts, with its name, its
// count, the parts it lacks and whether combine would join it as it
// stands, rebuild it, or needs more parts for it. The lines are for people
// and for grep: the name, its size or count, what was found.
#pragma once

#include <cstdint>
#include <vector>

#include "parts/combine.h"
#include "platform/file_system.h"
#include "report/reporter.h"
#include "report/result.h"

namespace ruvo {

// The status is succeeded when every text is whole and every set whole or
// rebuildable, and failed when nothing was found at all ("File is not a
// ruvo file") or a file could not be read; unverified or failed otherwise,
// as the decode or the combine of the item would end. The lines of whole
// items are routine.
Outcome check_files(FileSystem& platform, Reporter& reporter, const std::vector<PartSource>& files,
                    int64_t block_size = STREAM_BLOCK_SIZE);

}  // namespace ruvo
