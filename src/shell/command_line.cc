#include "shell/command_line.h"

namespace ruvo {

namespace {

CommandLine usage_error(std::string error = {}) {
  CommandLine line;
  line.command = Command::usage_error;
  line.error = std::move(error);
  return line;
}

// The option letters after "-c": y answers the checksum question, d decodes
// what was joined.
bool read_combine_letters(std::string_view letters, CommandLine& line) {
  for (char c : letters) {
    if (c == 'y' || c == 'Y') {
      line.answer_yes = true;
    } else if (c == 'd' || c == 'D') {
      line.decode_joined = true;
    } else {
      return false;
    }
  }
  return true;
}

// "-s FILE SIZE" or "-sb FILE SIZE", "--" before a name that begins with
// '-', and "-r R" after them for recovery parts too.
CommandLine read_split(const std::vector<std::string>& args) {
  CommandLine line;
  size_t count = args.size();
  if (count >= 5 && args[count - 2] == "-r") {
    std::optional<RecoveryAmount> amount = parse_recovery_amount(args[count - 1]);
    if (!amount) {
      return usage_error(
          "ruvo: -r takes a number of recovery parts from 1 to 99, or a percentage such as "
          "10%");
    }
    line.recovery = *amount;
    count -= 2;
  }
  if (count != (args[1] == "--" ? 4u : 3u)) return usage_error();
  const std::string& option = args[0];
  line.command = Command::split;
  line.byte_mode = option.size() > 2 && option[2] == 'b';
  line.block_size = read_block_size(args[count - 1]);
  line.files = {args[count - 2]};
  return line;
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& args) {
  CommandLine line;
  if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
    line.command = Command::help;
    return line;
  }
  if (args.size() == 1 && args[0] == "--version") {
    line.command = Command::version;
    return line;
  }
  if (args.size() < 2 || args[0].empty() || args[0][0] != '-') return line;
  const std::string& option = args[0];
  const char letter = option.size() > 1 ? option[1] : '\0';
  switch (letter) {
    case 'e':
    case 'E':
      line.command = Command::encode;
      break;
    case 'd':
    case 'D':
      line.command = Command::decode;
      break;
    case 'c':
    case 'C':
      line.command = Command::combine;
      if (!read_combine_letters(std::string_view(option).substr(2), line)) return usage_error();
      break;
    case 's':
    case 'S':
      line = read_split(args);
      if (line.command == Command::usage_error) return line;
      break;
    default:
      return usage_error();
  }
  if (line.command != Command::split) {
    size_t first = args[1] == "--" ? 2 : 1;
    line.files.assign(args.begin() + static_cast<std::ptrdiff_t>(first), args.end());
    if (line.files.empty()) return usage_error();
  }
  // Encode and split take the name and the length of their input.
  if ((line.command == Command::encode || line.command == Command::split)) {
    for (const std::string& file : line.files) {
      if (file == STANDARD_INPUT_NAME) {
        return usage_error("ruvo: standard input cannot be encoded or split: name a file");
      }
    }
  }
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
