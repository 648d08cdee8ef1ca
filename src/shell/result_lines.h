// The lines a batch run prints for its results.
#pragma once

#include <string>

#include "report/result.h"

namespace ruvo {

struct ResultLines {
  bool quiet = false;    // -q: leave out what only says an output was made and verified
  bool verbose = false;  // -v: each message's notes before it
};

// Each message's batch text, in order, as the choices say. A quiet run
// leaves out the routine messages, and a heading with nothing left under
// it.
std::string result_lines(const Outcome& outcome, const ResultLines& choices);

}  // namespace ruvo
