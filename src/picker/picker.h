// The file picker: the dialog in which the user chooses one file (for
// encode, decode and split) or marks files in one directory (for combine),
// moving through directories and drives.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "picker/directory.h"
#include "platform/platform.h"
#include "screen/screen.h"

namespace ruvo {

// The longest path the picker builds, the terminator not counted. Nothing
// longer could be opened or listed, so the picker refuses to build it.
extern const size_t PICKER_PATH_LIMIT;

// What the picker is for: one file to encode, decode or split, or the files
// to combine.
enum class PickMode { one_file, marked_files };

class FilePicker {
 public:
  // Both live for the whole run; so does the picker, since what it
  // remembers between calls (picked_path, the last page drawn) belongs to
  // the run, not to one call.
  FilePicker(Platform& platform, Screen& screen, DirectoryList& list);

  // Opens the dialog with its window's top-left corner at column x, row y.
  // one_file chooses one file and returns its full path; marked_files lets
  // the user mark files and returns their directory with a trailing '/',
  // the marks staying in the list. The empty text means the user gave up. The DOS
  // current drive and directory are as they were when it returns. The
  // result stays valid until the next call. While the cursor bar stands on
  // an entry that the list shows by its alias, the free-space line shows
  // the entry's full name; what is returned is always built from the
  // host's names.
  const std::string& pick_files(std::string_view filter, int x, int y, PickMode mode);

  const std::string& picked_path() const { return picked_path_; }

 private:
  void set_colours(int foreground, int background);
  void list_colours();
  void entry_colours(const FileEntry& entry);
  void cursor_colours(const FileEntry& entry);
  void write_line(int row, const FileEntry& entry);
  void draw_list_box();
  void blank_list_lines();
  void draw_page(int cursor_row, int page_start, bool full_redraw);
  void draw_drives(int current);
  void draw_free_space(int trailing_blanks);
  void take_drive_state(int drive);
  void move_down();
  void enter_directory(const FileEntry& entry);
  void choose_entry(FileEntry& entry);
  void change_drive(int drive);
  bool diskette_ready(int drive);
  void act_on(uint16_t key);

  Screen& screen_;
  Platform& platform_;
  DirectoryList& list_;

  // What lasts from one call to the next.
  std::string picked_path_;
  int last_full_page_start_ = -1;
  int last_cursor_row_ = 0;

  // The state of one call.
  std::string filter_;
  int x_ = 10;
  int y_ = 3;
  PickMode mode_ = PickMode::one_file;
  std::string path_;
  int page_start_ = 0;
  int cursor_row_ = 0;
  int starting_drive_ = DRIVE_C;
  int current_drive_ = DRIVE_C;
  DriveTable drive_table_{};
  int64_t free_bytes_ = 0;
  bool full_redraw_ = false;
  bool running_ = false;
  bool opening_ = false;
  // The cells of the free-space line (character, attribute) from before a
  // full name was drawn over it; empty while no name is shown there.
  std::vector<std::pair<uint8_t, uint8_t>> cells_under_name_;
  std::array<uint8_t, 512> sector_buffer_{};
};

}  // namespace ruvo
