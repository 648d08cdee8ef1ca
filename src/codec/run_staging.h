// The piece writers' staging of short runs, a kernel of its own: the run
// ends are found many bytes at a time, each run gives its symbols (a value
// and a count) to a batch, and the batch is staged a group at a time, the
// count, quotient and remainder characters of four symbols put in place by
// one byte shuffle.
#pragma once

#include <cstdint>

#include "kernels/kernel_levels.h"

namespace ruvo {

// Where staging stands between two symbols: the next character's place,
// the group position and the remainder of the group so far, and the
// symbols that stage_runs has staged.
struct StagingCursor {
  uint8_t* out;
  int position;
  int remainder;
  int64_t symbols = 0;
};

// The room stage_runs keeps before the end of the staging buffer.
constexpr int64_t STAGE_RUNS_ROOM = 1024;
// The longest run it stages: two symbols.
constexpr int64_t STAGE_RUNS_LONGEST = 18;

// Stages the symbols of the complete runs of [p, end) at the cursor and
// moves it on: p begins a run (or what is left of one after symbols of
// nine), and end[0] is readable and differs from end[-1]. Stops before a
// run longer than STAGE_RUNS_LONGEST, which it leaves to the caller, and
// once fewer than STAGE_RUNS_ROOM bytes are left before room_end. Returns
// where it stopped: the start of a run, or of what is left of one after
// symbols of nine already staged; end when all are staged. Reads nothing
// outside [p, end].
const uint8_t* stage_runs_portable(const uint8_t* p, const uint8_t* end, StagingCursor& at,
                                   const uint8_t* room_end);
#ifdef RUVO_X86_KERNELS
const uint8_t* stage_runs_ssse3(const uint8_t* p, const uint8_t* end, StagingCursor& at,
                                const uint8_t* room_end);
#endif

}  // namespace ruvo
