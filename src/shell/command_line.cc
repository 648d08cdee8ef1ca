#include "shell/command_line.h"

namespace ruvo {

CommandLine parse_command_line(const std::vector<std::string>& args) {
  CommandLine line;
  if (args.size() < 2 || args[0].empty() || args[0][0] != '-') return line;
  const std::string& option = args[0];
  char letter = option.size() > 1 ? option[1] : '\0';
  switch (letter) {
    case 'e':
    case 'E':
      line.command = Command::encode;
      break;
    case 'd':
    case 'D':
      line.command = Command::decode;
      break;
    case 's':
    case 'S':
      if (args.size() != 3) {
        line.command = Command::help;
        return line;
      }
      line.command = Command::split;
      line.byte_mode = option.size() > 2 && option[2] == 'b';
      line.block_size = read_block_size(args[2]);
      break;
    default:
      line.command = Command::help;
      return line;
  }
  line.file = args[1];
  return line;
}

int32_t read_block_size(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Unsigned arithmetic wraps as the 32-bit number of the DOS program did.
  uint32_t value = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    value = value * 10u + static_cast<uint32_t>(text[i++] - '0');
  }
  if (negative) value = 0u - value;
  return static_cast<int32_t>(value);
}

}  // namespace ruvo
