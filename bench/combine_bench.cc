// Runs combine as the menu does, without the menu, for the benchmark:
//
//     combine_bench DIRECTORY
//
// marks every file of DIRECTORY, joins the parts found there into the
// current directory and prints the outcome as a batch run would. Exits 0
// on "Regular End of Combine.". Not installed.
#include <cstdio>
#include <memory>
#include <string>

#include "parts/combine.h"
#include "picker/directory.h"
#include "platform/display.h"
#include "platform/posix/host_platform.h"
#include "platform/posix/signals.h"
#include "screen/screen.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: combine_bench DIRECTORY\n");
    return 2;
  }
  ruvo::posix::install_signal_handlers();
  std::unique_ptr<ruvo::Platform> platform =
      ruvo::posix::make_host_platform(ruvo::make_headless_display());
  ruvo::Screen screen(*platform);

  std::string directory = argv[1];
  if (directory.empty() || directory.back() != '/') directory += '/';
  auto list = std::make_unique<ruvo::DirectoryList>();
  if (list->read_directory(*platform, directory + "*.*", "*.*") <= 0) {
    std::fprintf(stderr, "combine_bench: nothing in %s\n", directory.c_str());
    return 2;
  }
  list->sort_entries();
  for (int i = 0; i < list->file_count(); ++i) {
    list->entry(i).selected = list->entry(i).is_directory() ? 0 : 1;
  }
  ruvo::Outcome outcome = ruvo::combine_parts(*platform, screen, ruvo::marked_files(*list, directory));
  // The reports before the closing line are boxes, which go to standard
  // error without a terminal.
  for (size_t i = 0; i + 1 < outcome.messages.size(); ++i) {
    screen.message_box(outcome.messages[i].line1, outcome.messages[i].line2,
                       outcome.messages[i].width, ruvo::Prompt::press_any_key);
  }
  std::fputs(outcome.last().batch_text.c_str(), stdout);
  return outcome.succeeded() ? 0 : 1;
}
