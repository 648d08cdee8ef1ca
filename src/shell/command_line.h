// What the command line asks for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "recovery/recovery_writer.h"

namespace ruvo {

// What the program is asked to do; encode, decode, split and combine are
// also the operations that the shell runs for the menu, and check runs for
// the command line alone.
enum class Command {
  menu,         // no operation: the interactive program
  help,         // -h or --help: the usage text
  version,      // --version
  usage_error,  // a command line that is not understood
  encode,
  decode,
  split,
  combine,
  check,  // -t: the texts and sets of parts found, and nothing written
};

// The name that stands for standard input, and for standard output as -o's
// file.
constexpr std::string_view STANDARD_INPUT_NAME = "-";
constexpr std::string_view STANDARD_OUTPUT_NAME = "-";

struct CommandLine {
  Command command = Command::menu;
  // The files named, in order; split has exactly one.
  std::vector<std::string> files;
  bool byte_mode = false;
  int32_t block_size = 0;
  // Split: the recovery parts that -r asks for after the data parts.
  RecoveryAmount recovery;
  // Combine: answer yes to the checksum question (-cy), decode each joined
  // text (-cd).
  bool answer_yes = false;
  bool decode_joined = false;

  // The options that may stand anywhere on the line. -p DIR: where every
  // output of the run is made, in place of the current directory.
  std::optional<std::string> output_directory;
  // -n: no existing file is replaced, not even by a verified output.
  bool never_replace = false;
  // -o FILE: the one output of an encode, or the first text a decode
  // finds; STANDARD_OUTPUT_NAME for standard output.
  std::optional<std::string> output_name;
  // --name NAME: the name the header of an encoded standard input gives.
  std::string header_name;
  // -q: no lines for outputs made and verified; -v: before each result of
  // a decode or a join, the name it was written under.
  bool quiet = false;
  bool verbose = false;

  // Why a command line is not understood, when there is more to say than
  // the usage text.
  std::string error;
};

// args are the arguments after the program name. The options of a run
// (-p, --output-dir, -n, -o, --name, -q, -v) are matched whole and may
// stand anywhere before "--"; each that takes a value takes the argument
// after it, whatever it is (or what follows '=' in a long one). What is
// left is the operation's option and its words, as in the DOS program:
// only the option's second character chooses the operation; only a
// lower-case b as its third character chooses byte mode; split needs
// exactly a file and a block size, then optionally -r and a number of
// recovery parts or a percentage, and after that optionally --from and the
// index of the first of them. -e, -d, -c and -t take every file that
// follows; -t writes nothing, and refuses -p, -n and -o. After "--" every
// argument is a file; "-" is standard input, which split refuses and
// encode reads alone, with --name.
CommandLine parse_command_line(const std::vector<std::string>& args);

// A block size: leading white space, an optional sign, decimal digits and
// optionally one of the suffixes k or K (times 1024), M (1024^2) or G
// (1024^3). Nothing when anything else is there, or the size is beyond
// 2147483647 bytes either way.
std::optional<int32_t> parse_block_size(std::string_view text);

}  // namespace ruvo
