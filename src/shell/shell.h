// The program shell: start-up, the command line, run_operation, the
// reporting rule, the title and help screens, the critical-error handler
// and restore_screen, through which every exit passes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "codec/names.h"
#include "codec/one_output.h"
#include "interactive/screen_reporter.h"
#include "mail/mime_supply.h"
#include "parts/combine.h"
#include "parts/split.h"
#include "picker/directory.h"
#include "picker/picker.h"
#include "platform/platform.h"
#include "report/result.h"
#include "screen/screen.h"
#include "shell/command_line.h"
#include "shell/result_lines.h"

namespace ruvo {

class Shell {
 public:
  // The MIME reading comes from the module installed with the program, or
  // from mime.
  explicit Shell(Platform& platform);
  Shell(Platform& platform, MimeSupply& mime);

  // Runs the program on the arguments after its name; the exit status.
  int run(const std::vector<std::string>& args);
  // The batch operations of a command line, each file's result in order.
  Outcome run_files(const CommandLine& line);
  Outcome run_file(Command operation, const std::string& file, const SplitOptions& split = {});
  // Combine, or the check (-t), of the files that the command line names.
  Outcome combine_files(const CommandLine& line);

  void start_up();
  void show_title();
  void show_help();
  void restore_screen();
  // Both modes: true when the current drive cannot be written.
  bool check_write_protect();
  void critical_error_handler(uint16_t ax);

  // Runs an operation (encode, decode, split or combine) on an open input
  // (no input for combine) and gives its result, for the caller to report.
  // A split takes its mode from split, and its block size too in a batch
  // run; the interactive program asks for the size in its dialog.
  // A decode tells, beside each text's result, what undone_at says was
  // undone where the text was found.
  Outcome run_operation(
      Command operation, int input, const std::string& path, const SplitOptions& split = {},
      const std::function<std::vector<std::string>(int64_t offset)>& undone_at = {});
  // Shows or prints an outcome as the mode asks.
  void report(const Outcome& outcome);

  Screen& screen() { return screen_; }
  // What the operations report through: progress windows, warnings and
  // questions on the screen.
  Reporter& reporter() { return reporter_; }
  Platform& platform() { return platform_; }
  // The one directory list and the one picker of the run: the picker keeps
  // what it shows from one call to the next, and combine reads the marks
  // the picker left in the list.
  DirectoryList& directory_list() { return directory_list_; }
  FilePicker& picker() { return picker_; }

 private:
  Platform& platform_;
  std::unique_ptr<MimeModule> installed_mime_;
  MimeSupply& mime_;
  Screen screen_;
  ScreenReporter reporter_;
  // A command line named the operation: results are printed, and the
  // block size is the command line's.
  bool batch_mode_ = false;
  // Recovery parts that the command line asks for after a split.
  RecoveryAmount recovery_;
  // The command line's choices of where outputs go and what is printed:
  // -o's output, for decode and encode; --name, and the spooled copy of
  // standard input it names; which result lines are printed.
  std::optional<OneOutput> one_output_;
  std::string standard_input_name_;
  std::string spooled_input_;
  ResultLines result_lines_;
  DirectoryList directory_list_;
  FilePicker picker_;
  Window main_window_;
  int saved_cursor_column_ = 1;
  int saved_cursor_row_ = 1;
  uint8_t saved_attribute_ = 0x07;
  uint8_t screen_attribute_ = 0x17;
  uint8_t sector_buffer_[512] = {};
  bool screen_restored_ = false;

  // Takes the command line's choices of where outputs go; false, with the
  // reason printed, when the output directory cannot be used.
  bool take_output_choices(const CommandLine& line);
  // The names that encode and split derive from the input's path, or
  // from --name for standard input; -o's for the output of an encode.
  DerivedNames names_for(const std::string& path) const;
  Outcome encode(int input, const DerivedNames& names, int64_t size);
  // Tells that the MIME reading cannot be had, and why.
  void warn_without_mime(const std::string& why);
};

// Exit statuses: every operation succeeded and was verified; one failed or
// could not be verified; the command line was not understood.
constexpr int EXIT_SUCCEEDED = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

// The usage text of -h and --help, and of a command line not understood
// without a terminal.
extern const char* const USAGE_TEXT;

// The result of an operation stopped by a write-protected disk.
Outcome write_protect_outcome();
// Adds from's messages after to's; the status is the worse of the two.
Outcome& append(Outcome& to, const Outcome& from);
// The same, taking the messages over: a run may end with many of them.
Outcome& append(Outcome& to, Outcome&& from);

// The help window's lines, row 4 to row 14, each written at column 10.
extern const char* const HELP_LINES[11];

}  // namespace ruvo
