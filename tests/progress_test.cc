#include "codec/progress.h"

#include <gtest/gtest.h>

#include "fake_platform.h"
#include "interactive/screen_reporter.h"

namespace ruvo {
namespace {

using test::FakePlatform;

// The step is a ninetieth of the whole in 64 bits, for inputs beyond 32.
TEST(Progress, StepIsANinetiethOfSizesBeyondThirtyTwoBits) {
  FakePlatform platform;
  Screen screen(platform);
  ScreenReporter reporter(screen);
  Progress progress(reporter, 5000000000LL);
  EXPECT_EQ(progress.step(), 5000000000LL / 90);
  EXPECT_EQ(progress.redraw(1), 1 + 5000000000LL / 90);
}

TEST(Progress, FigureStaysInsideTheWindowAndNeedsAPositiveTotal) {
  struct Case {
    int64_t total;
    int64_t done;
    const char* figure;  // at column 30 of row 10
  };
  for (const Case& c :
       {Case{1000, 10, "  1%"}, Case{1000, 999, " 99%"}, Case{1, 5000000, "999999%"},
        Case{0, 10, "       "}, Case{-5, 10, "       "}}) {
    FakePlatform platform;
    Screen screen(platform);
    ScreenReporter reporter(screen);
    Progress progress(reporter, c.total);
    progress.begin();
    int presents = platform.presents;
    int64_t threshold = progress.threshold();
    progress.redraw(c.done);
    EXPECT_EQ(platform.text_at(30, 10, 7).substr(0, std::string(c.figure).size()), c.figure)
        << c.total << " " << c.done;
    EXPECT_EQ(platform.presents - presents, c.total > 0 ? 1 : 0);
    EXPECT_EQ(progress.counter(), c.done);
    EXPECT_EQ(progress.threshold(), threshold + progress.step());
    progress.end();
  }
}

}  // namespace
}  // namespace ruvo
