// The interactive program's reporter: the progress windows of a file and
// of combine, the message boxes of warnings and results, and the yes-or-no
// box, each where the program has always drawn it.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "report/reporter.h"
#include "screen/screen.h"

namespace ruvo {

// The width of the box a message of this kind is shown in.
int box_width(MessageKind kind);

// Shows each message of an outcome in its box, in order, each waiting for a
// key.
void show_boxes(Screen& screen, const Outcome& outcome);

class ScreenReporter : public Reporter {
 public:
  explicit ScreenReporter(Screen& screen) : screen_(screen) {}

  // A file's window at columns 20 to 37, rows 9 to 11, or combine's at 17
  // to 57, yellow on magenta; on a colour display the text colour is set to
  // match. A progress begun inside another (a decode of what combine
  // joined) has a window over the other's.
  void progress_begun(Activity activity) override;
  // A file's line at column 22, row 10; combine's at column 19, its name
  // cut in the middle to the room the words leave inside the frame, and
  // filled with blanks over what a longer line left.
  void progress_line(std::string_view words, std::string_view name) override;
  // The figure at column 30, row 10, and "100%" at column 31.
  void progress_figure(int64_t percent) override;
  void progress_done() override;
  void progress_ended() override;

  void warning(const Message& message) override;
  bool ask(const Message& question) override;

  Screen& screen() { return screen_; }

 private:
  Screen& screen_;
  // The windows of the progresses begun and not yet ended, the newest last.
  std::vector<std::pair<Activity, Window>> windows_;
};

}  // namespace ruvo
