#include "shell/command_line.h"

#include <gtest/gtest.h>

namespace ruvo {
namespace {

struct LineCase {
  std::vector<std::string> args;
  Command command;
  bool byte_mode;
  int32_t block_size;
};

TEST(CommandLine, Table) {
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
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    EXPECT_EQ(line.command, c.command) << shown;
    EXPECT_EQ(line.byte_mode, c.byte_mode) << shown;
    EXPECT_EQ(line.block_size, c.block_size) << shown;
    if (c.command == Command::encode || c.command == Command::decode ||
        c.command == Command::split) {
      EXPECT_EQ(line.files, std::vector<std::string>{"F"}) << shown;
    }
  }
}

// Several files, standard input, "--", combine and the conventional options.
TEST(CommandLine, FilesAndOptionsOfScripts) {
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
    EXPECT_EQ(line.files, c.files) << shown;
    EXPECT_EQ(line.answer_yes, c.answer_yes) << shown;
    EXPECT_EQ(line.decode_joined, c.decode_joined) << shown;
  }
  EXPECT_NE(parse_command_line({"-e", "-"}).error, "");
}

// -r after a split's file and size: a count of recovery parts or a share
// of the data parts.
TEST(CommandLine, RecoveryParts) {
  struct Case {
    std::vector<std::string> args;
    Command command;
    int count;
    int percent;
  };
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
  };
  for (const Case& c : cases) {
    CommandLine line = parse_command_line(c.args);
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    EXPECT_EQ(line.command, c.command) << shown;
    EXPECT_EQ(line.recovery.count, c.count) << shown;
    EXPECT_EQ(line.recovery.percent, c.percent) << shown;
    if (c.command == Command::split) {
      EXPECT_EQ(line.block_size, 1000) << shown;
      EXPECT_EQ(line.files.size(), 1u) << shown;
    }
  }
  EXPECT_NE(parse_command_line({"-s", "F", "1000", "-r", "0"}).error, "");
  EXPECT_EQ((RecoveryAmount{0, 10}).parts_for(11), 2);
  EXPECT_EQ((RecoveryAmount{0, 100}).parts_for(999), 99);
}

TEST(CommandLine, BlockSizeReading) {
  const std::pair<const char*, int32_t> cases[] = {
      {"1000", 1000},
      {"  \t+42", 42},
      {"-7", -7},
      {"12abc", 12},
      {"abc", 0},
      {"", 0},
      {"2147483647", INT32_MAX},
      {"2147483648", INT32_MIN},
      {"4294967297", 1},
      {"- 5", 0},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(read_block_size(text), value) << text;
}

}  // namespace
}  // namespace ruvo
