// Clean ends on SIGINT, SIGTERM and SIGHUP: half-written outputs are removed
// and the terminal is given back before the program dies of the signal.
// Everything the handler uses is prepared beforehand, so that it makes only
// async-signal-safe calls (unlink, write, tcsetattr).
#pragma once

#include <string>
#include <termios.h>

namespace ruvo::posix {

void install_signal_handlers();

// A temporary output that the handler removes; forget it once it has been
// renamed into place or removed.
void register_temporary_file(const std::string& path);
void forget_temporary_file(const std::string& path);

// What gives the terminal back: the bytes to write to fd (leave the
// alternate screen, show the cursor, reset attributes) and the terminal
// modes to restore. Cleared by clear_terminal_restore once the display has
// ended normally.
void set_terminal_restore(int fd, const termios& modes, const std::string& bytes);
void clear_terminal_restore();

}  // namespace ruvo::posix
