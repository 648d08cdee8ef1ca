// The block-size dialog of the interactive program: the user steers a
// proposed part size with the arrow keys instead of typing it.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "screen/screen.h"

namespace ruvo {

// The smallest block the dialog proposes by itself, unless the whole file
// is smaller.
constexpr int64_t SMALLEST_PROPOSED_BLOCK = 1000;

// The recovery shares that the key R steps through in turn, in percent of
// the data parts, 0 (none) first.
constexpr int RECOVERY_SHARES[] = {0, 5, 10, 20, 50};

// Shows the dialog for an input of `size` bytes and returns the block size
// accepted with Enter, or 0 when the user pressed Esc. Up and Down divide
// the file into fewer or more equal blocks, Left and Right move the
// proposal by ten bytes; no proposal is below 1000 bytes (unless the file
// is) or above the whole size. With recovery_share, R steps the share of
// recovery parts through RECOVERY_SHARES, shown after the size while it is
// not 0, and the share accepted with Enter is stored there (0 otherwise);
// without it R does nothing. The window is closed before it returns.
int32_t choose_block_size(Platform& platform, Screen& screen, int64_t size,
                          int* recovery_share = nullptr);

}  // namespace ruvo
