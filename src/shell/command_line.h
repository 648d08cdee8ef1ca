// What the command line asks for.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ruvo {

enum class Command { menu, help, encode, decode, split };

struct CommandLine {
  Command command = Command::menu;
  std::string file;
  bool byte_mode = false;
  int32_t block_size = 0;
};

// args are the arguments after the program name. Only the option's second
// character chooses the operation; only a lower-case b as its third
// character chooses byte mode; split needs exactly three arguments.
CommandLine parse_command_line(const std::vector<std::string>& args);

// A block size as a 32-bit signed decimal number: leading white space, an
// optional sign, then digits up to the first non-digit; no digits give 0
// and a number beyond 32 bits wraps around.
int32_t read_block_size(std::string_view text);

}  // namespace ruvo
