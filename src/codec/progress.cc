#include "codec/progress.h"

namespace ruvo {

Window open_progress_window(Session& session) {
  Window window = session.screen.open_window(20, 9, 37, 11, 14, 5);
  if (session.screen.color_display()) {
    session.screen.set_foreground(14);
    session.screen.set_background(5);
  }
  return window;
}

void show_progress_label(Session& session, std::string_view label) {
  session.screen.move_cursor(22, 10);
  session.screen.put_text(label);
  session.screen.present();
}

void show_progress(Session& session) {
  WorkingValues& work = session.work;
  // Without a positive size there is nothing to divide by: the percentage
  // is left as it stands and the work goes on.
  if (work.file_size > 0) {
    // A header size far below the data makes the figure grow past 100; it
    // is held to six digits so that it stays inside the window's frame.
    int64_t percent = work.progress_counter / work.file_size * 100 +
                      work.progress_counter % work.file_size * 100 / work.file_size;
    if (percent > 999999) percent = 999999;
    session.screen.move_cursor(30, 10);
    session.screen.put_formatted("%3ld%%", percent);
    session.screen.present();
  }
  work.progress_threshold += work.progress_step;
}

void show_progress_done(Session& session) {
  session.screen.move_cursor(31, 10);
  session.screen.put_text("100%");
  session.screen.present();
}

}  // namespace ruvo
