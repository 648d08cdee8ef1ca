#include "shell/menu.h"

#include <string>
#include <utility>

#include "platform/keys.h"
#include "shell/shell.h"

namespace ruvo {

const std::array<MenuLabel, 6> MENU_LABELS = {{
    {"ENCODE", 11},
    {"DECODE", 20},
    {"SPLIT", 29},
    {"COMBINE", 37},
    {"HELP", 47},
    {"QUIT", 54},
}};

namespace {

constexpr char SPLITB_LABEL[] = "SPLITB";
// SPLITB is one character longer than SPLIT; its B lands here.
constexpr int SPLITB_TAIL_COLUMN = 34;

constexpr uint8_t COLOUR_NORMAL = 0x1E;     // yellow on blue
constexpr uint8_t COLOUR_HIGHLIGHT = 0x5E;  // yellow on magenta
constexpr uint8_t MONO_NORMAL = 0x07;
constexpr uint8_t MONO_HIGHLIGHT = 0x70;

constexpr int ITEMS_ON_BAR = 6;

// The letter of each item, upper or lower case.
constexpr std::pair<char, int> MENU_LETTERS[] = {
    {'E', MENU_ENCODE}, {'D', MENU_DECODE}, {'S', MENU_SPLIT},  {'C', MENU_COMBINE},
    {'H', MENU_HELP},   {'Q', MENU_QUIT},   {'B', MENU_SPLITB},
};

// The monochrome main window's inside.
constexpr int MONO_INTERIOR_BACKGROUND = 5;

}  // namespace

void draw_menu_bar(Screen& screen, int menu_index) {
  const bool colour = screen.color_display();
  // A blank in the interior's background takes away the B that a
  // highlighted SPLITB left behind.
  screen.set_background(colour ? colour::LIGHT_GREY : MONO_INTERIOR_BACKGROUND);
  screen.move_cursor(SPLITB_TAIL_COLUMN, MENU_ROW);
  screen.put_text(" ");

  const uint8_t normal = colour ? COLOUR_NORMAL : MONO_NORMAL;
  const uint8_t highlight = colour ? COLOUR_HIGHLIGHT : MONO_HIGHLIGHT;
  screen.set_text_attribute(normal);
  for (int index = 0; index < ITEMS_ON_BAR; ++index) {
    const MenuLabel& label = MENU_LABELS[static_cast<size_t>(index)];
    if (index == menu_index) screen.set_text_attribute(highlight);
    screen.move_cursor(label.column, MENU_ROW);
    screen.put_text(label.text);
    screen.set_text_attribute(normal);
  }
  if (menu_index == MENU_SPLITB) {
    screen.set_text_attribute(highlight);
    screen.move_cursor(MENU_LABELS[MENU_SPLIT].column, MENU_ROW);
    screen.put_text(SPLITB_LABEL);
  }
  // What is written next expects light grey; a monochrome display is left
  // at its normal attribute.
  screen.set_foreground(colour::LIGHT_GREY);
  if (!colour) screen.set_background(colour::BLACK);
}

int menu_index_after_key(int menu_index, uint16_t key) {
  // The whole code counts: Alt+E (1200h) or Ctrl+E (1205h) carry the same
  // scan code as E but are not E.
  for (const auto& [letter, item] : MENU_LETTERS) {
    if (key == keys::key_for_character(static_cast<uint8_t>(letter)) ||
        key == keys::key_for_character(static_cast<uint8_t>(letter - 'A' + 'a'))) {
      return item;
    }
  }
  switch (key) {
    // The arrows run over the six items of the bar only. SPLITB comes
    // after QUIT in the numbering, so from there Left gives QUIT and Right
    // wraps round to ENCODE.
    case keys::LEFT:
      return menu_index - 1 < 0 ? MENU_QUIT : menu_index - 1;
    case keys::RIGHT:
      return menu_index + 1 > MENU_QUIT ? MENU_ENCODE : menu_index + 1;
    default:
      return menu_index;
  }
}

namespace {

// What Enter on an item asks for: an operation on a picked input, or none
// yet (the user gave up in the picker, or the item was no operation).
struct MenuChoice {
  bool chosen = false;
  Command operation = Command::encode;
  bool byte_mode = false;
  int input = -1;
  std::string input_name;
};

// ENCODE, DECODE, SPLIT and SPLITB pick one file and open it; COMBINE
// picks a directory with marked files.
MenuChoice pick_for(Shell& shell, int menu_index) {
  MenuChoice choice;
  if (menu_index == MENU_COMBINE) {
    choice.operation = Command::combine;
    choice.input_name = shell.picker().pick_files("*.*", 10, 3, PickMode::marked_files);
    choice.chosen = !choice.input_name.empty();
    return choice;
  }
  choice.operation = menu_index == MENU_ENCODE   ? Command::encode
                     : menu_index == MENU_DECODE ? Command::decode
                                                 : Command::split;
  choice.byte_mode = menu_index == MENU_SPLITB;
  choice.input_name = shell.picker().pick_files("*.*", 10, 3, PickMode::one_file);
  if (choice.input_name.empty()) return choice;
  choice.input = shell.platform().open_read(choice.input_name);
  if (choice.input < 0) {
    // The highlight stays where it was, and the user may pick another
    // file.
    shell.screen().message_box("Can't open ", choice.input_name, 40, Prompt::press_any_key);
    return choice;
  }
  choice.chosen = true;
  return choice;
}

}  // namespace

int run_menu(Shell& shell) {
  Screen& screen = shell.screen();
  Platform& platform = shell.platform();

  // The menu and its dialogs show no cursor at all.
  screen.set_cursor_shape(0);
  const int saved_drive = platform.current_drive();

  for (;;) {
    // A new cycle: everything but the picker's memory starts afresh.
    shell.show_title();
    int menu_index = MENU_ENCODE;
    draw_menu_bar(screen, menu_index);
    MenuChoice choice;
    while (!choice.chosen) {
      // The host's keyboard status waits a little when nothing has been
      // typed, so this loop does not spin the processor.
      if (!platform.key_ready()) continue;
      const uint16_t key = platform.read_key();
      if (key != keys::ENTER) {
        menu_index = menu_index_after_key(menu_index, key);
      } else if (menu_index == MENU_HELP) {
        shell.show_help();
      } else if (menu_index == MENU_QUIT) {
        platform.select_drive(saved_drive);
        shell.restore_screen();
        return 0;
      } else {
        choice = pick_for(shell, menu_index);
      }
      draw_menu_bar(screen, menu_index);
    }
    // Each operation is a run of its own: its outputs may replace what an
    // earlier one wrote, as a later command would. The block size comes
    // from the split dialog.
    platform.begin_run();
    // A decode opens the file again, as the reading of mail finds it.
    if (choice.operation == Command::decode) {
      platform.close(choice.input);
      shell.report(shell.run_file(Command::decode, choice.input_name));
      continue;
    }
    shell.report(shell.run_operation(choice.operation, choice.input, choice.input_name,
                                     SplitOptions{choice.byte_mode, 0}));
  }
}

}  // namespace ruvo
