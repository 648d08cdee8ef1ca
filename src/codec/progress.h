// The progress window that encode, decode and split show while they run,
// and the percentage in it. Each operation owns its own.
#pragma once

#include <cstdint>
#include <string_view>

#include "screen/screen.h"

namespace ruvo {

// The figure is redrawn each time the work done passes a threshold, which
// then rises by a ninetieth of the whole: about ninety redraws, whatever
// the size. The hot loops keep the counter and the threshold in locals and
// come here only to redraw.
class Progress {
 public:
  // total is the work that makes 100%: the input's length for encode (the
  // work counted in symbols), the header's size for decode (in bytes).
  Progress(Screen& screen, int64_t total);

  // Opens the window at columns 20 to 37, rows 9 to 11, yellow on magenta,
  // and on a colour display sets the text colour to match.
  Window open_window();
  // Writes a label at column 22, row 10.
  void show_label(std::string_view label);
  // Redraws the percentage of `done` at column 30, row 10, then raises the
  // threshold by one step; returns the new threshold. Without a positive
  // total there is nothing to divide by: the figure is left as it stands.
  int64_t redraw(int64_t done);
  // Writes the final "100%" at column 31, row 10.
  void show_done();
  // Puts the threshold out of reach, for a total that gives no figure: the
  // hot loops then never stop to redraw.
  void never_redraw() { threshold_ = INT64_MAX; }

  // The work done as far as the last redraw or set_counter.
  int64_t counter() const { return counter_; }
  void set_counter(int64_t counter) { counter_ = counter; }
  int64_t threshold() const { return threshold_; }
  int64_t step() const { return step_; }

 private:
  Screen& screen_;
  int64_t total_;
  int64_t step_;
  int64_t counter_ = 0;
  int64_t threshold_ = 1;
};

}  // namespace ruvo
