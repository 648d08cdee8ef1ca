#include "codec/progress.h"

namespace ruvo {

namespace {

// A header size far below the data makes the figure grow past 100; it is
// held to six digits so that it stays inside the window's frame.
constexpr int64_t LARGEST_FIGURE = 999999;
constexpr int64_t REDRAWS = 90;

}  // namespace

Progress::Progress(Reporter& reporter, int64_t total)
    : reporter_(reporter), total_(total), step_(total / REDRAWS) {}

int64_t Progress::redraw(int64_t done) {
  counter_ = done;
  if (total_ > 0) {
    int64_t percent = done / total_ * 100 + done % total_ * 100 / total_;
    if (percent > LARGEST_FIGURE) percent = LARGEST_FIGURE;
    reporter_.progress_figure(percent);
  }
  threshold_ += step_;
  return threshold_;
}

}  // namespace ruvo
