#include "picker/picker.h"

#include <algorithm>
#include <climits>

#include "codec/names.h"
#include "platform/keys.h"
#include "text/fit.h"
#include "text/format.h"

namespace ruvo {

#ifdef PATH_MAX
const size_t PICKER_PATH_LIMIT = PATH_MAX - 1;
#else
const size_t PICKER_PATH_LIMIT = 4095;
#endif

namespace {

constexpr int PAGE_ROWS = 10;

// The single-line box of code page 437 around the list.
constexpr char BOX_TOP_LEFT = '\xDA';
constexpr char BOX_TOP_RIGHT = '\xBF';
constexpr char BOX_BOTTOM_LEFT = '\xC0';
constexpr char BOX_BOTTOM_RIGHT = '\xD9';
constexpr char BOX_HORIZONTAL = '\xC4';
constexpr char BOX_VERTICAL = '\xB3';

using namespace colour;
constexpr int BLINKING_YELLOW = 142;

}  // namespace

FilePicker::FilePicker(Platform& platform, Screen& screen, DirectoryList& list)
    : screen_(screen), platform_(platform), list_(list) {}

// ---- Colours and drawing.

void FilePicker::set_colours(int foreground, int background) {
  screen_.set_foreground(foreground);
  screen_.set_background(background);
}

void FilePicker::list_colours() {
  if (screen_.color_display())
    set_colours(DARK_GREY, CYAN);
  else
    set_colours(LIGHT_GREY, BLACK);
}

void FilePicker::entry_colours(const FileEntry& entry) {
  if (entry.selected == 0)
    list_colours();
  else if (screen_.color_display())
    set_colours(LIGHT_CYAN, BLUE);
  else
    set_colours(BLACK, LIGHT_GREY);
}

void FilePicker::cursor_colours(const FileEntry& entry) {
  if (!screen_.color_display())
    set_colours(BLACK, LIGHT_GREY);
  else
    set_colours(LIGHT_CYAN, entry.selected == 0 ? RED : MAGENTA);
}

void FilePicker::write_line(int row, const FileEntry& entry) {
  screen_.move_cursor(x_ + 3, y_ + 2 + row);
  // A line widened by a long size would run over the right edge of the box;
  // the box keeps its frame and the line shows its first 31 columns.
  screen_.put_text(std::string_view(entry.display_line).substr(0, DISPLAY_LINE_WIDTH));
}

void FilePicker::draw_list_box() {
  list_colours();
  std::string edge(DISPLAY_LINE_WIDTH, BOX_HORIZONTAL);
  screen_.move_cursor(x_ + 2, y_ + 1);
  screen_.put_text(BOX_TOP_LEFT + edge + BOX_TOP_RIGHT);
  std::string side = BOX_VERTICAL + std::string(DISPLAY_LINE_WIDTH, ' ') + BOX_VERTICAL;
  for (int row = 0; row < PAGE_ROWS; ++row) {
    screen_.move_cursor(x_ + 2, y_ + 2 + row);
    screen_.put_text(side);
  }
  screen_.move_cursor(x_ + 2, y_ + 2 + PAGE_ROWS);
  screen_.put_text(BOX_BOTTOM_LEFT + edge + BOX_BOTTOM_RIGHT);
}

void FilePicker::blank_list_lines() {
  list_colours();
  std::string blanks(DISPLAY_LINE_WIDTH, ' ');
  for (int row = 0; row < PAGE_ROWS; ++row) {
    screen_.move_cursor(x_ + 3, y_ + 2 + row);
    screen_.put_text(blanks);
  }
}

void FilePicker::draw_page(int cursor_row, int page_start, bool full_redraw) {
  bool colour = screen_.color_display();
  if (colour) set_colours(DARK_GREY, CYAN);
  int count = list_.file_count();
  if (count == 0) return;
  auto valid = [count](int index) { return index >= 0 && index < count; };
  if (page_start != last_full_page_start_ || full_redraw) {
    for (int row = 0; row < PAGE_ROWS; ++row) {
      if (!valid(page_start + row)) continue;
      const FileEntry& entry = list_.entry(page_start + row);
      entry_colours(entry);
      write_line(row, entry);
    }
    last_full_page_start_ = page_start;
  } else if (valid(page_start + last_cursor_row_)) {
    // The same page as before: only the line that held the cursor bar is
    // written again, to take the bar away.
    const FileEntry& entry = list_.entry(page_start + last_cursor_row_);
    entry_colours(entry);
    write_line(last_cursor_row_, entry);
  }
  if (valid(page_start + cursor_row)) {
    const FileEntry& entry = list_.entry(page_start + cursor_row);
    cursor_colours(entry);
    write_line(cursor_row, entry);
  }
  last_cursor_row_ = cursor_row;
  if (!colour) set_colours(LIGHT_GREY, BLACK);
}

void FilePicker::draw_drives(int current) {
  bool colour = screen_.color_display();
  auto letter_colours = [&] {
    if (colour)
      set_colours(YELLOW, BLUE);
    else
      set_colours(LIGHT_GREY, BLACK);
  };
  if (colour) letter_colours();
  for (int drive = 0; drive < 6; ++drive) {
    if (drive_table_[static_cast<size_t>(drive)] == 0) continue;
    screen_.move_cursor(x_ + 37, y_ + 1 + 2 * drive);
    if (drive != current)
      letter_colours();
    else if (colour)
      set_colours(YELLOW, CYAN);
    else
      set_colours(BLACK, LIGHT_GREY);
    screen_.put_text(std::string{' ', static_cast<char>('A' + drive), ' '});
    letter_colours();
  }
}

void FilePicker::draw_free_space(int trailing_blanks) {
  if (screen_.color_display())
    set_colours(YELLOW, MAGENTA);
  else
    set_colours(opening_ ? DARK_GREY : LIGHT_GREY, BLACK);
  // The line has the columns up to the window's frame, or up to "F10 to go",
  // which must stay.
  size_t room = mode_ == PickMode::marked_files ? 28 : 40;
  int row = y_ + 13;
  int index = page_start_ + cursor_row_;
  if (index >= 0 && index < list_.file_count() && list_.entry(index).alias) {
    // The list shows this entry by its alias; here the user reads which
    // file it is, its control codes made visible, cut in the middle when it
    // is long. The cells under it are kept, so that the line is exactly as
    // it was once the cursor leaves the entry.
    if (cells_under_name_.empty()) {
      for (size_t i = 0; i < room; ++i) {
        int column = x_ + 2 + static_cast<int>(i);
        cells_under_name_.emplace_back(screen_.char_at(column, row),
                                       screen_.attribute_at(column, row));
      }
    }
    std::string text = fit_middle(text_cells(visible_name(list_.entry(index).name)), room - 1);
    text.resize(room, ' ');
    screen_.move_cursor(x_ + 2, row);
    screen_.put_text(text);
    return;
  }
  for (size_t i = 0; i < cells_under_name_.size(); ++i) {
    screen_.put_cell(x_ + 2 + static_cast<int>(i), row, cells_under_name_[i].first,
                     cells_under_name_[i].second);
  }
  cells_under_name_.clear();
  // A drive whose free space cannot be read shows none.
  int64_t free_bytes = std::max<int64_t>(free_bytes_, 0);
  std::string text = format_text("%ld bytes free", {free_bytes});
  text.append(static_cast<size_t>(trailing_blanks), ' ');
  // The blanks are there to wipe out a longer number drawn before. Free
  // space in the terabytes makes the line long enough to reach the end of
  // its room.
  if (text.size() > room) text.resize(room);
  screen_.move_cursor(x_ + 2, row);
  screen_.put_text(text);
}

// ---- The keys.

void FilePicker::take_drive_state(int drive) {
  path_ = platform_.drive_root(drive) + platform_.current_directory(drive + 1);
  free_bytes_ = platform_.free_space(drive + 1);
}

void FilePicker::move_down() {
  int count = list_.file_count();
  ++cursor_row_;
  if (cursor_row_ > PAGE_ROWS - 1) {
    cursor_row_ = PAGE_ROWS - 1;
    page_start_ = std::max(std::min(page_start_ + 1, count - PAGE_ROWS), 0);
  }
  cursor_row_ = std::max(std::min(cursor_row_, count - 1), 0);
}

void FilePicker::enter_directory(const FileEntry& entry) {
  std::string path = path_;
  if (entry.name == "..") {
    if (!path.empty() && path.back() == '/') path.pop_back();
    size_t slash = path.rfind('/');
    // The root has nothing above it; its ".." (a host's root lists one)
    // lists the root again.
    if (slash == std::string::npos)
      path = path_;
    else
      path.erase(slash + 1);
  } else {
    if (path.empty() || path.back() != '/') path += '/';
    path += entry.name;
    path += '/';
  }
  std::string pattern = path + "*.*";
  // A directory whose search pattern would pass the host's limit on paths
  // could be neither listed nor opened from; it is not entered.
  if (pattern.size() > PICKER_PATH_LIMIT) return;
  path_ = std::move(path);
  // This releases the entry passed in, which is not looked at again.
  list_.read_directory(platform_, pattern, filter_);
  cursor_row_ = 0;
  page_start_ = 0;
  full_redraw_ = true;
  blank_list_lines();
  list_.sort_entries();
}

void FilePicker::choose_entry(FileEntry& entry) {
  std::string directory = path_;
  if (directory.empty() || directory.back() != '/') directory += '/';
  if (mode_ != PickMode::marked_files) {
    // A path beyond the host's limit could not be opened; the choice is
    // not taken.
    if (directory.size() + entry.name.size() > PICKER_PATH_LIMIT) return;
    picked_path_ = directory + entry.name;
    running_ = false;
    return;
  }
  picked_path_ = std::move(directory);
  entry.selected = entry.selected == 0 ? 1 : 0;
  move_down();
}

bool FilePicker::diskette_ready(int drive) {
  if (drive > 1) return true;
  // A diskette that was just put in may need a turn or two before it
  // answers, so only the third try counts.
  int status = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    status = platform_.bios_disk(DiskOp::verify, drive, 1, 1, 1, sector_buffer_.data());
  }
  return status == 0;
}

void FilePicker::change_drive(int drive) {
  current_drive_ = drive;
  // The letter lights up before its disk is read, which may take a while.
  draw_drives(current_drive_);
  if (drive_table_[static_cast<size_t>(drive)] == 0) {
    list_.sort_entries();
    return;
  }
  platform_.select_drive(drive);
  if (!diskette_ready(drive)) {
    // The list, its marks, the path and the free space stay those of the
    // drive listed before.
    screen_.message_box(" Disk error!", "  ", 40, Prompt::press_any_key);
    platform_.select_drive(starting_drive_);
    current_drive_ = starting_drive_;
  } else {
    int listed = list_.read_directory(platform_, "*.*", filter_);
    blank_list_lines();
    if (listed == -1) {
      screen_.message_box(" Disk error!", "  ", 40, Prompt::press_any_key);
      platform_.select_drive(starting_drive_);
      current_drive_ = starting_drive_;
      list_.read_directory(platform_, "*.*", filter_);
      take_drive_state(starting_drive_);
    } else {
      take_drive_state(drive);
    }
  }
  cursor_row_ = 0;
  page_start_ = 0;
  full_redraw_ = true;
  list_.sort_entries();
}

void FilePicker::act_on(uint16_t key) {
  int count = list_.file_count();
  switch (key) {
    case keys::UP:
      if (cursor_row_ > 0)
        --cursor_row_;
      else if (page_start_ > 0)
        --page_start_;
      return;
    case keys::DOWN:
      move_down();
      return;
    case keys::PGUP:
      page_start_ -= PAGE_ROWS;
      if (page_start_ < 0) {
        page_start_ = 0;
        cursor_row_ = 0;
      }
      return;
    case keys::PGDN:
      page_start_ = std::min(page_start_ + PAGE_ROWS, count - PAGE_ROWS);
      if (page_start_ < 0) {
        page_start_ = 0;
        cursor_row_ = 0;
      }
      return;
    case keys::HOME:
    case keys::KEYPAD_HOME:
      page_start_ = 0;
      cursor_row_ = 0;
      return;
    case keys::END:
    case keys::KEYPAD_END:
      page_start_ = std::max(count - PAGE_ROWS, 0);
      cursor_row_ = std::max(std::min(PAGE_ROWS - 1, count - 1), 0);
      return;
    case keys::ENTER: {
      int index = page_start_ + cursor_row_;
      if (index < 0 || index >= count) return;
      FileEntry& entry = list_.entry(index);
      if (entry.is_directory())
        enter_directory(entry);
      else
        choose_entry(entry);
      return;
    }
    case keys::ESC:
      picked_path_.clear();
      running_ = false;
      return;
    case keys::F10: {
      running_ = false;
      bool marked = false;
      for (int i = 0; i < count && !marked; ++i) marked = list_.entry(i).selected != 0;
      if (!marked) picked_path_.clear();
      return;
    }
    default:
      break;
  }
  char c = static_cast<char>(keys::character(key));
  if (c >= 'a' && c <= 'g')
    change_drive(c - 'a');
  else if (c >= 'A' && c <= 'G')
    change_drive(c - 'A');
}

// ---- The dialog.

const std::string& FilePicker::pick_files(std::string_view filter, int x, int y, PickMode mode) {
  filter_ = std::string(filter);
  x_ = x;
  y_ = y;
  mode_ = mode;
  bool colour = screen_.color_display();

  Window window = screen_.open_window(x, y, x + 42, y + 14, DARK_GREY, MAGENTA);
  starting_drive_ = platform_.current_drive();
  path_ = platform_.drive_root(starting_drive_) + platform_.current_directory(0);
  // A directory that cannot be read shows as an empty list, with no message.
  list_.read_directory(platform_, "*.*", filter_);
  free_bytes_ = platform_.free_space(0);
  picked_path_.clear();
  cursor_row_ = 0;
  page_start_ = 0;
  full_redraw_ = false;
  cells_under_name_.clear();
  screen_.set_cursor_shape(0);

  draw_list_box();
  list_.sort_entries();
  draw_page(cursor_row_, page_start_, true);
  drive_table_ = probe_drives(platform_);
  current_drive_ = platform_.current_drive();
  draw_drives(current_drive_);
  opening_ = true;
  draw_free_space(6);
  opening_ = false;
  if (mode_ == PickMode::marked_files) {
    set_colours(BLINKING_YELLOW, colour ? MAGENTA : BLACK);
    screen_.move_cursor(x + 30, y + 13);
    screen_.put_text("F10 to go");
  }

  running_ = true;
  while (running_) {
    // Reading a key waits for one; the host shows the screen while it waits
    // instead of spinning on the keyboard status.
    uint16_t key = platform_.read_key();
    act_on(key);
    draw_page(cursor_row_, page_start_, full_redraw_);
    draw_drives(current_drive_);
    draw_free_space(5);
    full_redraw_ = false;
    // Keys pressed while the screen was redrawn are dropped, so a held key
    // never runs ahead of what the user sees.
    while (platform_.key_ready()) platform_.read_key();
  }

  if (colour)
    set_colours(WHITE, BLACK);
  else
    set_colours(LIGHT_GREY, BLACK);
  screen_.close_window(window);
  platform_.select_drive(starting_drive_);
  return picked_path_;
}

}  // namespace ruvo
