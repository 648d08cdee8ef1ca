#include "codec/progress.h"

#include <gtest/gtest.h>

#include <optional>

#include "recording_reporter.h"

namespace ruvo {
namespace {

using test::RecordingReporter;

// The step is a ninetieth of the whole in 64 bits, for inputs beyond 32.
TEST(Progress, StepIsANinetiethOfSizesBeyondThirtyTwoBits) {
  RecordingReporter reporter;
  Progress progress(reporter, 5000000000LL);
  EXPECT_EQ(progress.step(), 5000000000LL / 90);
  EXPECT_EQ(progress.redraw(1), 1 + 5000000000LL / 90);
}

// The figure is held to six digits, so that the window drawn for it keeps
// its frame (screen_reporter_test draws these figures).
TEST(Progress, FigureStaysInsideTheWindowAndNeedsAPositiveTotal) {
  struct Case {
    int64_t total;
    int64_t done;
    std::optional<int64_t> figure;  // none: nothing reported
  };
  for (const Case& c : {Case{1000, 10, 1}, Case{1000, 999, 99}, Case{1, 5000000, 999999},
                        Case{0, 10, std::nullopt}, Case{-5, 10, std::nullopt}}) {
    RecordingReporter reporter;
    Progress progress(reporter, c.total);
    progress.begin();
    size_t redraws = reporter.redraws();
    int64_t threshold = progress.threshold();
    progress.redraw(c.done);
    EXPECT_EQ(reporter.figures, c.figure ? std::vector<int64_t>{*c.figure} : std::vector<int64_t>{})
        << c.total << " " << c.done;
    EXPECT_EQ(reporter.redraws() - redraws, c.total > 0 ? 1u : 0u);
    EXPECT_EQ(progress.counter(), c.done);
    EXPECT_EQ(progress.threshold(), threshold + progress.step());
    progress.end();
    EXPECT_EQ(reporter.open, 0);
  }
}

}  // namespace
}  // namespace ruvo
