// The interactive program's reporter: each box keeps its width, combine's
// line stays inside its frame, and windows opened inside others are all
// closed again.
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
