#include "shell/shell.h"

#include "codec/decoder.h"
#include "codec/encoder.h"
#include "parts/block_size_dialog.h"
#include "parts/combine.h"
#include "parts/split.h"
#include "shell/menu.h"

namespace ruvo {

const char* const HELP_LINES[11] = {
    "         Short H E L P",
    "Remember: RUVO always writes in the CURRENT",
    "DIRECTORY existing when it's invoked.",
    "If wrong, EXIT and RESTART the program.",
    "To select DRIVE and to choose options, press",
    "the corrisponding letter. Also, to select",
    "options, cursor keys are allowed.",
    "RUVO can also be used by BATCH file:",
    "RUVO -e(encode) filename or:",
    "RUVO -d(decode) filename or:",
    "RUVO -s(split) filename <blocksize in byte>",
};

Shell::Shell(Platform& platform)
    : platform_(platform),
      screen_(platform),
      session_(platform, screen_),
      picker_(screen_, directory_list_) {}

void Shell::start_up() {
  session_.format_version = FORMAT_VERSION;
  screen_.set_color_display(platform_.color_display());
  session_.reset_shared_values();
  platform_.set_critical_error_handler([this](uint16_t ax) { critical_error_handler(ax); });
  platform_.get_cursor_position(saved_cursor_column_, saved_cursor_row_);
  if (screen_.color_display()) {
    saved_attribute_ = screen_.attribute_at(1, 1);
    screen_attribute_ = static_cast<uint8_t>((saved_attribute_ & 0x0F) | 0x10);
    for (int row = 1; row <= SCREEN_ROWS; ++row) {
      for (int column = 1; column <= SCREEN_COLUMNS; ++column) {
        screen_.set_attribute_at(column, row, screen_attribute_);
      }
    }
    main_window_ = screen_.open_window(5, 2, 63, 22, 1, 7);
  } else {
    main_window_ = screen_.open_window(5, 2, 63, 22, 8, 5);
  }
  show_title();
}

void Shell::show_title() {
  if (screen_.color_display()) {
    screen_.set_foreground(1);
    screen_.set_background(7);
  }
  screen_.move_cursor(10, 5);
  screen_.put_text("***** - RUVO - Version 5.0  15/Mag/91 *****");
  screen_.move_cursor(10, 6);
  screen_.put_text("   Free software: copy it and pass it on.");
  static const char* const contact[4] = {
      "Carries any file as lines of text,",
      "over packet radio, mail and forums.",
      "Reports and ideas are welcome at the",
      "ruvo project's issue tracker.",
  };
  for (int i = 0; i < 4; ++i) {
    screen_.move_cursor(18, 13 + i);
    screen_.put_text(contact[i]);
  }
  screen_.present();
}

void Shell::show_help() {
  Window help = screen_.open_window(7, 3, 55, 16, 14, 1);
  if (screen_.color_display()) {
    screen_.set_foreground(14);
    screen_.set_background(1);
  }
  for (int i = 0; i < 11; ++i) {
    screen_.move_cursor(10, 4 + i);
    screen_.put_text(HELP_LINES[i]);
  }
  // Without a terminal nobody sees the window: the help is printed instead.
  if (platform_.headless()) {
    for (const char* line : HELP_LINES) {
      platform_.write_stdout(line);
      platform_.write_stdout("\n");
    }
  }
  // Ctrl+Break gives 0; every other key ends the help.
  while (platform_.read_key() == 0) {
  }
  screen_.close_window(help);
}

void Shell::restore_screen() {
  if (screen_restored_) return;
  screen_restored_ = true;
  screen_.close_window(main_window_);
  screen_.move_cursor(saved_cursor_column_, saved_cursor_row_);
  if (screen_.color_display()) {
    screen_.set_cursor_shape(1);
    for (int row = 1; row <= SCREEN_ROWS; ++row) {
      for (int column = 1; column <= SCREEN_COLUMNS; ++column) {
        screen_.set_attribute_at(column, row, saved_attribute_);
      }
    }
  } else {
    screen_.set_cursor_shape(2);
  }
  screen_.present();
  platform_.end_display();
}

bool Shell::check_write_protect() {
  int drive = platform_.current_drive();
  if (drive != 0 && drive != 1) return platform_.current_drive_write_protected();
  if (platform_.bios_disk(DiskOp::read, drive, 1, 1, 1, sector_buffer_) != 0) return false;
  return platform_.bios_disk(DiskOp::write, drive, 1, 1, 1, sector_buffer_) != 0;
}

void Shell::critical_error_handler(uint16_t ax) {
  std::string line;
  if ((ax & 0x8000) == 0) {
    line = format_text(" Errore disco drive %c", {65 + (ax & 0xFF)});
  } else {
    line = "Errore dispositivo";
  }
  screen_.message_box(line, " Operazione annullata !", 30, 1);
}

void Shell::report(const Outcome& outcome) {
  if (session_.batch_mode) {
    restore_screen();
    platform_.write_stdout(outcome.batch_text());
  } else {
    for (const Message& m : outcome.messages) screen_.message_box(m.line1, m.line2, m.width, 1);
  }
}

void Shell::run_operation(Operation operation, int input, const std::string& path) {
  if (check_write_protect()) {
    if (input >= 0) platform_.close(input);
    report(make_outcome(Status::failed, Message{" Disk write protect ", "  ", 40, "Disk write protect \n"}));
    return;
  }
  switch (operation) {
    case Operation::decode:
      report(decode_file(platform_, screen_, input));
      return;
    case Operation::combine:
      // The picker has left the marks in directory_list_ and the
      // directory in path.
      report(combine_driver(session_, directory_list_, path));
      return;
    case Operation::encode:
    case Operation::split:
      break;
  }
  DerivedNames names = derive_names(path);
  // The length comes from moving the file position to the end; the input
  // then goes back to its start.
  int64_t size = platform_.seek(input, 0, SeekFrom::end);
  // A length that cannot be had, or an input that stays at its end, would
  // be encoded or split as an empty file and reported as a regular end.
  if (size < 0 || platform_.seek(input, 0, SeekFrom::start) != 0) {
    platform_.close(input);
    report(read_error_outcome(names.base_name));
    return;
  }
  session_.work.file_size = size;
  if (names.base_name.size() > host_name_max() || names.output_name.size() > host_name_max()) {
    platform_.close(input);
    report(cant_open_outcome(path));
    return;
  }
  if (operation == Operation::encode) {
    report(encode_file(platform_, screen_, input, names, size));
    return;
  }
  // The interactive program asks for the block size in its dialog; a batch
  // run has it from the command line.
  BlockSizeSource dialog;
  if (!session_.batch_mode) dialog = choose_block_size;
  Outcome outcome =
      split_driver(platform_, screen_, input, names, size, {byte_mode, block_size}, dialog);
  // A cancelled dialog leaves nothing to report.
  if (!outcome.messages.empty()) report(outcome);
}

int Shell::run(const std::vector<std::string>& args) {
  start_up();
  CommandLine line = parse_command_line(args);
  switch (line.command) {
    case Command::menu:
      // Without a terminal nobody could steer the menu: the help, which
      // show_help prints in that case, tells how to run ruvo from a script.
      if (!platform_.headless()) return run_menu(*this);
      show_help();
      restore_screen();
      return 0;
    case Command::help:
      show_help();
      restore_screen();
      return 0;
    case Command::encode:
    case Command::decode:
    case Command::split:
      break;
  }
  session_.batch_mode = true;
  byte_mode = line.byte_mode;
  block_size = line.block_size;
  int input = platform_.open_read(line.file);
  if (input < 0) {
    restore_screen();
    platform_.write_stdout("Can't open " + line.file + "\n");
    return 0;
  }
  Operation operation = line.command == Command::encode   ? Operation::encode
                        : line.command == Command::decode ? Operation::decode
                                                          : Operation::split;
  run_operation(operation, input, line.file);
  restore_screen();
  return 0;
}

}  // namespace ruvo
