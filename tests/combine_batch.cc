// Combine from a script, for the tests that run the real host: combine runs
// only from the menu, so this lists a directory and marks its files as the
// picker would, runs the shell's combine on it and reports the outcome as a
// batch run reports its result.
//
//   ruvo_combine_batch DIRECTORY [NAME...]
//
// Without names every file of DIRECTORY is marked.
#include <cstdio>
#include <memory>
#include <set>
#include <string>

#include "platform/posix/host_platform.h"
#include "platform/posix/signals.h"
#include "shell/shell.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY [NAME...]\n", argv[0]);
    return 2;
  }
  ruvo::posix::install_signal_handlers();
  std::unique_ptr<ruvo::Platform> platform = ruvo::posix::make_host_platform();
  ruvo::Shell shell(*platform);
  shell.start_up();

  std::string directory = argv[1];
  if (directory.empty() || directory.back() != '/') directory += '/';
  ruvo::DirectoryList& list = shell.directory_list();
  list.read_directory(*platform, directory + "*.*", "*.*");
  list.sort_entries();
  const std::set<std::string> names(argv + 2, argv + argc);
  for (int i = 0; i < list.file_count(); ++i) {
    ruvo::FileEntry& entry = list.entry(i);
    entry.selected =
        !entry.is_directory() && (names.empty() || names.count(entry.name) != 0) ? 1 : 0;
  }
  ruvo::Outcome outcome = shell.run_operation(ruvo::Command::combine, -1, directory);
  // The reports before the closing line are boxes, which go to standard
  // error without a terminal; the closing line is the printed result.
  for (size_t i = 0; i + 1 < outcome.messages.size(); ++i) {
    shell.screen().message_box(outcome.messages[i].line1, outcome.messages[i].line2,
                               ruvo::box_width(outcome.messages[i].kind),
                               ruvo::Prompt::press_any_key);
  }
  shell.restore_screen();
  platform->write_stdout(outcome.last().batch_text);
  return outcome.succeeded() ? 0 : 1;
}
