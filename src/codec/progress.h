// The progress of encode, decode and split while they run: the arithmetic
// of when to redraw and the percentage, which the reporter draws. Each
// operation owns its own.
#pragma once

#include <cstdint>
#include <string_view>

#include "report/reporter.h"

namespace ruvo {

// The figure is redrawn each time the work done passes a threshold, which
// then rises by a ninetieth of the whole: about ninety redraws, whatever
// the size. The hot loops keep the counter and the threshold in locals and
// come here only to redraw.
class Progress {
 public:
  // total is the work that makes 100%: the input's length for encode (the
  // work counted in symbols), the header's size for decode (in bytes).
  Progress(Reporter& reporter, int64_t total);

  // Begins the reporter's progress of a file.
  void begin() { reporter_.progress_begun(Activity::file); }
  // The progress's line, such as "Encoded     ".
  void show_label(std::string_view label) { reporter_.progress_line(label); }
  // Reports the percentage of `done`, then raises the threshold by one
  // step; returns the new threshold. Without a positive total there is
  // nothing to divide by: the figure is left as it stands.
  int64_t redraw(int64_t done);
  // Reports that all the work is done.
  void show_done() { reporter_.progress_done(); }
  void end() { reporter_.progress_ended(); }
  // Puts the threshold out of reach, for a total that gives no figure: the
  // hot loops then never stop to redraw.
  void never_redraw() { threshold_ = INT64_MAX; }

  // The work done as far as the last redraw or set_counter.
  int64_t counter() const { return counter_; }
  void set_counter(int64_t counter) { counter_ = counter; }
  int64_t threshold() const { return threshold_; }
  int64_t step() const { return step_; }

 private:
  Reporter& reporter_;
  int64_t total_;
  int64_t step_;
  int64_t counter_ = 0;
  int64_t threshold_ = 1;
};

}  // namespace ruvo
