// The values that the shell, the codec and the part operations share for
// the whole run, and the platform and screen they work through.
#pragma once

#include <cstdint>

#include "codec/encoded_format.h"
#include "platform/platform.h"
#include "screen/screen.h"

namespace ruvo {

// The codec's working values. Encoder and decoder share them; the shell
// puts them back to their start values before each operation.
struct WorkingValues {
  int line_column = 0;             // data characters already on the current line
  int group_position = 0;          // symbols already in the current group (0 to 3)
  int remainder_accumulator = 33;  // remainder character of the group so far
  int64_t progress_counter = 0;    // symbols (encoder) or bytes (decoder) done
  int64_t progress_threshold = 1;  // the display is redrawn once the work passes it
  int64_t progress_step = 0;       // file_size / 90
  int64_t file_size = 0;           // encoder: input length; decoder: header size
  int write_status = 1;            // -1 once a write of the output has failed
};

struct Session {
  Session(Platform& p, Screen& s) : platform(p), screen(s) {}

  Platform& platform;
  Screen& screen;
  bool batch_mode = false;
  int format_version = FORMAT_VERSION;
  uint32_t crc_accumulator = 0;
  WorkingValues work;

  // Start values of the shared values, at start-up and after every
  // operation of the menu.
  void reset_shared_values() {
    format_version = FORMAT_VERSION;
    work = WorkingValues{};
  }
};

}  // namespace ruvo
