/*
 * Sets up signal handling and the platform, then makes the shell's result the exit status.
 */
#include <string>
#include <vector>

#include "platform/posix/host_platform.h"
#include "platform/posix/signals.h"
#include "shell/shell.h"

int main(int argc, char** argv) {
  ruvo::posix::install_signal_handlers();
  std::unique_ptr<ruvo::Platform> platform = ruvo::posix::make_host_platform();
  std::vector<std::string> args(argv + 1, argv + argc);
  // Declared after platform, so it is destroyed first.
  ruvo::Shell shell(*platform);
  return shell.run(args);
}
