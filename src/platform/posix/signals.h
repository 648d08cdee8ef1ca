// Clean ends on SIGINT, SIGTERM, SIGHUP and SIGQUIT, and on a crash
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT): half-written outputs are
// removed and the terminal is given back before the program dies of the
// signal.
// Everything the handler uses is prepared beforehand, so that it makes only
// async-signal-safe calls (unlink, write, tcsetattr).
#pragma once

#include <signal.h>
#include <termios.h>

#include <string>

namespace ruvo::posix {

void install_signal_handlers();

// A temporary output that the handler removes; forget it once it has been
// renamed into place or removed. At most TEMPORARY_FILE_SLOTS are held at
// once; paths of PATH_MAX bytes or more cannot be held.
constexpr int TEMPORARY_FILE_SLOTS = 16;
void register_temporary_file(const std::string& path);
void forget_temporary_file(const std::string& path);

// What gives the terminal back: the bytes to write to fd (leave the
// alternate screen, show the cursor, reset attributes) and the terminal
// modes to restore. Cleared by clear_terminal_restore once the display has
// ended normally.
void set_terminal_restore(int fd, const termios& modes, const std::string& bytes);
void clear_terminal_restore();

// Holds SIGINT, SIGTERM and SIGHUP back while it lives, so that a step made
// of several calls (create a file, then register it) cannot be cut in two.
class SignalsDeferred {
 public:
  SignalsDeferred();
  ~SignalsDeferred();
  SignalsDeferred(const SignalsDeferred&) = delete;
  SignalsDeferred& operator=(const SignalsDeferred&) = delete;

 private:
  sigset_t saved_;
};

}  // namespace ruvo::posix
