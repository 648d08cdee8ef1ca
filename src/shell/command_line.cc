#include "shell/command_line.h"

#include <algorithm>

#include "codec/names.h"

namespace ruvo {

namespace {

CommandLine usage_error(std::string error = {}) {
  CommandLine line;
  line.command = Command::usage_error;
  line.error = std::move(error);
  return line;
}

// The options that may stand anywhere on the line, each matched whole.
enum class RunOption { output_directory, never_replace, output_name, header_name, quiet, verbose };

struct RunOptionName {
  std::string_view name;
  RunOption option;
  bool takes_value;
};

constexpr RunOptionName RUN_OPTIONS[] = {
    {"-p", RunOption::output_directory, true}, {"--output-dir", RunOption::output_directory, true},
    {"-n", RunOption::never_replace, false},   {"-o", RunOption::output_name, true},
    {"--name", RunOption::header_name, true},  {"-q", RunOption::quiet, false},
    {"-v", RunOption::verbose, false},
};

void set_run_option(RunOption option, std::string value, CommandLine& line) {
  switch (option) {
    case RunOption::output_directory:
      line.output_directory = std::move(value);
      break;
    case RunOption::never_replace:
      line.never_replace = true;
      break;
    case RunOption::output_name:
      line.output_name = std::move(value);
      break;
    case RunOption::header_name:
      line.header_name = std::move(value);
      break;
    case RunOption::quiet:
      line.quiet = true;
      break;
    case RunOption::verbose:
      line.verbose = true;
      break;
  }
}

// The operation's option and its words: args without the run's options,
// which go into line, and without the "--" that ends them; files_from is
// where in words the arguments after "--" begin (all of them files). False
// when an option that takes a value has none.
bool take_run_options(const std::vector<std::string>& args, CommandLine& line,
                      std::vector<std::string>& words, bool& any, size_t& files_from) {
  bool ended = false;
  files_from = SIZE_MAX;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (ended) {
      words.push_back(arg);
      continue;
    }
    if (arg == "--") {
      ended = true;
      files_from = words.size();
      continue;
    }
    const RunOptionName* found = nullptr;
    std::optional<std::string> value;
    for (const RunOptionName& option : RUN_OPTIONS) {
      if (arg == option.name) {
        found = &option;
      } else if (option.takes_value && option.name.starts_with("--") &&
                 arg.starts_with(std::string(option.name) + "=")) {
        found = &option;
        value = arg.substr(option.name.size() + 1);
      }
    }
    if (found == nullptr) {
      words.push_back(arg);
      continue;
    }
    any = true;
    if (found->takes_value && !value) {
      if (i + 1 == args.size()) {
        line.error = "ruvo: " + std::string(found->name) + " needs a value";
        return false;
      }
      value = args[++i];
    }
    set_run_option(found->option, value.value_or(""), line);
  }
  return true;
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

// "-s FILE SIZE" or "-sb FILE SIZE", and "-r R" after them for recovery
// parts too, and "--from K" after that for more parts of a set.
bool read_split(const std::vector<std::string>& words, CommandLine& line) {
  size_t count = words.size();
  int first = 1;
  if (count >= 7 && words[count - 2] == "--from" && words[count - 4] == "-r") {
    std::optional<int> from = parse_first_recovery_part(words[count - 1]);
    if (!from) {
      line.error =
          "ruvo: --from takes the index of the first recovery part to write, from 2 to 999";
      return false;
    }
    first = *from;
    count -= 2;
  }
  if (count >= 5 && words[count - 2] == "-r") {
    std::optional<RecoveryAmount> amount = parse_recovery_amount(words[count - 1]);
    if (!amount) {
      line.error =
          "ruvo: -r takes a number of recovery parts from 1 to 99, or a percentage such as 10%";
      return false;
    }
    line.recovery = *amount;
    line.recovery.first = first;
    count -= 2;
  }
  if (count != 3) return false;
  std::optional<int32_t> size = parse_block_size(words[2]);
  if (!size) {
    line.error = "ruvo: " + words[2] +
                 " is no block size: a number of bytes up to 2147483647, or of KiB, MiB or "
                 "GiB with k, M or G after it";
    return false;
  }
  line.byte_mode = words[0].size() > 2 && words[0][2] == 'b';
  line.block_size = *size;
  line.files = {words[1]};
  return true;
}

// The operation that the option's second letter chooses, and its words.
bool read_operation(const std::vector<std::string>& words, CommandLine& line) {
  const std::string& option = words[0];
  switch (option.size() > 1 ? option[1] : '\0') {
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
      if (!read_combine_letters(std::string_view(option).substr(2), line)) return false;
      break;
    case 's':
    case 'S':
      line.command = Command::split;
      return read_split(words, line);
    case 't':
    case 'T':
      line.command = Command::check;
      break;
    default:
      return false;
  }
  line.files.assign(words.begin() + 1, words.end());
  return !line.files.empty();
}

// What the run's options may be used with; the reason when not.
std::string misused_option(const CommandLine& line) {
  const bool encode = line.command == Command::encode;
  const bool from_standard_input =
      std::find(line.files.begin(), line.files.end(), STANDARD_INPUT_NAME) != line.files.end();
  // Split takes the name and the length of its input.
  if (from_standard_input && line.command == Command::split) {
    return "ruvo: standard input cannot be encoded or split: name a file";
  }
  const bool encode_standard_input = encode && from_standard_input;
  if (encode_standard_input && line.files.size() > 1) {
    return "ruvo: -e - reads standard input alone: name no other FILE";
  }
  if (encode_standard_input && line.header_name.empty()) {
    return "ruvo: -e - needs --name NAME, the name the header gives the file";
  }
  if (!line.header_name.empty() && !encode_standard_input) return "ruvo: --name goes with -e -";
  if (line.quiet && line.verbose) return "ruvo: -q and -v cannot go together";
  if (line.command == Command::check &&
      (line.output_directory || line.never_replace || line.output_name)) {
    return "ruvo: -t writes nothing: -p, -n and -o do not go with it";
  }
  if (!line.output_name) return "";
  if (!encode && line.command != Command::decode && !line.decode_joined) {
    return "ruvo: -o goes with -e, -d or -cd";
  }
  if (encode && line.files.size() > 1) return "ruvo: -o takes one output: name one FILE to encode";
  if (*line.output_name != STANDARD_OUTPUT_NAME && !usable_output_name(*line.output_name)) {
    return "ruvo: -o takes a file name without a directory: -p DIR says where";
  }
  return "";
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
  std::vector<std::string> words;
  bool any_run_option = false;
  size_t files_from = SIZE_MAX;
  if (!take_run_options(args, line, words, any_run_option, files_from)) {
    return usage_error(line.error);
  }
  // Without the run's options, what is no operation starts the interactive
  // program, as it always has.
  if (!any_run_option && (args.size() < 2 || args[0].empty() || args[0][0] != '-')) {
    return CommandLine{};
  }
  // After "--" every argument is a file: the operation stands before it.
  if (words.empty() || files_from == 0 || words[0].empty() || words[0][0] != '-' ||
      !read_operation(words, line)) {
    return usage_error(line.error);
  }
  std::string misused = misused_option(line);
  if (!misused.empty()) return usage_error(misused);
  // Standard input read from an encode goes to standard output unless -o
  // names a file.
  if (line.command == Command::encode && line.files[0] == STANDARD_INPUT_NAME &&
      !line.output_name) {
    line.output_name = std::string(STANDARD_OUTPUT_NAME);
  }
  return line;
}

std::optional<int32_t> parse_block_size(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const size_t digits = i;
  int64_t value = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    value = value * 10 + (text[i++] - '0');
    if (value > INT32_MAX) return std::nullopt;
  }
  if (i == digits) return std::nullopt;
  if (i < text.size()) {
    const char suffix = text[i++];
    const int shift = suffix == 'k' || suffix == 'K' ? 10
                      : suffix == 'M'                ? 20
                      : suffix == 'G'                ? 30
                                                     : -1;
    if (shift < 0 || i != text.size()) return std::nullopt;
    value <<= shift;
    if (value > INT32_MAX) return std::nullopt;
  }
  return static_cast<int32_t>(negative ? -value : value);
}

}  // namespace ruvo
