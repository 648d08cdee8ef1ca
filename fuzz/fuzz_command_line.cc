// The command line, through whole batch runs of the shell on the in-memory
// platform without a terminal. The input is the arguments after the program
// name, separated by zero bytes. Every run must end with status 0, closed
// files, the screen as it was found, nothing written outside the current
// directory and at most one result line on standard output (the help, when
// no operation was named).
#include <cstdint>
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

// The block size as the format of the command line reads it, in 64 bits and
// wrapped once at the end.
int32_t plain_block_size(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  uint64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = (value * 10 + static_cast<uint64_t>(text[i] - '0')) & 0xFFFFFFFFu;
  }
  if (negative) value = (0 - value) & 0xFFFFFFFFu;
  return static_cast<int32_t>(static_cast<uint32_t>(value));
}

void check_parse(const std::vector<std::string>& args) {
  CommandLine line = parse_command_line(args);
  const bool option = args.size() >= 2 && !args[0].empty() && args[0][0] == '-';
  if (!option) {
    require(line.command == Command::menu, "no option, yet no menu");
    return;
  }
  const char letter = args[0].size() > 1 ? args[0][1] : '\0';
  switch (line.command) {
    case Command::menu:
      broken("an option, yet the menu");
    case Command::help:
      require(!(letter == 'e' || letter == 'E' || letter == 'd' || letter == 'D') &&
                  !((letter == 's' || letter == 'S') && args.size() == 3),
              "help for an operation");
      return;
    case Command::encode:
      require(letter == 'e' || letter == 'E', "encode for another letter");
      break;
    case Command::decode:
      require(letter == 'd' || letter == 'D', "decode for another letter");
      break;
    case Command::split:
      require((letter == 's' || letter == 'S') && args.size() == 3, "split without its arguments");
      require(line.byte_mode == (args[0].size() > 2 && args[0][2] == 'b'), "the wrong split mode");
      require(line.block_size == plain_block_size(args[2]), "the block size misread");
      break;
  }
  require(line.file == args[1], "the file is not the second argument");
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
  const FileTree before = snapshot(platform);
  const TextBuffer cells = platform.cells();
  // The file the command line names, if it is one.
  CommandLine line = parse_command_line(args);
  const bool named_input = line.command != Command::menu && line.command != Command::help &&
                           !line.file.empty() && platform.exists(line.file);
  const std::vector<uint8_t> input = named_input ? platform.file_data(line.file)
                                                 : std::vector<uint8_t>{};

  Shell shell(platform);
  require(shell.run(args) == 0, "the exit status is not 0");

  require(platform.open_handles() == 0, "a file was left open");
  require(platform.cells() == cells, "the screen is not as it was");
  require(platform.display_ended, "the display was not ended");
  const FileTree after = snapshot(platform);
  require_only_current_directory_written(before, after, "C:/OUT");
  // The input is read, never replaced, also where its name is that of the
  // output (D.RVO encoded or decoded, D.002 split).
  if (named_input && platform.exists(line.file)) {
    require(platform.file_data(line.file) == input, "the input was replaced");
  }
  require(!platform.out.empty() && platform.out.back() == '\n', "no whole line on standard output");
  if (line.command != Command::menu && line.command != Command::help) {
    // A name on the command line is the user's own and is printed as it
    // stands, line ends and all; only the program's own lines are counted.
    std::string out = platform.out;
    if (!line.file.empty()) {
      for (size_t at = out.find(line.file); at != std::string::npos; at = out.find(line.file, at)) {
        out.erase(at, line.file.size());
      }
    }
    size_t lines = 0;
    for (char c : out) lines += c == '\n' ? 1 : 0;
    // The decoder's two lines, or its truncation warning with the empty
    // line after it; one line otherwise.
    require(lines <= 2, "more than one result on standard output");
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
