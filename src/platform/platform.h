// The one object through which ruvo reaches the machine: its file side and
// its terminal side. Everything above this layer is host-independent; the
// operations take the file side alone.
#pragma once

#include "platform/file_system.h"
#include "platform/terminal.h"

namespace ruvo {

class Platform : public FileSystem, public Terminal {};

}  // namespace ruvo
