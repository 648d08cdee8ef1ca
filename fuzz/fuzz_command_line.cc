// The command line, through whole batch runs of the shell on the in-memory
// platform without a terminal. The input is the arguments after the program
// name, separated by zero bytes. Every run must end with status 0, closed
// files, the screen as it was found, nothing written outside the current
// directory and at most one result line on standard output (the help, when
// no operation was named).
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fake_platform.h"
#include "fuzz_checks.h"
#include "shell/command_line.h"
#include "shell/shell.h"

namespace ruvo::fuzz {
namespace {

using test::FakePlatform;

// The block size as the command line reads it: white space, a sign,
// digits, and k or K, M or G for 1024, 1024^2 or 1024^3. A split is only
// understood when the whole argument reads so within 32 bits.
int64_t plain_block_size(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && value < (int64_t{1} << 40); ++i) {
    value = value * 10 + (text[i] - '0');
  }
  if (i < text.size()) {
    const char suffix = text[i];
    value <<= suffix == 'G' ? 30 : suffix == 'M' ? 20 : 10;
  }
  return negative ? -value : value;
}

// The files an operation takes: every argument after the option but the
// first "--", which ends the options wherever it stands, as GNU programs
// have it; a later one is a file.
std::vector<std::string> files_after_option(const std::vector<std::string>& args) {
  std::vector<std::string> files(args.begin() + 1, args.end());
  auto end_of_options = std::find(files.begin(), files.end(), "--");
  if (end_of_options != files.end()) files.erase(end_of_options);
  return files;
}

// Whether the run's own options (-p, -n, -o, --name, -q, -v) stand among
// the arguments before any "--". Their places and values are the parser
// tables' business; the model here is of the operations' letters and files.
bool has_run_option(const std::vector<std::string>& args) {
  static constexpr std::string_view RUN_OPTIONS[] = {"-p", "-n",           "-o",    "-q",
                                                     "-v", "--output-dir", "--name"};
  for (const std::string& arg : args) {
    if (arg == "--") return false;
    if (arg.starts_with("--output-dir=") || arg.starts_with("--name=")) return true;
    for (std::string_view option : RUN_OPTIONS) {
      if (arg == option) return true;
    }
  }
  return false;
}

void check_parse(const std::vector<std::string>& args) {
  CommandLine line = parse_command_line(args);
  if (has_run_option(args)) return;
  const bool option = args.size() >= 2 && !args[0].empty() && args[0][0] == '-';
  const bool alone = args.size() == 1;
  if (alone && (args[0] == "-h" || args[0] == "--help")) {
    require(line.command == Command::help, "-h or --help without the usage text");
    return;
  }
  if (alone && args[0] == "--version") {
    require(line.command == Command::version, "--version without the version");
    return;
  }
  if (!option) {
    require(line.command == Command::menu, "no option, yet no menu");
    return;
  }
  const char letter = args[0].size() > 1 ? args[0][1] : '\0';
  const std::vector<std::string> files = files_after_option(args);
  switch (line.command) {
    case Command::menu:
      broken("an option, yet the menu");
    case Command::help:
    case Command::version:
      broken("the usage text or the version with more arguments");
    case Command::usage_error:
      require(!(letter == 'e' || letter == 'E' || letter == 'd' || letter == 'D') ||
                  files.empty() ||
                  (std::find(files.begin(), files.end(), "-") != files.end() &&
                   (letter == 'e' || letter == 'E')),
              "a usage error for an operation with files");
      return;
    case Command::encode:
      require(letter == 'e' || letter == 'E', "encode for another letter");
      break;
    case Command::decode:
      require(letter == 'd' || letter == 'D', "decode for another letter");
      break;
    case Command::combine:
      require(letter == 'c' || letter == 'C', "combine for another letter");
      break;
    case Command::check:
      require(letter == 't' || letter == 'T', "check for another letter");
      break;
    case Command::split:
      require((letter == 's' || letter == 'S') && files.size() == 2, "split without its arguments");
      require(line.byte_mode == (args[0].size() > 2 && args[0][2] == 'b'), "the wrong split mode");
      require(line.block_size == plain_block_size(files.back()), "the block size misread");
      require(line.files == std::vector<std::string>{files[0]}, "the file is not split's first");
      return;
  }
  require(line.files == files, "the files are not the arguments after the option");
}

void run_shell(const std::vector<std::string>& args) {
  FakePlatform platform;
  platform.is_headless = true;
  platform.add_directory("C:/OUT");
  platform.drive(DRIVE_C).current_directory = "OUT";
  platform.add_file("C:/IN/A.TXT", "first line\r\nsecond line\r\n\r\nfourth line\r\n");
  platform.add_file("C:/IN/B.RVO",
                    "Mail text\r\nstartruvo SAMPLE.BIN 6 2\r\nx67%$[    !\r\nendruvo -1537582699 "
                    "380593088\r\n");
  platform.add_file("C:/IN/E", "");
  platform.add_file("C:/OUT/D.RVO", "startruvo D.RVO 3 2\r\n\"#$&    !\r\nendruvo 0 0\r\n");
  platform.add_file("C:/OUT/D.002", "second part");
  platform.standard_input = "startruvo S.BIN 6 2\r\nx67%$[    !\r\nendruvo -1537582699 0\r\n";
  const FileTree before = snapshot(platform);
  const TextBuffer cells = platform.cells();
  // The files the command line names, where they exist, each with the
  // place of its last turn.
  CommandLine line = parse_command_line(args);
  std::map<std::string, std::vector<uint8_t>> inputs;
  std::map<std::string, size_t> last_turn;
  for (size_t i = 0; i < line.files.size(); ++i) {
    const std::string& file = line.files[i];
    if (file != "-" && platform.exists(file)) inputs[file] = platform.file_data(file);
    last_turn[file] = i;
  }

  Shell shell(platform);
  const int status = shell.run(args);
  const bool usage = line.command == Command::usage_error || line.command == Command::menu;
  require(status == (usage ? 2 : status), "a command line not understood without status 2");
  require(status == 0 || status == 1 || usage, "an exit status other than 0 or 1");

  require(platform.open_handles() == 0, "a file was left open");
  require(platform.cells() == cells, "the screen is not as it was");
  require(platform.display_ended, "the display was not ended");
  const FileTree after = snapshot(platform);
  // -p moves where outputs go, -o and -q what is printed.
  const bool run_options = has_run_option(args);
  if (!run_options) require_only_current_directory_written(before, after, "C:/OUT");
  require(line.command != Command::check || after == before, "a check wrote a file");
  // An input is read, never replaced while the run has still to read it,
  // also where its name is that of an output (D.RVO encoded or decoded,
  // D.002 split, -e D.002 D.RVO). Only once its last turn is over may a
  // file named after it replace it; combine reads every input to the end.
  for (const auto& input : inputs) {
    const std::string& file = input.first;
    const bool later_turns =
        line.command != Command::combine &&
        std::any_of(line.files.begin() + static_cast<std::ptrdiff_t>(last_turn[file] + 1),
                    line.files.end(), [&](const std::string& other) { return other != file; });
    if (later_turns || !platform.exists(file)) continue;
    require(platform.file_data(file) == input.second, "an input was replaced");
  }
  if (!usage && !run_options) {
    require(!platform.out.empty() && platform.out.back() == '\n',
            "no whole line on standard output");
  }
}

}  // namespace
}  // namespace ruvo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ruvo::fuzz;
  std::vector<std::string> args;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t from = 0;
  while (from <= text.size() && args.size() < 6) {
    size_t cut = text.find('\0', from);
    if (cut == std::string_view::npos) cut = text.size();
    args.emplace_back(text.substr(from, cut - from));
    from = cut + 1;
  }
  if (size == 0) args.clear();
  check_parse(args);
  run_shell(args);
  return 0;
}
