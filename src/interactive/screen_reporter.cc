/*
 * Draws progress and messages on the character screen. Each progress begun pushes a window onto a
 * stack and each end pops the newest, so nested progresses must end in the reverse order of their
 * beginning. The newest entry's activity tells the line drawing which layout to use, while the
 * figures go to the same cells whatever window is on top. Warnings, questions and the boxes of an
 * outcome share one table of widths and leave the stack alone.
 */
#include "interactive/screen_reporter.h"

#include <string>

#include "text/fit.h"

namespace ruvo {

namespace {

// A file's progress window and where its line goes.
constexpr int FILE_LEFT = 20;
constexpr int FILE_TOP = 9;
constexpr int FILE_RIGHT = 37;
constexpr int FILE_BOTTOM = 11;
constexpr int LINE_ROW = 10;
constexpr int LABEL_COLUMN = 22;
constexpr int FIGURE_COLUMN = 30;
// A figure below 1000 fills four cells, columns 30 to 33; the closing "100%" fills 31 to 34.
constexpr int DONE_COLUMN = 31;

// Combine's window. Its line is held to the window's inside, so that a long
// name cannot run over the frame onto cells that closing the window would
// not give back.
constexpr int COMBINE_LEFT = 17;
constexpr int COMBINE_TOP = 9;
constexpr int COMBINE_RIGHT = 57;
constexpr int COMBINE_BOTTOM = 11;
constexpr int COMBINE_LABEL_COLUMN = 19;
// Columns 19 to 56 make 38 cells; column 57 holds the frame.
constexpr size_t COMBINE_LABEL_ROOM = 56 - COMBINE_LABEL_COLUMN + 1;

}  // namespace

int box_width(MessageKind kind) {
  switch (kind) {
    case MessageKind::result:
      return 40;
    case MessageKind::detail:
      return 50;
    case MessageKind::question:
      return 55;
    case MessageKind::old_version:
      return 60;
    case MessageKind::caution:
      return 62;
    // A heading gets the 0 below; with no default label, a compiler can warn of a kind left out.
    case MessageKind::heading:
      break;
  }
  return 0;
}

void show_boxes(Screen& screen, const Outcome& outcome) {
  for (const Message& m : outcome.messages) {
    screen.message_box(m.line1, m.line2, box_width(m.kind), Prompt::press_any_key);
  }
}

void ScreenReporter::progress_begun(Activity activity) {
  Window window = activity == Activity::combine
                      ? screen_.open_window(COMBINE_LEFT, COMBINE_TOP, COMBINE_RIGHT,
                                            COMBINE_BOTTOM, BOX_FOREGROUND, BOX_BACKGROUND)
                      : screen_.open_window(FILE_LEFT, FILE_TOP, FILE_RIGHT, FILE_BOTTOM,
                                            BOX_FOREGROUND, BOX_BACKGROUND);
  if (screen_.color_display()) {
    screen_.set_foreground(BOX_FOREGROUND);
    screen_.set_background(BOX_BACKGROUND);
  }
  windows_.emplace_back(activity, std::move(window));
}

void ScreenReporter::progress_line(std::string_view words, std::string_view name) {
  if (!windows_.empty() && windows_.back().first == Activity::combine) {
    std::string label(words);
    // Words of 10 bytes leave 28 cells for the name. They must not exceed 38, as the subtraction
    // is unsigned and would wrap.
    label += fit_middle(text_cells(name), COMBINE_LABEL_ROOM - words.size());
    label.resize(COMBINE_LABEL_ROOM, ' ');
    screen_.move_cursor(COMBINE_LABEL_COLUMN, LINE_ROW);
    screen_.put_text(label);
  } else {
    std::string label(words);
    label += name;
    screen_.move_cursor(LABEL_COLUMN, LINE_ROW);
    screen_.put_text(label);
  }
  screen_.present();
}

void ScreenReporter::progress_figure(int64_t percent) {
  screen_.move_cursor(FIGURE_COLUMN, LINE_ROW);
  screen_.put_formatted("%3ld%%", percent);
  screen_.present();
}

void ScreenReporter::progress_done() {
  screen_.move_cursor(DONE_COLUMN, LINE_ROW);
  screen_.put_text("100%");
  screen_.present();
}

void ScreenReporter::progress_ended() {
  if (windows_.empty()) return;
  // Closed while still on the stack, since popping first would destroy the window being handed
  // over.
  screen_.close_window(windows_.back().second);
  windows_.pop_back();
}

void ScreenReporter::warning(const Message& message) {
  screen_.message_box(message.line1, message.line2, box_width(message.kind), Prompt::press_any_key);
}

bool ScreenReporter::ask(const Message& question) {
  return screen_.ask_yes_no(question.line1, question.line2, box_width(question.kind));
}

}  // namespace ruvo
