#include "shell/menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/crc32.h"
#include "decode_run.h"
#include "partfile/part_format.h"
#include "picker_fake.h"
#include "platform/keys.h"
#include "shell/shell.h"

namespace ruvo {
namespace {

using namespace keys;

uint16_t key(char c) { return key_for_character(static_cast<uint8_t>(c)); }

// Keys arrive one at a time, as typed by someone watching the screen, and
// the screen is recorded at every key read. Once the script is used up the
// keys alternate Q and Enter, which leave the menu from wherever it is, so
// that a test that goes wrong still ends.
class MenuPlatform : public test::PickerPlatform {
 public:
  uint16_t read_key() override {
    shots.push_back(cells());
    cursor_hidden.push_back((cursor_first & 0x20) != 0);
    if (keys_left() == 0) fallback_key = ++fallback_reads % 2 == 1 ? key('q') : ENTER;
    return PickerPlatform::read_key();
  }
  std::vector<TextBuffer> shots;
  std::vector<bool> cursor_hidden;
  int fallback_reads = 0;
};

// The item the bar shows highlighted: -1 for none, -2 for more than one or
// a bar that is not drawn as it should be.
int highlighted(const TextBuffer& cells) {
  int found = -1;
  for (int i = 0; i < 6; ++i) {
    const MenuLabel& label = MENU_LABELS[static_cast<size_t>(i)];
    int length = static_cast<int>(std::string(label.text).size());
    if (test::cell_text(cells, label.column, MENU_ROW, length) != label.text) return -2;
    if (test::cell_attribute(cells, label.column, MENU_ROW) == 0x5E) found = found == -1 ? i : -2;
  }
  bool b_shown = test::cell_text(cells, 34, MENU_ROW, 1) == "B";
  if (b_shown != (found == MENU_SPLIT && test::cell_attribute(cells, 34, MENU_ROW) == 0x5E))
    return -2;
  return b_shown ? MENU_SPLITB : found;
}

struct Menu {
  MenuPlatform platform;
  Shell shell{platform};

  // Runs the program without arguments on the keys, then Q and Enter.
  int run(const std::vector<uint16_t>& keys) {
    for (uint16_t k : keys) platform.push_key(k);
    platform.push_keys({key('q'), ENTER});
    int status = shell.run({});
    EXPECT_EQ(platform.fallback_reads, 0) << "the script did not end the menu";
    return status;
  }
  // What the bar showed when key n (from 0) of the script was read.
  int highlight_at(size_t n) const { return highlighted(platform.shots.at(n)); }
};

TEST(Menu, KeysMoveTheHighlight) {
  struct Case {
    const char* name;
    std::vector<uint16_t> keys;
    std::vector<int> after;  // the highlight after each key
  };
  const Case cases[] = {
      {"Right six times comes back",
       {RIGHT, RIGHT, RIGHT, RIGHT, RIGHT, RIGHT},
       {1, 2, 3, 4, 5, 0}},
      {"Left from ENCODE", {LEFT, LEFT}, {5, 4}},
      {"B, then Left", {key('b'), LEFT}, {6, 5}},
      {"B, then Right", {key('B'), RIGHT}, {6, 0}},
      {"letters",
       {key('d'), key('S'), key('c'), key('H'), key('q'), key('e'), key('s'), key('D'), key('C'),
        key('h'), key('Q'), key('E')},
       {1, 2, 3, 4, 5, 0, 2, 1, 3, 4, 5, 0}},
      // Alt+E, Ctrl+E and an E with another scan code are not E.
      {"keys that do nothing",
       {key('d'), ESC, F1, F10, 0x1200, 0x1205, 0x0045, DOWN, UP, KEYPAD_LEFT},
       {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Menu menu;
    EXPECT_EQ(menu.run(c.keys), 0);
    EXPECT_EQ(menu.highlight_at(0), MENU_ENCODE);
    for (size_t i = 0; i < c.after.size(); ++i) {
      EXPECT_EQ(menu.highlight_at(i + 1), c.after[i]) << "after key " << i + 1;
    }
  }
}

TEST(Menu, BarLayoutAndColours) {
  struct Case {
    bool colour;
    uint8_t normal, highlight, interior;
  };
  for (const Case& c : {Case{true, 0x1E, 0x5E, 0x71}, Case{false, 0x07, 0x70, 0x58}}) {
    SCOPED_TRACE(c.colour ? "colour" : "monochrome");
    Menu menu;
    menu.platform.color = c.colour;
    menu.run({key('b')});
    const TextBuffer& bar = menu.platform.shots.at(0);
    EXPECT_EQ(test::cell_text(bar, 11, MENU_ROW, 47),
              "ENCODE   DECODE   SPLIT   COMBINE   HELP   QUIT");
    // h: the highlight, n: a label, .: the window's interior.
    const std::string colours = "hhhhhh...nnnnnn...nnnnn...nnnnnnn...nnnn...nnnn";
    for (int column = 11; column <= 57; ++column) {
      if (column == 34) continue;  // the blank that takes SPLITB's B away
      char kind = colours[static_cast<size_t>(column - 11)];
      uint8_t expected = kind == 'h' ? c.highlight : kind == 'n' ? c.normal : c.interior;
      EXPECT_EQ(test::cell_attribute(bar, column, MENU_ROW), expected) << "column " << column;
    }
    const TextBuffer& splitb = menu.platform.shots.at(1);
    EXPECT_EQ(test::cell_text(splitb, 29, MENU_ROW, 6), "SPLITB");
    for (int column = 29; column < 35; ++column) {
      EXPECT_EQ(test::cell_attribute(splitb, column, MENU_ROW), c.highlight) << "column " << column;
    }
    // The cursor is hidden from the first key on.
    EXPECT_TRUE(menu.platform.cursor_hidden.at(0));
  }
}

// Items that come back to the bar without running an operation keep their
// highlight.
TEST(Menu, ItemsThatRunNothingKeepTheHighlight) {
  struct Case {
    const char* name;
    std::vector<uint16_t> keys;
    // While the key before the last was read: text expected at a place.
    int column, row;
    const char* shown;
    int highlight;
  };
  const Case cases[] = {
      {"an empty pick", {key('d'), ENTER, ESC}, 10, 3, "\xD5", MENU_DECODE},
      {"an empty pick for SPLITB", {key('b'), ENTER, ESC}, 10, 3, "\xD5", MENU_SPLITB},
      {"an empty pick in combine mode", {key('c'), ENTER, F10}, 40, 16, "F10 to go", MENU_COMBINE},
      {"help", {key('h'), ENTER, key('x')}, 10, 4, "         Short H E L P", MENU_HELP},
      {"a file that cannot be opened",
       {key('s'), ENTER, ENTER, key('x')},
       9,
       5,
       "C:/A.TXT",
       MENU_SPLIT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Menu menu;
    menu.platform.add_file("C:/A.TXT", "some text\r\n");
    menu.platform.fail_call(test::Call::open, 1);
    menu.run(c.keys);
    size_t last = c.keys.size() - 1;
    EXPECT_EQ(test::cell_text(menu.platform.shots.at(last), c.column, c.row,
                              static_cast<int>(std::string(c.shown).size())),
              c.shown);
    EXPECT_EQ(menu.highlight_at(c.keys.size()), c.highlight);
  }
}

TEST(Menu, EveryOperationStartsANewCycle) {
  struct Case {
    const char* name;
    std::vector<uint16_t> keys;  // up to the key that ends the operation's box
    bool write_protected;
    const char* box;  // the first line of the box the operation showed
  };
  const Case cases[] = {
      // The split dialog cancelled: nothing is reported, but the operation
      // ran.
      {"a cancelled split", {key('s'), ENTER, ENTER, ESC}, false, nullptr},
      {"a write-protected disk", {key('d'), ENTER, ENTER, key('x')}, true, " Disk write protect "},
      {"a decode that finds nothing", {key('d'), ENTER, ENTER, key('x')}, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Menu menu;
    menu.platform.add_file("C:/A.TXT", "no encoded text in here\r\n");
    menu.platform.read_only_current_drive = c.write_protected;
    // While the last key is read, spoil what a new cycle puts back. (The
    // operations keep no values from one to the next: a split after the
    // decode of an old-version text writes version 2, see the split tests.)
    menu.platform.on_read_key = [&] {
      if (menu.platform.keys_left() != 3) return;
      for (int column = 10; column < 53; ++column)
        menu.platform.text_buffer()[(4 * 80 + column - 1) * 2] = '#';
    };
    menu.run(c.keys);
    if (c.box != nullptr) {
      ASSERT_FALSE(menu.platform.echoed.empty());
      EXPECT_EQ(menu.platform.echoed.back().first, c.box);
    }
    const TextBuffer& next = menu.platform.shots.at(c.keys.size());
    EXPECT_EQ(highlighted(next), MENU_ENCODE);
    EXPECT_EQ(test::cell_text(next, 10, 5, 43), "***** - RUVO - Version 5.0  15/Mag/91 *****");
  }
}

// SPLIT and SPLITB take their block size from the dialog and cut in their
// own mode: lines of 300 bytes, blocks of 2500.
TEST(Menu, SplitItemsUseTheDialogAndTheirMode) {
  struct Case {
    uint16_t item;
    size_t first_body;
  };
  std::string line = std::string(298, 'x') + "\r\n";
  std::string input;
  for (int i = 0; i < 16; ++i) input += line;
  input.resize(5000);
  for (const Case& c : {Case{key('s'), 2700}, Case{key('b'), 2500}}) {
    Menu menu;
    menu.platform.add_file("C:/A.TXT", input);
    menu.run({c.item, ENTER, ENTER, DOWN, ENTER, key('x')});
    ASSERT_FALSE(menu.platform.echoed.empty());
    EXPECT_EQ(menu.platform.echoed.back().first, "Regular End of Split.");
    std::string part = menu.platform.file_text("C:/A.001");
    size_t body = part.find("\r\n") + 2;
    EXPECT_EQ(part.find("_end_of_part_") - body, c.first_body);
    EXPECT_TRUE(menu.platform.exists("C:/A.002"));
  }
}

// R in the dialog asks for recovery parts after the split: a second box
// says how many were written. Without R the split writes none.
TEST(Menu, SplitWritesTheRecoveryShareTheDialogAsksFor) {
  std::string input;
  for (int i = 0; i < 40; ++i) input += std::string(98, 'a' + i % 26) + "\r\n";
  using Lines = std::pair<std::string, std::string>;
  struct Case {
    std::vector<uint16_t> dialog_keys;
    std::vector<Lines> boxes;
  };
  const Case cases[] = {
      {{DOWN, DOWN, DOWN, key('r'), key('R'), key('R'), ENTER},
       {{"Regular End of Split.", "  "}, {"Wrote 1 recovery part", "A.R01"}}},
      {{DOWN, DOWN, DOWN, key('r'), key('R'), key('R'), key('R'), ENTER},
       {{"Regular End of Split.", "  "}, {"Wrote 2 recovery parts", "A.R01 to A.R02"}}},
      {{DOWN, DOWN, DOWN, ENTER}, {{"Regular End of Split.", "  "}}},
  };
  for (const Case& c : cases) {
    Menu menu;
    menu.platform.add_file("C:/A.TXT", input);
    std::vector<uint16_t> keys = {key('s'), ENTER, ENTER};
    keys.insert(keys.end(), c.dialog_keys.begin(), c.dialog_keys.end());
    keys.insert(keys.end(), c.boxes.size(), key('x'));
    menu.run(keys);
    EXPECT_EQ(menu.platform.echoed, c.boxes);
    EXPECT_TRUE(menu.platform.exists("C:/A.004"));
    EXPECT_EQ(menu.platform.exists("C:/A.R01"), c.boxes.size() == 2);
  }
}

// The files marked for COMBINE are read again when their sets are joined:
// no join replaces one of them, though it bears its name.
TEST(Menu, CombineNeverReplacesAMarkedFile) {
  auto parts_of = [](const std::string& name, const std::string& a, const std::string& b) {
    std::string text;
    int n = 0;
    for (const std::string& body : {a, b}) {
      ++n;
      auto crc = crc32_update(0, reinterpret_cast<const uint8_t*>(body.data()), body.size());
      text += part_header(n, 2, name) + body +
              part_trailer(n, 2, name, 2, static_cast<int32_t>(crc), 380593088);
    }
    return text;
  };
  Menu menu;
  menu.platform.add_file("C:/box1.txt", parts_of("box2.txt", "joined ", "box2"));
  const std::string box2 = parts_of("J.TXT", "the ", "J set");
  menu.platform.add_file("C:/box2.txt", box2);
  // Both marked, then the three boxes of the result.
  menu.run({key('c'), ENTER, ENTER, ENTER, F10, key('x'), key('x'), key('x')});
  using Lines = std::pair<std::string, std::string>;
  EXPECT_EQ(menu.platform.echoed,
            (std::vector<Lines>{{"Regular End of Combine.", "  "},
                                {"Kept the existing box2.txt;", "this output is box2.txt.1"},
                                {"Regular End of Combine.", "  "}}));
  EXPECT_EQ(menu.platform.file_text("C:/box2.txt"), box2);
  EXPECT_EQ(menu.platform.file_text("C:/box2.txt.1"), "joined box2");
  EXPECT_EQ(menu.platform.file_text("C:/J.TXT"), "the J set");
  EXPECT_TRUE(menu.platform.unreplaced().empty());
}

// Each operation of the menu is a run of its own: a later decode replaces
// what an earlier one wrote, as a later command would, while within one
// decode a second text of the same name is kept beside the first.
TEST(Menu, EachOperationIsARunOfItsOwn) {
  Menu menu;
  using test::bytes_of;
  using test::encoded;
  menu.platform.add_file("C:/BOX1.TXT", encoded(bytes_of("first r"), "r.txt"));
  menu.platform.add_file("C:/BOX2.TXT", encoded(bytes_of("second r"), "r.txt") +
                                            encoded(bytes_of("third r"), "r.txt"));
  menu.run({key('d'), ENTER, ENTER, key('x'), key('d'), ENTER, DOWN, ENTER, key('x'), key('x'),
            key('x')});
  EXPECT_EQ(menu.platform.file_text("C:/r.txt"), "second r");
  EXPECT_EQ(menu.platform.file_text("C:/r.txt.1"), "third r");
  EXPECT_FALSE(menu.platform.exists("C:/r.txt.2"));
}

TEST(Menu, QuitRestoresTheDriveAndTheScreen) {
  Menu menu;
  // Something made A: current while the menu ran.
  menu.platform.on_read_key = [&] { menu.platform.select_drive(0); };
  EXPECT_EQ(menu.run({}), 0);
  EXPECT_EQ(menu.platform.current_drive(), DRIVE_C);
  EXPECT_TRUE(menu.platform.display_ended);
  EXPECT_EQ(menu.platform.cursor_first, 0x07);
  EXPECT_EQ(menu.platform.cursor_last, 0x08);
  EXPECT_EQ(menu.platform.out, "");
}

}  // namespace
}  // namespace ruvo
