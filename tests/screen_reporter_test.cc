// The interactive program's reporter: what each reporter call of an
// operation draws. Each box keeps its width, a file's line and figure stand
// where they always have, combine's line stays inside its frame, and
// windows opened inside others are all closed again.
#include "interactive/screen_reporter.h"

#include <gtest/gtest.h>

#include <string>

#include "fake_platform.h"

namespace ruvo {
namespace {

using test::FakePlatform;

// Keeps what the screen showed when a key was waited for.
class WaitingPlatform : public FakePlatform {
 public:
  uint16_t read_key() override {
    shown = cells();
    return FakePlatform::read_key();
  }
  TextBuffer shown{};
};

TEST(ScreenReporter, EachKindOfMessageHasItsBoxWidth) {
  struct Case {
    MessageKind kind;
    int width;
  };
  for (const Case& c : {Case{MessageKind::result, 40}, Case{MessageKind::detail, 50},
                        Case{MessageKind::question, 55}, Case{MessageKind::old_version, 60}}) {
    EXPECT_EQ(box_width(c.kind), c.width) << static_cast<int>(c.kind);
    // The box is drawn at columns 7 to width + 7 of row 3: its right corner.
    WaitingPlatform platform;
    Screen screen(platform);
    ScreenReporter reporter(screen);
    reporter.warning(message_of("line one", "line two", c.kind));
    EXPECT_EQ(test::cell_text(platform.shown, 7 + c.width, 3, 1), "\xB8") << c.width;
  }
}

// A warning's box shows both lines and echoes them whole; without a
// terminal the echo goes to standard error.
TEST(ScreenReporter, AWarningIsEchoedAndWithoutATerminalWrittenToStandardError) {
  for (bool headless : {false, true}) {
    FakePlatform platform;
    platform.is_headless = headless;
    Screen screen(platform);
    ScreenReporter reporter(screen);
    const TextBuffer before = platform.cells();
    reporter.warning(message_of("WARNING!!! File is encoded with an old version of ruvo",
                                "  It's not possible to make the checksum control !",
                                MessageKind::old_version));
    ASSERT_EQ(platform.echoed.size(), 1u);
    EXPECT_EQ(platform.echoed[0].first, "WARNING!!! File is encoded with an old version of ruvo");
    EXPECT_EQ(platform.echoed[0].second, "  It's not possible to make the checksum control !");
    EXPECT_EQ(platform.err, headless ? "WARNING!!! File is encoded with an old version of ruvo\n"
                                       "  It's not possible to make the checksum control !\n"
                                     : "");
    EXPECT_EQ(platform.cells(), before);
  }
}

// A file's window at columns 20 to 37 of rows 9 to 11: its line at column
// 22 of row 10, the figure at column 30 in at least three columns, and the
// final "100%" at 31. Each call shows the screen once.
TEST(ScreenReporter, AFilesLineAndFiguresStandInItsWindow) {
  FakePlatform platform;
  Screen screen(platform);
  ScreenReporter reporter(screen);
  const TextBuffer before = platform.cells();
  reporter.progress_begun(Activity::file);
  EXPECT_EQ(platform.text_at(20, 9, 1), "\xD5");
  EXPECT_EQ(platform.text_at(37, 11, 1), "\xBE");
  int presents = platform.presents;
  reporter.progress_line(
      "File n\xF8"
      "1 of 3",
      "");
  EXPECT_EQ(platform.text_at(22, 10, 15),
            "File n\xF8"
            "1 of 3  ");
  EXPECT_EQ(platform.presents - presents, 1);
  struct Case {
    int64_t percent;
    const char* figure;
  };
  for (const Case& c : {Case{999999, "999999%"}, Case{1, "  1%"}, Case{99, " 99%"}}) {
    presents = platform.presents;
    reporter.progress_figure(c.percent);
    EXPECT_EQ(platform.text_at(30, 10, 7).substr(0, std::string(c.figure).size()), c.figure);
    EXPECT_EQ(platform.text_at(37, 10, 1), "\xB3");  // the frame is whole
    EXPECT_EQ(platform.presents - presents, 1);
  }
  presents = platform.presents;
  reporter.progress_done();
  EXPECT_EQ(platform.text_at(30, 10, 5), " 100%");
  EXPECT_EQ(platform.presents - presents, 1);
  reporter.progress_ended();
  EXPECT_EQ(platform.cells(), before);
  EXPECT_EQ(platform.text_at(20, 9, 1), " ");
}

TEST(ScreenReporter, CombineLineFitsTheNameInsideTheFrame) {
  FakePlatform platform;
  Screen screen(platform);
  ScreenReporter reporter(screen);
  const TextBuffer before = platform.cells();
  reporter.progress_begun(Activity::combine);
  reporter.progress_line("Found block 1 of 2 of ", std::string(60, 'N') + ".BIN");
  const std::string line = platform.text_at(19, 10, 38);
  EXPECT_EQ(line.substr(0, 22), "Found block 1 of 2 of ");
  EXPECT_NE(line.find("..."), std::string::npos) << line;
  EXPECT_EQ(line.substr(34), ".BIN");
  EXPECT_EQ(platform.text_at(57, 10, 1), "\xB3");  // the frame is whole
  // A shorter line blanks what the longer one left.
  reporter.progress_line("Join block 2 of 2 of ", "A.BIN");
  EXPECT_EQ(platform.text_at(19, 10, 38), "Join block 2 of 2 of A.BIN            ");
  reporter.progress_ended();
  EXPECT_EQ(platform.cells(), before);
}

TEST(ScreenReporter, AProgressInsideAnotherHasItsOwnWindow) {
  FakePlatform platform;
  Screen screen(platform);
  ScreenReporter reporter(screen);
  const TextBuffer before = platform.cells();
  reporter.progress_begun(Activity::combine);
  reporter.progress_line("Join block 1 of 1 of ", "A.RVO");
  const TextBuffer combine_shown = platform.cells();
  // A decode of what combine joined, as -cd runs it.
  reporter.progress_begun(Activity::file);
  reporter.progress_line("Decoded     ", "");
  EXPECT_EQ(platform.text_at(22, 10, 12), "Decoded     ");
  reporter.progress_figure(42);
  EXPECT_EQ(platform.text_at(30, 10, 3), " 42");
  reporter.progress_done();
  EXPECT_EQ(platform.text_at(31, 10, 4), "100%");
  reporter.progress_ended();
  EXPECT_EQ(platform.cells(), combine_shown);
  reporter.progress_ended();
  EXPECT_EQ(platform.cells(), before);
}

}  // namespace
}  // namespace ruvo
