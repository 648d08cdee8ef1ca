// The decoder on the real file system: names from an encoded header never
// lead outside the current directory, and links planted under them are
// replaced, never followed. Each test runs in a fresh temporary directory.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "codec/decoder.h"
#include "platform/dos_time.h"
#include "platform/posix/host_platform.h"
#include "recording_reporter.h"
#include "temp_dir.h"

namespace ruvo {
namespace {

namespace fs = std::filesystem;

// Draws nothing; every key is Enter.
class StubDisplay : public Display {
 public:
  uint16_t read_key() override { return 0x1C0D; }
  bool key_ready() override { return false; }
  void present(const TextBuffer&, const CursorState&) override {}
  void end() override {}
  void echo_message(std::string_view, std::string_view) override {}
  bool headless() const override { return true; }
  bool color() const override { return false; }
};

// The six bytes 41 41 41 42 0D 0A, dated 15 May 1991, 12:30:00.
const std::string WORKED_DATA = "x67%$[    !\r\nendruvo -1537582699 380593088\r\n";
const std::string WORKED_BYTES = "AAAB\r\n";

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A temporary directory with work/ as the current directory and outside/
// beside it, holding a file that no decode may touch.
class HostDecodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "work");
    fs::create_directories(root_ / "outside");
    write_text(root_ / "outside" / "target", "precious");
    root_.enter("work");
    platform_ = posix::make_host_platform(std::make_unique<StubDisplay>());
  }

  Outcome decode(const std::string& header_name) {
    write_text("IN.TXT", "startruvo " + header_name + " 6 2\r\n" + WORKED_DATA);
    test::RecordingReporter reporter;
    int input = platform_->open_read("IN.TXT");
    EXPECT_GE(input, 0);
    return decode_file(*platform_, reporter, input);
  }

  test::TempDir root_{"ruvo-decode"};
  std::unique_ptr<Platform> platform_;
};

TEST_F(HostDecodeTest, LinkUnderTheHeaderNameIsReplacedNotFollowed) {
  fs::create_symlink("../outside/target", "Y.BIN");
  fs::create_symlink("../outside/missing", "DANGLING.BIN");
  for (const char* name : {"Y.BIN", "DANGLING.BIN"}) {
    Outcome outcome = decode(name);
    EXPECT_EQ(outcome.batch_text(), "Regular End of File,\nChecksum OK!\n") << name;
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(name))) << name;
    EXPECT_EQ(read_text(name), WORKED_BYTES);
    // The date and time of the trailer, set on the file itself.
    auto expected = std::chrono::file_clock::from_sys(
        std::chrono::system_clock::from_time_t(time_from_dos({0x16AF, 0x63C0})));
    EXPECT_LT(std::chrono::abs(fs::last_write_time(name) - expected), std::chrono::seconds(1))
        << name;
  }
  EXPECT_EQ(read_text(root_ / "outside" / "target"), "precious");
  EXPECT_FALSE(fs::exists(root_ / "outside" / "missing"));
}

TEST_F(HostDecodeTest, DirectoryPartsAreDroppedAndTheInputIsNeverTheOutput) {
  EXPECT_EQ(decode("../outside/target").last().line1, "Regular End of File,");
  EXPECT_EQ(read_text("target"), WORKED_BYTES);
  EXPECT_EQ(read_text(root_ / "outside" / "target"), "precious");

  // The input under its own name, and under a link to it.
  fs::create_symlink("IN.TXT", "LINK.TXT");
  for (const char* name : {"IN.TXT", "LINK.TXT"}) {
    Outcome outcome = decode(name);
    EXPECT_EQ(outcome.batch_text(),
              std::string("Can't open ") + name + "\nThe output would replace its input.\n");
    EXPECT_EQ(read_text("IN.TXT").substr(0, 10), "startruvo ");
  }
}

}  // namespace
}  // namespace ruvo
