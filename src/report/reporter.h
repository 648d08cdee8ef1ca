// What an operation tells while it runs, through the reporter it is given:
// its progress, a warning shown while the run goes on, and a question that
// decides whether it goes on. The operation never draws; the interactive
// program's reporter draws windows and boxes, a test's records the calls.
// The operations call it only to redraw, never once per byte.
#pragma once

#include <cstdint>
#include <string_view>

#include "report/result.h"

namespace ruvo {

// What a progress shows: the file that encode, decode, split and the
// recovery writer work through, or combine's search and join of parts.
enum class Activity { file, combine };

class Reporter {
 public:
  virtual ~Reporter() = default;

  // A progress begins; every begun progress ends with progress_ended.
  virtual void progress_begun(Activity activity) = 0;
  // The progress's line: its words, then the name of the file or set it is
  // about (empty for none), which the reporter fits to its room.
  virtual void progress_line(std::string_view words, std::string_view name = {}) = 0;
  // The work done so far as a percentage (it may pass 100 when a header
  // gave a size below the data).
  virtual void progress_figure(int64_t percent) = 0;
  // All the work is done.
  virtual void progress_done() = 0;
  virtual void progress_ended() = 0;

  // A message shown while the run goes on; it is not part of the result.
  virtual void warning(const Message& message) = 0;
  // A question answered yes (true) or no.
  virtual bool ask(const Message& question) = 0;
};

// A reporter for work nobody watches (a check made on the side): it shows
// nothing and answers no.
class SilentReporter final : public Reporter {
 public:
  void progress_begun(Activity) override {}
  void progress_line(std::string_view, std::string_view) override {}
  void progress_figure(int64_t) override {}
  void progress_done() override {}
  void progress_ended() override {}
  void warning(const Message&) override {}
  bool ask(const Message&) override { return false; }
};

}  // namespace ruvo
