/*
 * Table-driven checks of how an argument list becomes a CommandLine and how a size text becomes a
 * number. Rows are fed to parse_command_line or parse_block_size, and the returned fields are
 * compared with the row's expected values. The parsed arguments leave out the program name, so the
 * first element is already an option or a file. Rows share no state and can be added in any order,
 * but their values are positional, so a struct's member order must match its table. A few checks
 * after the loops cover error texts and rounding, which the tables have no column for.
 */
#include "shell/command_line.h"

#include <gtest/gtest.h>

namespace ruvo {
namespace {

// One row: the arguments, then the fields they should give. There is no column for files, because
// rows that name an operation use the single file F.
struct LineCase {
  std::vector<std::string> args;
  Command command;
  bool byte_mode;
  int32_t block_size;
};

TEST(CommandLine, Table) {
  // An operation without its file, or no operation at all, leads to the menu, while an unknown
  // letter or a wrong number of split arguments is a usage error. For encode and decode the first
  // letter decides, in either case, and what follows it is ignored, as in "-encode" and "-Dx".
  // Split differs in its second letter: "-Sb" turns on byte mode and "-SB" does not, so folding
  // the whole option to lower case would break that row.
  const LineCase cases[] = {
      {{}, Command::menu, false, 0},
      {{"FILE"}, Command::menu, false, 0},
      {{"-e"}, Command::menu, false, 0},
      {{"FILE", "-e"}, Command::menu, false, 0},
      {{"-e", "F"}, Command::encode, false, 0},
      {{"-encode", "F"}, Command::encode, false, 0},
      {{"-E", "F"}, Command::encode, false, 0},
      {{"-d", "F"}, Command::decode, false, 0},
      {{"-Dx", "F"}, Command::decode, false, 0},
      {{"-x", "F"}, Command::usage_error, false, 0},
      {{"-", "F"}, Command::usage_error, false, 0},
      {{"-s", "F"}, Command::usage_error, false, 0},
      {{"-s", "F", "1000", "x"}, Command::usage_error, false, 0},
      {{"-s", "F", "1000"}, Command::split, false, 1000},
      {{"-S", "F", "1000"}, Command::split, false, 1000},
      {{"-SB", "F", "1000"}, Command::split, false, 1000},
      {{"-sb", "F", "1000"}, Command::split, true, 1000},
      {{"-Sb", "F", "1000"}, Command::split, true, 1000},
  };
  for (const LineCase& c : cases) {
    CommandLine line = parse_command_line(c.args);
    // The joined arguments are the failure message. Without them a mismatch inside the loop would
    // not tell which row caused it, as EXPECT_EQ goes on to the next row.
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    EXPECT_EQ(line.command, c.command) << shown;
    EXPECT_EQ(line.byte_mode, c.byte_mode) << shown;
    EXPECT_EQ(line.block_size, c.block_size) << shown;
    // Files are compared just for rows that reach an operation, so this table leaves open what a
    // menu or usage error line holds in files.
    if (c.command == Command::encode || c.command == Command::decode ||
        c.command == Command::split) {
      EXPECT_EQ(line.files, std::vector<std::string>{"F"}) << shown;
    }
  }
}

// Several files, standard input, "--", combine and the conventional options.
TEST(CommandLine, FilesAndOptionsOfScripts) {
  // The two flags default to false, so a row spells them out only when it expects one set. They
  // are positional: "-cd" has to write false for answer_yes before it can give true for
  // decode_joined.
  struct Case {
    std::vector<std::string> args;
    Command command;
    std::vector<std::string> files;
    bool answer_yes = false;
    bool decode_joined = false;
  };
  const Case cases[] = {
      {{"-e", "A", "B", "C"}, Command::encode, {"A", "B", "C"}},
      {{"-d", "-"}, Command::decode, {"-"}},
      {{"-d", "--", "-x", "-"}, Command::decode, {"-x", "-"}},
      {{"-d", "--"}, Command::usage_error, {}},
      // After "--" every argument is a file, an operation's letters too.
      {{"--", "-d", "A"}, Command::usage_error, {}},
      {{"-q", "--", "-d", "A"}, Command::usage_error, {}},
      {{"-s", "--", "-x", "100"}, Command::split, {"-x"}},
      {{"-s", "--", "100"}, Command::usage_error, {}},
      {{"-c", "A", "-"}, Command::combine, {"A", "-"}},
      {{"-cy", "A"}, Command::combine, {"A"}, true},
      {{"-cd", "A"}, Command::combine, {"A"}, false, true},
      {{"-cdy", "A"}, Command::combine, {"A"}, true, true},
      {{"-cx", "A"}, Command::usage_error, {}},
      {{"-c"}, Command::menu, {}},
      {{"-h"}, Command::help, {}},
      {{"--help"}, Command::help, {}},
      {{"--version"}, Command::version, {}},
      {{"--help", "F"}, Command::usage_error, {}},
      {{"-e", "-"}, Command::usage_error, {}},
      {{"-s", "-", "100"}, Command::usage_error, {}},
  };
  for (const Case& c : cases) {
    CommandLine line = parse_command_line(c.args);
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    EXPECT_EQ(line.command, c.command) << shown;
    // Files are compared for refused lines too. "-cx A" expects an empty list although A was
    // given, so a usage error must not hand back the files read before the fault was found.
    EXPECT_EQ(line.files, c.files) << shown;
    EXPECT_EQ(line.answer_yes, c.answer_yes) << shown;
    EXPECT_EQ(line.decode_joined, c.decode_joined) << shown;
  }
  EXPECT_NE(parse_command_line({"-e", "-"}).error, "");
}

// -r after a split's file and size: a count of recovery parts or a share
// of the data parts, and --from after it: the first part's index.
TEST(CommandLine, RecoveryParts) {
  struct Case {
    std::vector<std::string> args;
    Command command;
    int count;
    int percent;
    // The expected index stays 1 when no --from is given, and on usage errors too.
    int first = 1;
  };
  // The rows fix the limits: a count runs from 1 to 99, 101% is too much, and --from accepts 999
  // but neither 1 nor 1000. In "-s -- -r 1000 -r 1" the first -r is the file, being right after
  // "--", and the second is the option, since it follows the size.
  const Case cases[] = {
      {{"-s", "F", "1000", "-r", "3"}, Command::split, 3, 0},
      {{"-sb", "F", "1000", "-r", "99"}, Command::split, 99, 0},
      {{"-s", "F", "1000", "-r", "10%"}, Command::split, 0, 10},
      {{"-s", "--", "-r", "1000", "-r", "1"}, Command::split, 1, 0},
      {{"-s", "--", "-r", "1000"}, Command::split, 0, 0},
      {{"-s", "F", "1000", "-r", "0"}, Command::usage_error, 0, 0},
      {{"-s", "F", "1000", "-r", "100"}, Command::usage_error, 0, 0},
      {{"-s", "F", "1000", "-r", "101%"}, Command::usage_error, 0, 0},
      {{"-s", "F", "1000", "-r", "x"}, Command::usage_error, 0, 0},
      {{"-s", "F", "-r", "3"}, Command::usage_error, 0, 0},
      {{"-s", "F", "1000", "-r"}, Command::usage_error, 0, 0},
      {{"-s", "F", "1000", "-r", "5", "--from", "6"}, Command::split, 5, 0, 6},
      {{"-sb", "F", "1000", "-r", "10%", "--from", "999"}, Command::split, 0, 10, 999},
      {{"-s", "F", "1000", "-r", "5", "--from", "1"}, Command::usage_error, 0, 0},
      {{"-s", "F", "1000", "-r", "5", "--from", "1000"}, Command::usage_error, 0, 0},
      {{"-s", "F", "1000", "-r", "5", "--from", "6x"}, Command::usage_error, 0, 0},
      {{"-s", "F", "1000", "--from", "6"}, Command::usage_error, 0, 0},
      {{"-s", "F", "1000", "-r", "5", "--from"}, Command::usage_error, 0, 0},
  };
  for (const Case& c : cases) {
    CommandLine line = parse_command_line(c.args);
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    EXPECT_EQ(line.command, c.command) << shown;
    // A refused line must show no half-read recovery values. With "-r 5 --from 6x" the 5 is valid
    // by itself, yet the row expects a count of 0 and a first index of 1.
    EXPECT_EQ(line.recovery.count, c.count) << shown;
    EXPECT_EQ(line.recovery.percent, c.percent) << shown;
    EXPECT_EQ(line.recovery.first, c.first) << shown;
    if (c.command == Command::split) {
      EXPECT_EQ(line.block_size, 1000) << shown;
      EXPECT_EQ(line.files.size(), 1u) << shown;
    }
  }
  EXPECT_NE(parse_command_line({"-s", "F", "1000", "-r", "0"}).error, "");
  EXPECT_NE(parse_command_line({"-s", "F", "1000", "-r", "5", "--from", "0"}).error, "");
  // A share is rounded up: 10% of 11 parts is 1.1, which gives 2. The result is also capped, so
  // 100% of 999 parts gives 99 rather than 999.
  EXPECT_EQ((RecoveryAmount{0, 10}).parts_for(11), 2);
  EXPECT_EQ((RecoveryAmount{0, 100}).parts_for(999), 99);
}

// Sizes in bytes, or with a suffix of 1024, 1024^2 or 1024^3; anything
// after the number, or a size beyond 31 bits, is refused rather than read
// as the digits before it.
TEST(CommandLine, BlockSizeReading) {
  // An empty optional means refused, which keeps a refusal apart from a number that was read, even
  // a negative one such as -7. The limit applies after the suffix: 2047M is 2146435072 and fits,
  // while 2G and 2097152k are both 2147483648, one above INT32_MAX. 4294967297 is 2^32 + 1 and
  // would turn into 1 if it were cut to 32 bits. K is taken in either case, but a lower-case m is
  // refused.
  const std::pair<const char*, std::optional<int32_t>> cases[] = {
      {"1000", 1000},
      {"  \t+42", 42},
      {"-7", -7},
      {"10k", 10240},
      {"10K", 10240},
      {"3M", 3 << 20},
      {"1G", 1 << 30},
      {"2047M", 2047 << 20},
      {"2147483647", INT32_MAX},
      {"12abc", std::nullopt},
      {"10x", std::nullopt},
      {"10kb", std::nullopt},
      {"10 k", std::nullopt},
      {"10m", std::nullopt},
      {"k", std::nullopt},
      {"abc", std::nullopt},
      {"ten", std::nullopt},
      {"", std::nullopt},
      {"2147483648", std::nullopt},
      {"4294967297", std::nullopt},
      {"2G", std::nullopt},
      {"2097152k", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"- 5", std::nullopt},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(parse_block_size(text), value) << text;
  // A size not understood is a command line not understood, with its reason.
  CommandLine bad = parse_command_line({"-s", "F", "10x"});
  EXPECT_EQ(bad.command, Command::usage_error);
  EXPECT_NE(bad.error.find("10x"), std::string::npos);
  // The suffix also works through the full command line with a recovery option behind it: 64 *
  // 1024 is 65536.
  EXPECT_EQ(parse_command_line({"-sb", "F", "64k", "-r", "2"}).block_size, 65536);
}

// The options of a run, matched whole, before or after the operation and
// its files: both places give the same line; after "--" they are files.
TEST(CommandLine, RunOptionsAnywhere) {
  // Expected values for the options of a run. An empty optional stands for an option not given,
  // which differs from one given with some text.
  struct Case {
    std::vector<std::string> args;
    Command command;
    std::vector<std::string> files;
    std::optional<std::string> directory = std::nullopt;
    std::optional<std::string> output = std::nullopt;
    bool never_replace = false;
    bool quiet = false;
    bool verbose = false;
    std::string header_name = "";
  };
  // Fills the directory or output position in rows that need to set a later member.
  const std::optional<std::string> none;
  // An option that takes a value takes the next argument as it stands, so in "-p -d -d A" the
  // first "-d" is the directory and the second the operation. Encoding standard input with a name
  // and no -o expects "-" as output, and an explicit -o replaces that. "-q -e" is a usage error
  // although "-e" alone opens the menu, because a run option was given.
  const Case cases[] = {
      {{"-q", "-p", "out", "-d", "BOX"}, Command::decode, {"BOX"}, "out", none, false, true},
      {{"-d", "BOX", "-p", "out", "-q"}, Command::decode, {"BOX"}, "out", none, false, true},
      {{"-d", "A", "--output-dir", "o", "B"}, Command::decode, {"A", "B"}, "o"},
      {{"--output-dir=o", "-c", "A"}, Command::combine, {"A"}, "o"},
      {{"-p", "-d", "-d", "A"}, Command::decode, {"A"}, "-d"},
      {{"-n", "-s", "F", "1k"}, Command::split, {"F"}, none, none, true},
      {{"-s", "F", "1k", "-n"}, Command::split, {"F"}, none, none, true},
      {{"-s", "F", "1k", "-r", "2", "-v"}, Command::split, {"F"}, none, none, false, false, true},
      {{"-d", "A", "-o", "-"}, Command::decode, {"A"}, none, "-"},
      {{"-o", "X.BIN", "-cd", "A"}, Command::combine, {"A"}, none, "X.BIN"},
      {{"-e", "A", "-o", "-"}, Command::encode, {"A"}, none, "-"},
      {{"-e", "-", "--name", "photo.jpg"},
       Command::encode,
       {"-"},
       none,
       "-",
       false,
       false,
       false,
       "photo.jpg"},
      {{"--name=p.jpg", "-e", "-", "-o", "P.RVO"},
       Command::encode,
       {"-"},
       none,
       "P.RVO",
       false,
       false,
       false,
       "p.jpg"},
      // After "--", and where no option is matched whole, they are files.
      {{"-d", "--", "-q", "-p"}, Command::decode, {"-q", "-p"}},
      {{"-d", "A", "--", "-n"}, Command::decode, {"A", "-n"}},
      {{"-d", "-name", "-qv", "-x"}, Command::decode, {"-name", "-qv", "-x"}},
      // Errors: a value missing, options that do not go with the
      // operation, standard input to encode without a name, and options
      // with no operation at all.
      {{"-d", "A", "-p"}, Command::usage_error, {}},
      {{"-d", "A", "-o"}, Command::usage_error, {}},
      {{"-e", "-"}, Command::usage_error, {}},
      {{"-e", "-", "A", "--name", "N"}, Command::usage_error, {}},
      {{"-e", "A", "--name", "N"}, Command::usage_error, {}},
      {{"-d", "-", "--name", "N"}, Command::usage_error, {}},
      {{"-e", "A", "B", "-o", "X"}, Command::usage_error, {}},
      {{"-c", "A", "-o", "X"}, Command::usage_error, {}},
      {{"-s", "F", "100", "-o", "X"}, Command::usage_error, {}},
      {{"-d", "A", "-o", "dir/X"}, Command::usage_error, {}},
      {{"-d", "A", "-o", ".."}, Command::usage_error, {}},
      {{"-d", "A", "-q", "-v"}, Command::usage_error, {}},
      {{"-q"}, Command::usage_error, {}},
      {{"-q", "FILE"}, Command::usage_error, {}},
      {{"-p", "out"}, Command::usage_error, {}},
      {{"-q", "-e"}, Command::usage_error, {}},
  };
  for (const Case& c : cases) {
    CommandLine line = parse_command_line(c.args);
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    EXPECT_EQ(line.command, c.command) << shown;
    // Refused lines are checked for the command alone, so the empty file lists in those rows are
    // placeholders and not expectations.
    if (c.command == Command::usage_error) continue;
    EXPECT_EQ(line.files, c.files) << shown;
    EXPECT_EQ(line.output_directory, c.directory) << shown;
    EXPECT_EQ(line.output_name, c.output) << shown;
    EXPECT_EQ(line.never_replace, c.never_replace) << shown;
    EXPECT_EQ(line.quiet, c.quiet) << shown;
    EXPECT_EQ(line.verbose, c.verbose) << shown;
    EXPECT_EQ(line.header_name, c.header_name) << shown;
  }
  // The message has to name the option that would make the line valid, not just be present.
  EXPECT_NE(parse_command_line({"-e", "-"}).error.find("--name"), std::string::npos);
}

}  // namespace
}  // namespace ruvo
