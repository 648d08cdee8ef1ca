// What the command line asks for.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "recovery/recovery_writer.h"

namespace ruvo {

// What the program is asked to do; the last four are also the operations
// that the shell runs for the command line and for the menu.
enum class Command {
  menu,         // no operation: the interactive program
  help,         // -h or --help: the usage text
  version,      // --version
  usage_error,  // a command line that is not understood
  encode,
  decode,
  split,
  combine,
};

// The name that stands for standard input.
constexpr std::string_view STANDARD_INPUT_NAME = "-";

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
  // Why a command line is not understood, when there is more to say than
  // the usage text.
  std::string error;
};

// args are the arguments after the program name. Only the option's second
// character chooses the operation; only a lower-case b as its third
// character chooses byte mode; split needs exactly a file and a block size,
// then optionally -r and a number of recovery parts or a percentage.
// -e, -d and -c take every file that follows, "--" first where a name
// begins with '-'; "-" is standard input, which encode and split refuse.
CommandLine parse_command_line(const std::vector<std::string>& args);

// A block size as a 32-bit signed decimal number: leading white space, an
// optional sign, then digits up to the first non-digit; no digits give 0
// and a number beyond 32 bits wraps around.
int32_t read_block_size(std::string_view text);

}  // namespace ruvo
