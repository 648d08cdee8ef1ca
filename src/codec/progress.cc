#include "codec/progress.h"

namespace ruvo {

namespace {

// The window's place and colours (yellow on magenta).
constexpr int WINDOW_LEFT = 20;
constexpr int WINDOW_TOP = 9;
constexpr int WINDOW_RIGHT = 37;
constexpr int WINDOW_BOTTOM = 11;
constexpr int TEXT_COLOUR = BOX_FOREGROUND;
constexpr int WINDOW_COLOUR = BOX_BACKGROUND;

constexpr int LINE_ROW = 10;
constexpr int LABEL_COLUMN = 22;
constexpr int FIGURE_COLUMN = 30;
constexpr int DONE_COLUMN = 31;
// A header size far below the data makes the figure grow past 100; it is
// held to six digits so that it stays inside the window's frame.
constexpr int64_t LARGEST_FIGURE = 999999;
constexpr int64_t REDRAWS = 90;

}  // namespace

Progress::Progress(Screen& screen, int64_t total)
    : screen_(screen), total_(total), step_(total / REDRAWS) {}

Window Progress::open_window() {
  Window window = screen_.open_window(WINDOW_LEFT, WINDOW_TOP, WINDOW_RIGHT, WINDOW_BOTTOM,
                                      TEXT_COLOUR, WINDOW_COLOUR);
  if (screen_.color_display()) {
    screen_.set_foreground(TEXT_COLOUR);
    screen_.set_background(WINDOW_COLOUR);
  }
  return window;
}

void Progress::show_label(std::string_view label) {
  screen_.move_cursor(LABEL_COLUMN, LINE_ROW);
  screen_.put_text(label);
  screen_.present();
}

int64_t Progress::redraw(int64_t done) {
  counter_ = done;
  if (total_ > 0) {
    int64_t percent = done / total_ * 100 + done % total_ * 100 / total_;
    if (percent > LARGEST_FIGURE) percent = LARGEST_FIGURE;
    screen_.move_cursor(FIGURE_COLUMN, LINE_ROW);
    screen_.put_formatted("%3ld%%", percent);
    screen_.present();
  }
  threshold_ += step_;
  return threshold_;
}

void Progress::show_done() {
  screen_.move_cursor(DONE_COLUMN, LINE_ROW);
  screen_.put_text("100%");
  screen_.present();
}

}  // namespace ruvo
