// Split through the shell in batch runs, a suite across the command line,
// the shell and split: the block size as it is typed and each option's
// mode, what the run prints and its exit status, and the part failures
// as a batch run reports them and their boxes show.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_platform.h"
#include "part_files.h"
#include "shell/shell.h"

namespace ruvo {
namespace {

using namespace test;

// Batch runs through the shell, each refused before any part is written.
TEST(Split, BatchRefusals) {
  struct Case {
    const char* what;
    std::string path;
    size_t size;
    std::string block;
    std::string out;
    int status = EXIT_FAILED;
  };
  const Case cases[] = {
      {"half the size", "C:/DATA.RVO", 1999, "1000",
       "Block Size Too Large:  Check command line.\n"},
      {"empty input", "C:/DATA.RVO", 0, "1", "Block Size Too Large:  Check command line.\n"},
      {"zero", "C:/DATA.RVO", 2000, "0", "Block Size Not Valid:  Check command line.\n"},
      {"negative", "C:/DATA.RVO", 2000, "-7", "Block Size Not Valid:  Check command line.\n"},
      // A size that is no number is a command line not understood.
      {"not a number", "C:/DATA.RVO", 2000, "lots", "", EXIT_USAGE},
      {"a typo after the number", "C:/DATA.RVO", 2000, "10x", "", EXIT_USAGE},
      {"too many parts", "C:/DATA.RVO", 1000, "1",
       "Too Many Parts (1000, at most 999):  Check command line.\n"},
      {"input is a part", "C:/DATA.002", 3000, "1000", "Part would replace the input: DATA.002\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform platform;
    platform.add_file(c.path, std::string(c.size, 'z'));
    Shell shell(platform);
    EXPECT_EQ(shell.run({"-sb", c.path, c.block}), c.status);
    EXPECT_EQ(platform.out, c.out);
    EXPECT_EQ(platform.file_data(c.path), std::vector<uint8_t>(c.size, 'z'));
    EXPECT_EQ(platform.file_paths().size(), 1u);
    EXPECT_EQ(platform.call_count(Call::create), 0);
    EXPECT_EQ(platform.open_handles(), 0u);
  }
}

TEST(Split, BatchSuccessThroughTheShell) {
  for (const char* option : {"-s", "-sb", "-S"}) {
    FakePlatform platform;
    platform.add_file("C:/SRC/DATA.RVO", lines(40, 78));
    Shell shell(platform);
    shell.run({option, "C:/SRC/DATA.RVO", "1000"});
    EXPECT_EQ(platform.out, "Regular End of Split\n") << option;
    EXPECT_TRUE(platform.exists("C:/DATA.004"));
    EXPECT_FALSE(platform.exists("C:/DATA.005"));
  }
}

// A fault at part 3 of 4: parts 1 and 2 stay whole, the failure names part
// 3, nothing after it is created, and nothing is reported as success. Each
// part of these takes three writes: header, body, trailer.
TEST(Split, FailureAtAPartIsReportedWithItsName) {
  struct Case {
    const char* what;
    Call call;
    int nth;
    bool cant_open_box;
  };
  const Case cases[] = {
      {"creation", Call::create, 3, true},   {"header write", Call::write, 7, false},
      {"body write", Call::write, 8, false}, {"trailer write", Call::write, 9, false},
      {"close", Call::close, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform platform;
    std::string input = lines(50, 78);
    platform.add_file("C:/DATA.RVO", input, STAMP);
    platform.fail_call(c.call, c.nth);
    Shell shell(platform);
    shell.run({"-sb", "C:/DATA.RVO", "1000"});
    EXPECT_EQ(platform.out, "Disk error while writing DATA.003\n");
    EXPECT_EQ(body_of(platform, "DATA", 1, 4, "DATA.RVO", STAMP_VALUE) +
                  body_of(platform, "DATA", 2, 4, "DATA.RVO", STAMP_VALUE),
              input.substr(0, 2000));
    EXPECT_FALSE(platform.exists("C:/DATA.004"));
    bool boxed =
        !platform.echoed.empty() &&
        platform.echoed[0] == std::make_pair(std::string("Can't open "), std::string("DATA.003"));
    EXPECT_EQ(boxed, c.cant_open_box);
    EXPECT_EQ(platform.open_handles(), 0u);
  }
}

// A disk that fills up on the very last byte of the last trailer: the split
// is not a success.
TEST(Split, DiskFullInTheLastTrailerIsNoSuccess) {
  int64_t total = 0;
  for (bool room_for_all : {true, false}) {
    FakePlatform platform;
    platform.add_file("C:/DATA.RVO", std::string(3000, 'f'), STAMP);
    if (!room_for_all) platform.disk_capacity = total - 1;
    Shell shell(platform);
    shell.run({"-sb", "C:/DATA.RVO", "1000"});
    if (room_for_all) {
      ASSERT_EQ(platform.out, "Regular End of Split\n");
      for (int i = 1; i <= 3; ++i) {
        total += static_cast<int64_t>(platform.file_data(part_path("DATA", i)).size());
      }
    } else {
      EXPECT_EQ(platform.out, "Disk error while writing DATA.003\n");
    }
  }
}

}  // namespace
}  // namespace ruvo
