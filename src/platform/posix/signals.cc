#include "platform/posix/signals.h"

#include <errno.h>
#include <limits.h>
#include <unistd.h>

#include <cstring>

#include "platform/posix/write_behind.h"

namespace ruvo::posix {

namespace {

constexpr int HANDLED_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// A crash cannot be put off like the signals above, but it too must give
// the terminal back and take the half-written outputs away before the
// program dies of it.
constexpr int CRASH_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// The handler reads these while the program may be changing them, so they
// are plain fixed arrays, changed only while the handled signals are held
// back. An empty path marks a free slot.
char temporary_paths[TEMPORARY_FILE_SLOTS][PATH_MAX];

constexpr size_t RESTORE_BYTES_CAPACITY = 512;
bool restore_set = false;
int restore_fd = -1;
termios restore_modes{};
char restore_bytes[RESTORE_BYTES_CAPACITY];
size_t restore_length = 0;

sigset_t handled_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : HANDLED_SIGNALS) sigaddset(&set, sig);
  return set;
}

void on_signal(int sig) {
  int saved_errno = errno;
  for (auto& path : temporary_paths) {
    if (path[0] != '\0') ::unlink(path);
  }
  // Only the terminal's foreground may write to it or change its modes: a
  // program stopped and then ended from the background (kill %1 after
  // Ctrl+Z) would be stopped again by SIGTTOU instead of ending. From the
  // background the screen is not the program's to give back.
  const pid_t foreground = restore_set ? ::tcgetpgrp(restore_fd) : -1;
  if (restore_set && (foreground < 0 || foreground == ::getpgrp())) {
    write_all(restore_fd, restore_bytes, restore_length);
    ::tcsetattr(restore_fd, TCSANOW, &restore_modes);
  }
  // The action is back at its default (SA_RESETHAND); the signal raised
  // again is held until this handler returns, and then ends the program
  // the way the signal itself would have.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);
  errno = saved_errno;
}

}  // namespace

SignalsDeferred::SignalsDeferred() {
  sigset_t set = handled_set();
  ::sigprocmask(SIG_BLOCK, &set, &saved_);
}

SignalsDeferred::~SignalsDeferred() { ::sigprocmask(SIG_SETMASK, &saved_, nullptr); }

void install_signal_handlers() {
  struct sigaction action {};
  action.sa_handler = on_signal;
  action.sa_flags = SA_RESETHAND;
  // While one signal is being handled the others wait, so that the clean-up
  // runs once and whole.
  action.sa_mask = handled_set();
  for (int sig : HANDLED_SIGNALS) {
    struct sigaction old {};
    ::sigaction(sig, nullptr, &old);
    // A signal the caller chose to ignore (nohup) stays ignored.
    if (old.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &action, nullptr);
  }
  for (int sig : CRASH_SIGNALS) {
    struct sigaction old {};
    ::sigaction(sig, nullptr, &old);
    // A handler that is already there (a sanitizer's, which reports the
    // crash) is left in place.
    if ((old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL) continue;
    ::sigaction(sig, &action, nullptr);
  }
}

void register_temporary_file(const std::string& path) {
  if (path.empty() || path.size() >= PATH_MAX) return;
  SignalsDeferred deferred;
  for (auto& slot : temporary_paths) {
    if (slot[0] == '\0') {
      std::memcpy(slot, path.c_str(), path.size() + 1);
      return;
    }
  }
}

void forget_temporary_file(const std::string& path) {
  SignalsDeferred deferred;
  for (auto& slot : temporary_paths) {
    if (slot[0] != '\0' && path == slot) {
      slot[0] = '\0';
      return;
    }
  }
}

void set_terminal_restore(int fd, const termios& modes, const std::string& bytes) {
  SignalsDeferred deferred;
  restore_fd = fd;
  restore_modes = modes;
  restore_length = bytes.size() < RESTORE_BYTES_CAPACITY ? bytes.size() : RESTORE_BYTES_CAPACITY;
  std::memcpy(restore_bytes, bytes.data(), restore_length);
  restore_set = true;
}

void clear_terminal_restore() {
  SignalsDeferred deferred;
  restore_set = false;
  restore_fd = -1;
  restore_length = 0;
}

}  // namespace ruvo::posix
