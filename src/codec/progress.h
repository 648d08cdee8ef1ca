// The progress window of encode, decode and split, and the percentage.
#pragma once

#include <string_view>

#include "codec/session.h"

namespace ruvo {

// Opens the window at columns 20 to 37, rows 9 to 11, yellow on magenta,
// and on a colour display sets the text colour to match.
Window open_progress_window(Session& session);
// Writes a label at column 22, row 10.
void show_progress_label(Session& session, std::string_view label);
// Redraws the percentage at column 30, row 10, then raises the threshold by
// one step.
void show_progress(Session& session);
// Writes the final "100%" at column 31, row 10.
void show_progress_done(Session& session);

// progress_step for a total: a ninetieth, in 64 bits.
inline int64_t progress_step_for(int64_t total) { return total / 90; }

}  // namespace ruvo
