#include "picker/picker.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "picker_fake.h"
#include "platform/keys.h"

namespace ruvo {
namespace {

using test::Call;
using test::PickerPlatform;

uint16_t letter(char c) { return keys::key_for_character(static_cast<uint8_t>(c)); }

// Cells of a snapshot, 1-based column and row.
uint8_t char_at(const TextBuffer& b, int column, int row) {
  return b[static_cast<size_t>(((row - 1) * 80 + column - 1) * 2)];
}
std::string list_line(const TextBuffer& b, int r) { return test::cell_text(b, 13, 5 + r, 31); }

// The row of the cursor bar in colour (light cyan on red or magenta), or -1.
int cursor_bar(const TextBuffer& b) {
  int found = -1;
  for (int r = 0; r < 10; ++r) {
    uint8_t a = test::cell_attribute(b, 13, 5 + r);
    if (a == 0x4B || a == 0x5B) {
      EXPECT_EQ(found, -1) << "two cursor bars";
      found = r;
    }
  }
  return found;
}

// The drive whose letter is highlighted in colour, or -1.
int highlighted_drive(const TextBuffer& b) {
  int found = -1;
  for (int n = 0; n < 6; ++n) {
    if (test::cell_attribute(b, 48, 4 + 2 * n) == 0x3E) found = n;
  }
  return found;
}

class Picker : public ::testing::Test {
 protected:
  void SetUp() override {
    // A dialog still running once the script is used up gets Esc.
    platform.fallback_key = keys::ESC;
    platform.on_read_key = [this] { screens.push_back(platform.cells()); };
  }

  // Runs the dialog on the keys, checks that it read them all and left the
  // DOS current drive and every current directory as they were.
  std::string run(PickMode mode, std::vector<uint16_t> keys) {
    for (uint16_t k : keys) platform.push_key(k);
    int drive = platform.current_drive();
    std::vector<std::string> directories;
    for (int n = 0; n < 10; ++n) directories.push_back(platform.drive(n).current_directory);
    std::string result = picker.pick_files("*.*", 10, 3, mode);
    EXPECT_EQ(platform.keys_left(), 0u) << "the dialog ended before its last key";
    EXPECT_EQ(platform.current_drive(), drive);
    for (int n = 0; n < 10; ++n) EXPECT_EQ(platform.drive(n).current_directory, directories[n]);
    return result;
  }

  // The screen when the dialog read its last key.
  const TextBuffer& last_screen() const { return screens.back(); }

  std::set<std::string> marked() const {
    std::set<std::string> out;
    for (int i = 0; i < list.file_count(); ++i) {
      if (list.entry(i).selected != 0) out.insert(list.entry(i).name);
    }
    return out;
  }

  PickerPlatform platform;
  Screen screen{platform};
  DirectoryList list;
  FilePicker picker{platform, screen, list};
  std::vector<TextBuffer> screens;
};

std::string numbered(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "F%02d.TXT", i);
  return name;
}

TEST_F(Picker, CursorAndPageMovement) {
  using namespace keys;
  struct Case {
    int count;
    std::vector<uint16_t> keys;
    int page;
    int cursor;  // -1: no cursor bar
  };
  const std::vector<Case> cases = {
      {0, {}, 0, -1},
      {0, {DOWN, END, PGDN, ENTER, UP}, 0, -1},
      {5, {}, 0, 0},
      {5, {DOWN, DOWN, DOWN, DOWN, DOWN, DOWN, DOWN}, 0, 4},
      {5, {DOWN, DOWN, UP}, 0, 1},
      {5, {UP}, 0, 0},
      {5, {DOWN, DOWN, PGDN}, 0, 0},
      {5, {END}, 0, 4},
      {5, {END, HOME}, 0, 0},
      {5, {DOWN, PGUP}, 0, 0},
      {10, {DOWN, DOWN, PGDN}, 0, 2},
      {10, {END}, 0, 9},
      {10, {DOWN, DOWN, DOWN, DOWN, DOWN, DOWN, DOWN, DOWN, DOWN, DOWN, DOWN, DOWN}, 0, 9},
      {25, {DOWN, DOWN, DOWN, DOWN, DOWN, DOWN, DOWN, DOWN, DOWN, DOWN, DOWN, DOWN}, 3, 9},
      {25, {PGDN}, 10, 0},
      {25, {DOWN, DOWN, PGDN, PGDN}, 15, 2},
      {25, {END}, 15, 9},
      {25, {END, UP, UP, UP, UP, UP, UP, UP, UP, UP, UP}, 14, 0},
      {25, {DOWN, DOWN, DOWN, PGDN, PGUP}, 0, 3},
      {25, {DOWN, DOWN, DOWN, PGDN, DOWN, PGUP, PGUP}, 0, 0},
      {25, {END, HOME}, 0, 0},
      {25, {KEYPAD_END}, 15, 9},
      {25, {KEYPAD_END, KEYPAD_HOME}, 0, 0},
      // Other keypad digits and other keys move nothing.
      {25, {KEYPAD_DOWN, KEYPAD_PGDN, F1, RIGHT, letter('x')}, 0, 0},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE("case " + std::to_string(i));
    PickerPlatform fake;
    fake.fallback_key = ESC;
    std::vector<TextBuffer> seen;
    fake.on_read_key = [&] { seen.push_back(fake.cells()); };
    // In the root, so that there is no "..".
    for (int n = 0; n < c.count; ++n) fake.add_file("C:/" + numbered(n), "x");
    for (uint16_t k : c.keys) fake.push_key(k);
    fake.push_key(ESC);
    Screen s(fake);
    DirectoryList l;
    FilePicker p(fake, s, l);
    EXPECT_EQ(p.pick_files("*.*", 10, 3, PickMode::one_file), "");
    EXPECT_EQ(fake.keys_left(), 0u);
    const TextBuffer& b = seen.back();
    EXPECT_EQ(cursor_bar(b), c.cursor);
    if (c.count == 0) {
      for (int r = 0; r < 10; ++r) EXPECT_EQ(list_line(b, r), std::string(31, ' '));
      continue;
    }
    EXPECT_EQ(list_line(b, 0).substr(0, 3), numbered(c.page).substr(0, 3));
    EXPECT_EQ(list_line(b, c.cursor).substr(0, 3), numbered(c.page + c.cursor).substr(0, 3));
  }
}

TEST_F(Picker, AMoveOnThePageRewritesTwoLinesAndANewPageAllTen) {
  for (int n = 0; n < 25; ++n) platform.add_file("C:/" + numbered(n), "x");
  // Whenever a key is read, the lines the last key rewrote are noted and
  // every list line is covered with '#' again.
  std::vector<std::set<int>> rewritten;
  bool first = true;
  platform.on_read_key = [&] {
    TextBuffer& b = platform.text_buffer();
    if (!first) {
      std::set<int> rows;
      for (int r = 0; r < 10; ++r) {
        if (char_at(b, 13, 5 + r) != '#') rows.insert(r);
      }
      rewritten.push_back(rows);
    }
    first = false;
    for (int r = 0; r < 10; ++r) {
      for (int c = 13; c < 44; ++c) b[static_cast<size_t>(((4 + r) * 80 + c - 1) * 2)] = '#';
    }
  };
  using namespace keys;
  run(PickMode::one_file,
      {DOWN, DOWN, DOWN, DOWN, DOWN, DOWN, DOWN, DOWN, DOWN, DOWN, F1, UP, PGDN, ESC});
  const std::set<int> all = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  const std::vector<std::set<int>> expected = {
      {0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 8}, {8, 9},
      all,  // the tenth Down turns the page by one
      {9},  // a key that moves nothing redraws the cursor line alone
      {8, 9}, all};
  EXPECT_EQ(rewritten, expected);
}

TEST_F(Picker, TypeAheadIsDropped) {
  for (int n = 0; n < 5; ++n) platform.add_file("C:/" + numbered(n), "x");
  platform.paced_keys = false;
  platform.push_keys({keys::DOWN, keys::DOWN, keys::DOWN});
  EXPECT_EQ(picker.pick_files("*.*", 10, 3, PickMode::one_file),
            "");  // the Esc that comes once the keys are gone
  EXPECT_EQ(platform.keys_left(), 0u);
  EXPECT_EQ(cursor_bar(last_screen()), 1);
}

TEST_F(Picker, LayoutAndColours) {
  struct Case {
    bool colour;
    uint8_t list, marked, bar, bar_marked, drive, current, free_opening, free_later, go, after;
  };
  const Case cases[] = {
      {true, 0x38, 0x1B, 0x4B, 0x5B, 0x1E, 0x3E, 0x5E, 0x5E, 0xDE, 0x0F},
      {false, 0x07, 0x70, 0x70, 0x70, 0x07, 0x70, 0x08, 0x07, 0x8E, 0x07},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.colour ? "colour" : "monochrome");
    PickerPlatform fake;
    fake.color = c.colour;
    std::vector<TextBuffer> seen;
    fake.on_read_key = [&] { seen.push_back(fake.cells()); };
    for (const char* name : {"C:/A.TXT", "C:/B.TXT", "C:/C.TXT"}) fake.add_file(name, "x");
    fake.push_keys({keys::ENTER, keys::UP, keys::ESC});
    Screen s(fake);
    s.set_color_display(c.colour);
    DirectoryList l;
    FilePicker p(fake, s, l);
    TextBuffer before = fake.cells();
    EXPECT_EQ(p.pick_files("*.*", 10, 3, PickMode::marked_files), "");
    ASSERT_EQ(seen.size(), 3u);

    // On opening: the window, the list box, the drives, the free space.
    const TextBuffer& open = seen[0];
    EXPECT_EQ(char_at(open, 10, 3), 0xD5);
    EXPECT_EQ(test::cell_attribute(open, 10, 3), 0x58);
    EXPECT_EQ(char_at(open, 52, 17), 0xBE);
    EXPECT_EQ(test::cell_text(open, 12, 4, 33), "\xDA" + std::string(31, '\xC4') + "\xBF");
    EXPECT_EQ(test::cell_text(open, 12, 14, 33), "\xB3" + std::string(31, ' ') + "\xB3");
    EXPECT_EQ(test::cell_text(open, 12, 15, 33), "\xC0" + std::string(31, '\xC4') + "\xD9");
    for (int column : {12, 28, 44}) {
      for (int row : {4, 9, 15}) EXPECT_EQ(test::cell_attribute(open, column, row), c.list);
    }
    EXPECT_EQ(list_line(open, 0), "A        TXT         1 15/05/91");
    EXPECT_EQ(test::cell_attribute(open, 13, 5), c.bar);
    EXPECT_EQ(test::cell_attribute(open, 13, 6), c.list);
    EXPECT_EQ(test::cell_attribute(open, 13, 8), c.list);  // a blank row
    EXPECT_EQ(test::cell_text(open, 47, 4, 3), " A ");
    EXPECT_EQ(test::cell_text(open, 47, 6, 3), " B ");
    EXPECT_EQ(test::cell_text(open, 47, 8, 3), " C ");
    EXPECT_EQ(char_at(open, 48, 10), ' ');  // D: does not exist
    EXPECT_EQ(test::cell_attribute(open, 48, 10), 0x58);
    for (int column = 47; column < 50; ++column) {
      EXPECT_EQ(test::cell_attribute(open, column, 4), c.drive);
      EXPECT_EQ(test::cell_attribute(open, column, 8), c.current);
    }
    EXPECT_EQ(test::cell_text(open, 12, 16, 26), "104857600 bytes free      ");
    EXPECT_EQ(test::cell_attribute(open, 12, 16), c.free_opening);
    EXPECT_EQ(test::cell_text(open, 40, 16, 9), "F10 to go");
    EXPECT_EQ(test::cell_attribute(open, 40, 16), c.go);
    EXPECT_EQ(fake.cursor_first, 0x20);  // the cursor is hidden

    // After Enter: A.TXT marked, the bar on B.TXT.
    EXPECT_EQ(test::cell_attribute(seen[1], 13, 5), c.marked);
    EXPECT_EQ(test::cell_attribute(seen[1], 13, 6), c.bar);
    EXPECT_EQ(test::cell_attribute(seen[1], 12, 16), c.free_later);
    EXPECT_EQ(test::cell_text(seen[1], 12, 16, 25), "104857600 bytes free     ");
    EXPECT_EQ(test::cell_text(seen[1], 40, 16, 9), "F10 to go");
    // After Up: the bar on the marked A.TXT.
    EXPECT_EQ(test::cell_attribute(seen[2], 13, 5), c.bar_marked);
    EXPECT_EQ(test::cell_attribute(seen[2], 13, 6), c.list);

    EXPECT_EQ(s.text_attribute(), c.after);
    EXPECT_EQ(fake.cells(), before);
  }
}

TEST_F(Picker, WindowFollowsItsCorner) {
  platform.add_file("C:/A.TXT", "x");
  platform.push_keys({keys::ESC});
  picker.pick_files("*.*", 2, 1, PickMode::one_file);
  const TextBuffer& b = last_screen();
  EXPECT_EQ(char_at(b, 2, 1), 0xD5);
  EXPECT_EQ(char_at(b, 44, 15), 0xBE);
  EXPECT_EQ(char_at(b, 4, 2), 0xDA);
  EXPECT_EQ(test::cell_text(b, 5, 3, 5), "A    ");
  EXPECT_EQ(test::cell_text(b, 28, 3, 8), "15/05/91");
  EXPECT_EQ(char_at(b, 36, 3), 0xB3);
  EXPECT_EQ(test::cell_text(b, 39, 6, 3), " C ");
  EXPECT_EQ(test::cell_text(b, 4, 14, 9), "104857600");
}

TEST_F(Picker, ALongSizeKeepsTheDateWholeAndTheBox) {
  platform.add_file("C:/BIG.DAT", "x");
  platform.reported_sizes["BIG.DAT"] = 123456789012LL;
  run(PickMode::one_file, {keys::ESC});
  EXPECT_EQ(list_line(last_screen(), 0), "BIG      DAT   117738M 15/05/91");
  EXPECT_EQ(char_at(last_screen(), 44, 5), 0xB3);
  EXPECT_EQ(test::cell_attribute(last_screen(), 44, 5), 0x38);
  EXPECT_EQ(list.entry(0).display_line, "BIG      DAT   117738M 15/05/91");
}

// The free-space line, columns 12 to 51, as cells and as attributes.
std::string free_line(const TextBuffer& b) { return test::cell_text(b, 12, 16, 40); }
std::vector<uint8_t> free_line_attributes(const TextBuffer& b) {
  std::vector<uint8_t> out;
  for (int column = 12; column < 52; ++column) out.push_back(test::cell_attribute(b, column, 16));
  return out;
}

TEST_F(Picker, TheFullNameOfAnEntryShownByItsAliasStandsOnTheFreeSpaceLine) {
  const std::string long_name = "begin_" + std::string(88, 'x') + "_end.txt";
  struct Case {
    std::string name;
    std::string columns;    // the name columns of its list line
    std::string full_line;  // the free-space line with the cursor on it; empty: as always
  };
  // In the order of the sorted list; in the root, so that there is no "..".
  const std::vector<Case> cases = {
      {"SHORT.TXT", "SHORT    TXT", ""},
      {"bad\xFF.txt", "bad_~1   txt", "badM-^?.txt"},
      {long_name, "begin_~1 txt", "begin_xxxxxxxxxxxx...xxxxxxxxxx_end.txt"},
      {"caf\xC3\xA9 au lait.txt",
       "caf\x82"
       "au~1 txt",
       "caf\x82 au lait.txt"},
      {"caf\xC3\xA9.txt", "caf\x82     txt", ""},
      {"esc\x1B[31mred.txt", "esc_[3~1 txt", "esc^[[31mred.txt"},
      {"longname_alpha1.txt", "longna~1 txt", "longname_alpha1.txt"},
      {"longname_alpha2.txt", "longna~2 txt", "longname_alpha2.txt"},
  };
  for (const Case& c : cases) platform.add_file("C:/" + c.name, "x");
  const int count = static_cast<int>(cases.size());
  std::vector<uint16_t> keys(static_cast<size_t>(count - 1), keys::DOWN);
  keys.insert(keys.end(), static_cast<size_t>(count - 1), keys::UP);
  keys.push_back(keys::END);
  keys.push_back(keys::ENTER);
  // The last entry is chosen by its host name.
  EXPECT_EQ(run(PickMode::one_file, keys), "C:/longname_alpha2.txt");
  ASSERT_EQ(screens.size(), 2u * static_cast<size_t>(count));

  const std::string free_text = "104857600 bytes free     ";
  const TextBuffer& start = screens[0];
  for (int i = 0; i < count; ++i) {
    const Case& c = cases[static_cast<size_t>(i)];
    SCOPED_TRACE(c.name);
    const TextBuffer& b = screens[static_cast<size_t>(i)];
    EXPECT_EQ(list_line(b, i).substr(0, 12), c.columns);
    EXPECT_EQ(cursor_bar(b), i);
    if (c.full_line.empty()) {
      if (i > 0) {
        EXPECT_EQ(free_line(b).substr(0, free_text.size()), free_text);
      }
      continue;
    }
    // The name, then blanks to the frame, all in the free-space colours.
    EXPECT_EQ(free_line(b), c.full_line + std::string(40 - c.full_line.size(), ' '));
    EXPECT_EQ(free_line_attributes(b), std::vector<uint8_t>(40, 0x5E));
    EXPECT_EQ(char_at(b, 52, 16), 0xB3);  // the frame
  }
  // Back on the first entry the line is exactly as before any name was
  // drawn over it, but for the one blank fewer that follows the opening.
  const TextBuffer& back = screens[static_cast<size_t>(2 * count - 2)];
  EXPECT_EQ(cursor_bar(back), 0);
  EXPECT_EQ(free_line(back), free_line(start));
  EXPECT_EQ(free_line_attributes(back), free_line_attributes(start));
  EXPECT_EQ(free_line(back).substr(0, free_text.size() + 1), free_text + " ");
}

TEST_F(Picker, InCombineModeTheFullNameLeavesF10ToGoAndMarksTheHostNames) {
  platform.add_file("C:/PARTS/holiday_pictures.001", "1");
  platform.add_file("C:/PARTS/holiday_pictures.002", "2");
  platform.add_file("C:/PARTS/holiday_pictures_from_the_summer_of_2024.003", "3");
  platform.drive(DRIVE_C).current_directory = "PARTS";
  using namespace keys;
  // "..", then the three parts.
  EXPECT_EQ(run(PickMode::marked_files, {DOWN, ENTER, ENTER, ENTER, F10}), "C:/PARTS/");
  EXPECT_EQ(marked(), (std::set<std::string>{"holiday_pictures.001", "holiday_pictures.002",
                                             "holiday_pictures_from_the_summer_of_2024.003"}));
  ASSERT_EQ(screens.size(), 5u);
  struct Shown {
    size_t screen;
    const char* columns;
    const char* name;  // in the 27 columns before a blank and "F10 to go"
  };
  // Aliases of different extensions need no different numbers.
  const Shown shown[] = {{1, "holida~1 001", "holiday_pictures.001"},
                         {2, "holida~1 002", "holiday_pictures.002"},
                         {3, "holida~1 003", "holiday_pict..._of_2024.003"}};
  for (const Shown& s : shown) {
    SCOPED_TRACE(s.name);
    const TextBuffer& b = screens[s.screen];
    EXPECT_EQ(list_line(b, static_cast<int>(s.screen)).substr(0, 12), s.columns);
    std::string name = s.name;
    EXPECT_EQ(test::cell_text(b, 12, 16, 37),
              name + std::string(28 - name.size(), ' ') + "F10 to go");
    EXPECT_EQ(test::cell_attribute(b, 40, 16), 0xDE);
  }
}

// C:/ROOT.TXT, C:/WORK/W.TXT, C:/WORK/SUB/S.TXT.
class PickerTree : public Picker {
 protected:
  void SetUp() override {
    Picker::SetUp();
    platform.add_file("C:/ROOT.TXT", "r");
    platform.add_file("C:/WORK/W.TXT", "w");
    platform.add_file("C:/WORK/SUB/S.TXT", "s");
  }
};

TEST_F(PickerTree, ChoosingAFileThroughDirectories) {
  using namespace keys;
  struct Case {
    const char* start;
    std::vector<uint16_t> keys;
    const char* picked;
  };
  // Sorted: the root holds ROOT.TXT and WORK; WORK holds "..", SUB and
  // W.TXT; SUB holds ".." and S.TXT.
  const Case cases[] = {
      {"", {ENTER}, "C:/ROOT.TXT"},
      {"", {DOWN, ENTER, DOWN, ENTER, DOWN, ENTER}, "C:/WORK/SUB/S.TXT"},
      {"WORK/SUB", {DOWN, ENTER}, "C:/WORK/SUB/S.TXT"},
      {"WORK/SUB", {ENTER, END, ENTER}, "C:/WORK/W.TXT"},  // up from C:/WORK/SUB
      {"WORK/SUB", {ENTER, ENTER, ENTER}, "C:/ROOT.TXT"},  // and on from C:/WORK/
      {"WORK", {ENTER, ENTER}, "C:/ROOT.TXT"},             // up from C:/WORK
      {"", {DOWN, ENTER, DOWN, ENTER, ENTER, ENTER, ENTER}, "C:/ROOT.TXT"},
      {"WORK", {DOWN, ENTER, ENTER, DOWN, ENTER, DOWN, ENTER}, "C:/WORK/SUB/S.TXT"},
      {"WORK", {F10}, ""},
      {"WORK", {DOWN, DOWN, ESC}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.start) + " " + c.picked);
    platform.drive(DRIVE_C).current_directory = c.start;
    EXPECT_EQ(run(PickMode::one_file, c.keys), c.picked);
    EXPECT_EQ(picker.picked_path(), c.picked);
  }
}

TEST_F(PickerTree, EnteringADirectoryShowsItsEntriesAlone) {
  platform.drive(DRIVE_C).current_directory = "WORK";
  run(PickMode::one_file, {keys::DOWN, keys::ENTER, keys::ESC});
  EXPECT_EQ(list_line(last_screen(), 0).substr(0, 12), "..          ");
  EXPECT_EQ(list_line(last_screen(), 1).substr(0, 12), "S        TXT");
  EXPECT_EQ(list_line(last_screen(), 2), std::string(31, ' '));
  EXPECT_EQ(test::cell_attribute(last_screen(), 13, 7), 0x38);
  EXPECT_EQ(cursor_bar(last_screen()), 0);
}

TEST_F(PickerTree, ADirectoryThatCannotBeListedShowsAnEmptyPage) {
  platform.drive(DRIVE_C).current_directory = "WORK";
  int reads = 0;
  platform.on_read_key = [&] {
    if (reads++ == 1) platform.find_error = error_access_denied;  // as SUB is entered
    screens.push_back(platform.cells());
  };
  EXPECT_EQ(run(PickMode::one_file, {keys::DOWN, keys::ENTER, keys::ENTER, keys::DOWN, keys::F10}),
            "");
  for (int r = 0; r < 10; ++r) EXPECT_EQ(list_line(last_screen(), r), std::string(31, ' '));
  EXPECT_EQ(cursor_bar(last_screen()), -1);
}

TEST_F(Picker, NoTextIsBuiltPastTheHostsPathLimit) {
  // A current directory so deep that a file of five characters still fits
  // beneath it, but neither a subdirectory's search pattern nor a long name.
  std::string deep;
  size_t length = PICKER_PATH_LIMIT - 3 - 6;  // "C:/" + deep + "/F.TXT" fills the limit
  while (deep.size() < length) {
    if (!deep.empty()) deep += '/';
    deep += std::string(std::min<size_t>(200, length - deep.size()), 'D');
  }
  ASSERT_EQ(deep.back(), 'D');
  platform.add_file("C:/" + deep + "/F.TXT", "f");
  platform.add_file("C:/" + deep + "/FFFFFFFFFF.TXT", "f");
  platform.add_directory("C:/" + deep + "/SUB");
  platform.drive(DRIVE_C).current_directory = deep;
  // Sorted: "..", F.TXT, FFFFFFFFFF.TXT, SUB. Enter on SUB and on the long
  // name does nothing; Enter on F.TXT chooses it.
  std::string picked = run(PickMode::one_file,
                           {keys::END, keys::ENTER, keys::UP, keys::ENTER, keys::UP, keys::ENTER});
  EXPECT_EQ(picked, "C:/" + deep + "/F.TXT");
  EXPECT_EQ(picked.size(), PICKER_PATH_LIMIT);
}

// C:/PARTS holds P1.TXT to P5.TXT and SUB with Q.TXT; sorted, ".." comes
// first and SUB last.
class PickerMarks : public Picker {
 protected:
  void SetUp() override {
    Picker::SetUp();
    for (int n = 1; n <= 5; ++n) platform.add_file("C:/PARTS/P" + std::to_string(n) + ".TXT", "p");
    platform.add_file("C:/PARTS/SUB/Q.TXT", "q");
    platform.add_file("A:/ON_A.TXT", "a");
    platform.drive(DRIVE_C).current_directory = "PARTS";
  }
};

TEST_F(PickerMarks, MarkingFiles) {
  using namespace keys;
  struct Case {
    const char* what;
    std::vector<uint16_t> keys;
    const char* picked;
    std::set<std::string> marked;
  };
  const Case cases[] = {
      {"three marked",
       {DOWN, ENTER, ENTER, DOWN, ENTER, F10},
       "C:/PARTS/",
       {"P1.TXT", "P2.TXT", "P4.TXT"}},
      {"marked and unmarked again",
       {DOWN, ENTER, ENTER, ENTER, UP, UP, UP, ENTER, ENTER, ENTER, F10},
       "",
       {}},
      {"nothing marked", {F10}, "", {}},
      {"Esc", {DOWN, ENTER, ESC}, "", {"P1.TXT"}},
      // On the last entry the bar stays, so Enter goes on flipping the same mark.
      {"the last entry", {END, ENTER, END, ENTER, ENTER, ENTER, F10}, "C:/PARTS/SUB/", {"Q.TXT"}},
      {"entering a directory", {DOWN, ENTER, END, ENTER, F10}, "", {}},
      {"entering ..", {DOWN, ENTER, HOME, ENTER, F10}, "", {}},
      {"marks in the directory entered",
       {DOWN, ENTER, END, ENTER, DOWN, ENTER, F10},
       "C:/PARTS/SUB/",
       {"Q.TXT"}},
      {"the same drive again", {DOWN, ENTER, letter('c'), F10}, "", {}},
      {"another drive", {DOWN, ENTER, letter('a'), F10}, "", {}},
      {"another drive, marks there", {DOWN, ENTER, letter('A'), ENTER, F10}, "A:/", {"ON_A.TXT"}},
      {"a missing drive", {DOWN, ENTER, letter('e'), F10}, "C:/PARTS/", {"P1.TXT"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(run(PickMode::marked_files, c.keys), c.picked);
    EXPECT_EQ(marked(), c.marked);
  }
}

TEST_F(PickerMarks, AFailedVerifyKeepsListAndMarks) {
  platform.drive(0).diskette_present = false;
  EXPECT_EQ(
      run(PickMode::marked_files, {keys::DOWN, keys::ENTER, letter('a'), keys::ENTER, keys::F10}),
      "C:/PARTS/");
  EXPECT_EQ(marked(), std::set<std::string>{"P1.TXT"});
  EXPECT_EQ(platform.disk_calls,
            (std::vector<std::string>{"verify A 1/1/1", "verify A 1/1/1", "verify A 1/1/1"}));
  // The box, over the dialog, with the letter of A: lit.
  ASSERT_EQ(screens.size(), 5u);
  const TextBuffer& box = screens[3];
  EXPECT_EQ(test::cell_text(box, 9, 4, 12), " Disk error!");
  EXPECT_EQ(test::cell_text(box, 20, 6, 13), "Press any key");
  EXPECT_EQ(test::cell_attribute(box, 49, 4), 0x3E);  // the box's shadow falls on the letter
  // Afterwards: C: lit again, the bar back on the first row, the same list.
  EXPECT_EQ(highlighted_drive(last_screen()), DRIVE_C);
  EXPECT_EQ(cursor_bar(last_screen()), 0);
  EXPECT_EQ(list_line(last_screen(), 1).substr(0, 12), "P1       TXT");
  EXPECT_EQ(test::cell_attribute(last_screen(), 13, 6), 0x1B);
}

TEST_F(Picker, OnlyTheThirdVerifyCounts) {
  platform.add_file("A:/ON_A.TXT", "a");
  platform.add_file("C:/ON_C.TXT", "c");
  struct Case {
    std::deque<int> statuses;
    std::vector<uint16_t> keys;
    const char* picked;
  };
  const Case cases[] = {
      {{0x80, 0x80, 0}, {letter('a'), keys::ENTER}, "A:/ON_A.TXT"},
      {{0, 0, 0x80}, {letter('a'), keys::ENTER, keys::ENTER}, "C:/ON_C.TXT"},
      {{0x80, 0x80, 0x80}, {letter('b'), keys::ENTER, keys::ENTER}, "C:/ON_C.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.picked);
    platform.disk_calls.clear();
    platform.disk_statuses = c.statuses;
    EXPECT_EQ(run(PickMode::one_file, c.keys), c.picked);
    EXPECT_EQ(platform.disk_calls.size(), 3u);
  }
}

TEST_F(Picker, ChangingDrive) {
  platform.add_file("C:/ON_C.TXT", "c");
  platform.add_file("A:/DATA/X.TXT", "x");
  platform.drive(0).current_directory = "DATA";
  platform.drive(0).free_bytes = 1457664;
  platform.drive(3).exists = true;
  platform.drive(3).free_bytes = 7;
  platform.add_file("D:/ON_D.TXT", "d");
  platform.drive(6).exists = true;
  platform.add_file("G:/ON_G.TXT", "g");
  struct Case {
    char letter;
    const char* picked;
    int lit;  // the drive lit while the new list is shown
    const char* free;
    size_t verifies;
  };
  const Case cases[] = {
      {'a', "A:/DATA/X.TXT", 0, "1457664 bytes free     ", 3},
      {'A', "A:/DATA/X.TXT", 0, "1457664 bytes free     ", 3},
      {'d', "D:/ON_D.TXT", 3, "7 bytes free     ", 0},
      // G: is listed, though the column has no place for it.
      {'G', "G:/ON_G.TXT", -1, "1457664 bytes free     ", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.letter);
    platform.disk_calls.clear();
    screens.clear();
    EXPECT_EQ(run(PickMode::one_file, {letter(c.letter), keys::END, keys::ENTER}), c.picked);
    EXPECT_EQ(highlighted_drive(last_screen()), c.lit);
    EXPECT_EQ(test::cell_text(last_screen(), 12, 16, static_cast<int>(std::string(c.free).size())),
              c.free);
    EXPECT_EQ(platform.disk_calls.size(), c.verifies);
    EXPECT_EQ(test::cell_text(last_screen(), 47, 10, 3), " D ");
  }
}

TEST_F(Picker, AMissingDriveChangesOnlyTheDriveColumn) {
  platform.add_file("C:/A.TXT", "a");
  platform.add_file("C:/B.TXT", "b");
  EXPECT_EQ(run(PickMode::one_file, {keys::DOWN, letter('e'), keys::ENTER}), "C:/B.TXT");
  EXPECT_EQ(highlighted_drive(last_screen()), -1);
  EXPECT_EQ(cursor_bar(last_screen()), 1);
  EXPECT_TRUE(platform.disk_calls.empty());
}

TEST_F(PickerTree, AListingFailureFallsBackToTheStartingDrive) {
  platform.add_file("A:/ON_A.TXT", "a");
  platform.drive(DRIVE_C).current_directory = "WORK";
  int criticals = 0;
  platform.set_critical_error_handler([&](uint16_t) { ++criticals; });
  int reads = 0;
  platform.on_read_key = [&] {
    // Listing A: raises a critical error.
    if (reads++ == 2) platform.fail_call(Call::find, platform.call_count(Call::find) + 1, true);
    screens.push_back(platform.cells());
  };
  // Into SUB, then A: fails: the list is C:'s current directory again, WORK.
  EXPECT_EQ(run(PickMode::one_file,
                {keys::DOWN, keys::ENTER, letter('a'), keys::ENTER, keys::END, keys::ENTER}),
            "C:/WORK/W.TXT");
  EXPECT_EQ(criticals, 1);
  ASSERT_FALSE(platform.echoed.empty());
  EXPECT_EQ(platform.echoed.back().first, " Disk error!");
  EXPECT_EQ(platform.disk_calls.size(), 3u);
  EXPECT_EQ(highlighted_drive(last_screen()), DRIVE_C);
}

}  // namespace
}  // namespace ruvo
