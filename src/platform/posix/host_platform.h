// The POSIX host: files, dates, directory search and drives of the host,
// with the terminal or headless display for keyboard and screen.
#pragma once

#include <memory>

#include "platform/display.h"
#include "platform/platform.h"
#include "platform/posix/output_file.h"

namespace ruvo::posix {

// The host platform over the given display. Tests choose named temporaries
// for outputs to reach the way that hosts without unnamed files take.
std::unique_ptr<Platform> make_host_platform(
    std::unique_ptr<Display> display,
    OutputTemporaries temporaries = OutputTemporaries::unnamed_where_possible);

// The terminal display when there is a terminal, the headless one otherwise.
std::unique_ptr<Platform> make_host_platform();

}  // namespace ruvo::posix
