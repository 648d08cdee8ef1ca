#include "shell/shell.h"

#include <algorithm>
#include <string>
#include <vector>

#include "codec/decoder.h"
#include "codec/encoder.h"
#include "interactive/block_size_dialog.h"
#include "mail/mail_readings.h"
#include "parts/check.h"
#include "parts/combine.h"
#include "parts/split.h"
#include "picker/marked_files.h"
#include "recovery/recovery_writer.h"
#include "shell/menu.h"
#include "shell/yes_to_questions.h"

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

const char* const USAGE_TEXT =
    "Usage: ruvo -e FILE...      encode each FILE into STEM.RVO\n"
    "       ruvo -e - --name NAME   encode standard input, its header naming\n"
    "                            NAME, to standard output (or to -o's FILE)\n"
    "       ruvo -d FILE...      decode every encoded text found in each FILE\n"
    "       ruvo -s FILE SIZE    split FILE into parts of whole lines of SIZE bytes\n"
    "                            or a little more: STEM.001, STEM.002, ...\n"
    "       ruvo -sb FILE SIZE   split FILE into parts of exactly SIZE bytes\n"
    "       ruvo -s FILE SIZE -r R   the same (or -sb), then R recovery parts\n"
    "                            STEM.R01, ... (R from 1 to 99, or a share such\n"
    "                            as 10%), from which -c rebuilds lost or damaged\n"
    "                            parts\n"
    "       ruvo -s FILE SIZE -r R --from K   the same, recovery parts K to\n"
    "                            K+R-1 of the set, for use with those made before\n"
    "       ruvo -c FILE...      find the parts in the FILEs and join each set\n"
    "       ruvo -cy FILE...     the same, going on after a bad checksum\n"
    "       ruvo -cd FILE...     the same, then decode each joined text\n"
    "       ruvo -t FILE...      list the texts and the sets of parts found in\n"
    "                            the FILEs, each with its state, writing nothing\n"
    "       ruvo                 the interactive program, on a terminal\n"
    "       ruvo -h | --help     this text\n"
    "       ruvo --version       the version\n"
    "\n"
    "Options, before the operation or after its files:\n"
    "  -p DIR, --output-dir DIR   write every output in DIR\n"
    "  -n            replace no file: keep each output beside one of its name\n"
    "  -o FILE       -e, -d, -cd: write the text, or the first one decoded, to\n"
    "                FILE in the output directory; - for standard output (the\n"
    "                result lines then go to standard error)\n"
    "  --name NAME   -e -: the name the header gives standard input\n"
    "  -q            no result lines for outputs made and verified (for -t, no\n"
    "                lines for what is whole or rebuildable)\n"
    "  -v            before each result of a decode or a join, the name written\n"
    "                (for -t, the files each text or set was found in)\n"
    "\n"
    "A FILE of - is standard input (for -e, -d, -c and -t); after -- every\n"
    "argument is a FILE. STEM is the name up to its first dot. SIZE is in bytes,\n"
    "or in KiB, MiB or GiB with k, M or G after it (64k). Every output is written\n"
    "into the current directory unless -p says otherwise; an output that failed\n"
    "or could not be verified never replaces a file already there, but is kept\n"
    "beside it.\n"
    "\n"
    "Exit status: 0 when every operation succeeded and was verified, 1 when any\n"
    "failed or could not be verified, 2 when the command line was not understood.\n"
    "For -t: 0 when every text is whole and every set whole or rebuildable.\n";

Shell::Shell(Platform& platform)
    : platform_(platform),
      installed_mime_(std::make_unique<MimeModule>(
          installed_mime_module(), [this](const std::string& why) { warn_without_mime(why); })),
      mime_(*installed_mime_),
      screen_(platform),
      reporter_(screen_),
      picker_(platform_, screen_, directory_list_) {}

Shell::Shell(Platform& platform, MimeSupply& mime)
    : platform_(platform),
      mime_(mime),
      screen_(platform),
      reporter_(screen_),
      picker_(platform_, screen_, directory_list_) {}

void Shell::start_up() {
  screen_.set_color_display(platform_.color_display());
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
    main_window_ = screen_.open_window(5, 2, 63, 22, colour::BLUE, colour::LIGHT_GREY);
  } else {
    main_window_ = screen_.open_window(5, 2, 63, 22, colour::DARK_GREY, colour::MAGENTA);
  }
  show_title();
}

void Shell::show_title() {
  if (screen_.color_display()) {
    screen_.set_foreground(colour::BLUE);
    screen_.set_background(colour::LIGHT_GREY);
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
  Window help = screen_.open_window(7, 3, 55, 16, colour::YELLOW, colour::BLUE);
  if (screen_.color_display()) {
    screen_.set_foreground(colour::YELLOW);
    screen_.set_background(colour::BLUE);
  }
  for (int i = 0; i < 11; ++i) {
    screen_.move_cursor(10, 4 + i);
    screen_.put_text(HELP_LINES[i]);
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
  screen_.message_box(line, " Operazione annullata !", 30, Prompt::press_any_key);
}

void Shell::warn_without_mime(const std::string& why) {
  if (batch_mode_ || platform_.headless()) {
    platform_.write_stderr("ruvo: " + why + "\n");
  } else {
    reporter_.warning(message_of(why, "  ", MessageKind::caution));
  }
}

void Shell::report(const Outcome& outcome) {
  if (batch_mode_) {
    restore_screen();
    platform_.write_stdout(outcome.batch_text());
  } else {
    show_boxes(screen_, outcome);
  }
}

namespace {

// The inputs that a run has still to read: no output of the run replaces
// one of them before it is let go, or the run ends.
class InputsToRead {
 public:
  explicit InputsToRead(Platform& platform) : platform_(platform) {}
  InputsToRead(const InputsToRead&) = delete;
  InputsToRead& operator=(const InputsToRead&) = delete;
  ~InputsToRead() {
    for (const std::string& path : paths_) platform_.done_reading(path);
  }

  // Standard input has no name that an output could take.
  void keep(const std::string& path) {
    if (path == STANDARD_INPUT_NAME) return;
    platform_.keep_unreplaced(path);
    paths_.push_back(path);
  }
  // One keeping of path ends; a file named twice is kept for its second
  // turn.
  void done(const std::string& path) {
    auto it = std::find(paths_.begin(), paths_.end(), path);
    if (it == paths_.end()) return;
    paths_.erase(it);
    platform_.done_reading(path);
  }

 private:
  Platform& platform_;
  std::vector<std::string> paths_;
};

}  // namespace

Outcome write_protect_outcome() {
  return make_outcome(Status::failed, Message{" Disk write protect ", "  ", MessageKind::result,
                                              "Disk write protect \n"});
}

Outcome Shell::run_operation(
    Command operation, int input, const std::string& path, const SplitOptions& split,
    const std::function<std::vector<std::string>(int64_t offset)>& undone_at) {
  if (check_write_protect()) {
    if (input >= 0) platform_.close(input);
    return write_protect_outcome();
  }
  switch (operation) {
    case Command::decode: {
      DecodeOptions options;
      if (one_output_) options.one_output = &*one_output_;
      options.undone_at = undone_at;
      return decode_file(platform_, reporter_, input, options);
    }
    case Command::combine: {
      // The picker has left the marks in directory_list_ and the
      // directory in path. Every marked file is read again when its set
      // is joined.
      std::vector<PartSource> marked = marked_files(directory_list_, path);
      InputsToRead kept(platform_);
      MailReadings mail(platform_, mime_);
      Outcome unread{{}, Status::succeeded};
      std::vector<PartSource> files;
      for (const PartSource& source : marked) {
        kept.keep(source.path);
        std::optional<PartSource> reading = mail.reading_of(source.path, source.name);
        if (!reading) {
          append(unread, read_error_outcome(source.name));
          continue;
        }
        files.push_back(std::move(*reading));
      }
      return append(unread, combine_parts(platform_, reporter_, files));
    }
    default:
      break;
  }
  DerivedNames names = names_for(path);
  // The length comes from moving the file position to the end; the input
  // then goes back to its start.
  int64_t size = platform_.seek(input, 0, SeekFrom::end);
  // A length that cannot be had, or an input that stays at its end, would
  // be encoded or split as an empty file and reported as a regular end.
  if (size < 0 || platform_.seek(input, 0, SeekFrom::start) != 0) {
    platform_.close(input);
    return read_error_outcome(names.base_name);
  }
  if (names.base_name.size() > host_name_max() || names.output_name.size() > host_name_max()) {
    platform_.close(input);
    return cant_open_outcome(path);
  }
  if (operation == Command::encode) return encode(input, names, size);
  // The interactive program asks for the block size in its dialog; a batch
  // run has it from the command line.
  // The dialog offers a share of recovery parts as well.
  BlockSizeSource dialog;
  RecoveryAmount recovery_amount = recovery_;
  if (!batch_mode_) {
    dialog = [this, &recovery_amount](int64_t file_size) {
      return choose_block_size(platform_, screen_, file_size, &recovery_amount.percent);
    };
  }
  // A cancelled dialog leaves nothing to report.
  Outcome outcome = split_driver(platform_, reporter_, input, names, size, split, dialog);
  // Recovery parts are made from the data parts just written.
  if (recovery_amount.wanted() && outcome.succeeded() && !outcome.messages.empty()) {
    Outcome recovery =
        write_recovery_parts(platform_, reporter_, path, names.base_name, recovery_amount);
    if (recovery.succeeded()) mark_routine(recovery.messages);
    append(outcome, std::move(recovery));
  }
  return outcome;
}

DerivedNames Shell::names_for(const std::string& path) const {
  DerivedNames names = derive_names(path);
  if (!spooled_input_.empty() && path == spooled_input_) {
    names = derive_names(standard_input_name_);
    names.base_name = standard_input_name_;
  }
  if (one_output_) names.output_name = one_output_->name();
  return names;
}

Outcome Shell::encode(int input, const DerivedNames& names, int64_t size) {
  EncodeOptions options;
  options.to_standard_output = one_output_ && one_output_->to_standard_output();
  return encode_file(platform_, reporter_, input, names, size, options);
}

bool Shell::take_output_choices(const CommandLine& line) {
  if (line.output_directory) {
    const OutputDirectoryCheck check = platform_.set_output_directory(*line.output_directory);
    if (check != OutputDirectoryCheck::usable) {
      const char* why = check == OutputDirectoryCheck::missing ? "there is no such directory"
                        : check == OutputDirectoryCheck::not_a_directory ? "it is not a directory"
                                                                         : "it cannot be written";
      platform_.write_stderr("ruvo: no output can be made in " + *line.output_directory + ": " +
                             why + "\n");
      return false;
    }
  }
  if (line.never_replace) platform_.set_never_replace();
  if (line.output_name) {
    const bool standard_output = *line.output_name == STANDARD_OUTPUT_NAME;
    one_output_.emplace(standard_output ? std::nullopt : line.output_name);
  }
  standard_input_name_ = line.header_name;
  result_lines_ = ResultLines{line.quiet, line.verbose};
  return true;
}

int exit_status_of(Status status) {
  return status == Status::succeeded ? EXIT_SUCCEEDED : EXIT_FAILED;
}

int Shell::run(const std::vector<std::string>& args) {
  const CommandLine line = parse_command_line(args);
  // The usage text and the version are printed without drawing anything.
  if (line.command == Command::help || line.command == Command::version) {
    platform_.end_display();
    platform_.write_stdout(
        line.command == Command::help ? USAGE_TEXT : std::string("ruvo ") + RUVO_VERSION + "\n");
    return EXIT_SUCCEEDED;
  }
  start_up();
  switch (line.command) {
    case Command::menu:
      if (!platform_.headless()) return run_menu(*this);
      // Without a terminal nobody could steer the menu.
      restore_screen();
      platform_.write_stderr(USAGE_TEXT);
      return EXIT_USAGE;
    case Command::usage_error:
      // On a terminal the help window, as for any option not understood.
      if (!platform_.headless()) show_help();
      restore_screen();
      if (!line.error.empty()) platform_.write_stderr(line.error + "\n");
      if (platform_.headless()) platform_.write_stderr(USAGE_TEXT);
      return EXIT_USAGE;
    default:
      break;
  }
  if (!take_output_choices(line)) {
    restore_screen();
    return EXIT_FAILED;
  }
  batch_mode_ = true;
  recovery_ = line.recovery;
  const bool searched = line.command == Command::combine || line.command == Command::check;
  Outcome all = searched ? combine_files(line) : run_files(line);
  restore_screen();
  // Standard output may carry the output itself.
  const std::string text = result_lines(all, result_lines_);
  if (one_output_ && one_output_->to_standard_output()) {
    platform_.write_stderr(text);
  } else {
    platform_.write_stdout(text);
  }
  return exit_status_of(all.status);
}

// Encode, decode or split of each file named, in order: with several
// files, a heading names each before its lines.
Outcome Shell::run_files(const CommandLine& line) {
  Outcome all{{}, Status::succeeded};
  // A file named later is not replaced by an earlier one's output.
  InputsToRead kept(platform_);
  for (const std::string& file : line.files) kept.keep(file);
  for (const std::string& file : line.files) {
    if (line.files.size() > 1)
      all.then(Message{"", "", MessageKind::heading, "==> " + file + " <==\n"});
    append(all, run_file(line.command, file, SplitOptions{line.byte_mode, line.block_size}));
    kept.done(file);
  }
  return all;
}

Outcome Shell::run_file(Command operation, const std::string& file, const SplitOptions& split) {
  const bool from_standard_input = file == STANDARD_INPUT_NAME;
  // The header of an encoded text gives the size before the data:
  // standard input is kept in a file first.
  if (from_standard_input && operation == Command::encode) {
    spooled_input_ = platform_.spool_standard_input();
    if (spooled_input_.empty()) return cant_open_outcome(file);
    int input = platform_.open_read(spooled_input_);
    if (input < 0) return cant_open_outcome(file);
    return run_operation(operation, input, spooled_input_, split);
  }
  if (operation != Command::decode) {
    int input = from_standard_input ? platform_.open_standard_input() : platform_.open_read(file);
    if (input < 0) return cant_open_outcome(file);
    return run_operation(operation, input, file, split);
  }
  // A decode reads a text again where its checksum fails: standard input
  // is kept in a file of its own first. A mailbox is decoded from the
  // readings of its messages, which live until the decode ends.
  const std::string path = from_standard_input ? platform_.spool_standard_input() : file;
  if (path.empty()) return cant_open_outcome(file);
  MailReadings mail(platform_, mime_);
  const std::optional<PartSource> reading = mail.reading_of(path, file);
  if (!reading) return read_error_outcome(derive_names(file).base_name);
  int input = platform_.open_read(reading->path);
  if (input < 0) return cant_open_outcome(file);
  return run_operation(operation, input, file, split, reading->undone_at);
}

Outcome Shell::combine_files(const CommandLine& line) {
  Outcome all{{}, Status::succeeded};
  // Files that cannot be opened are reported, and the others searched.
  // Each is read again when its sets are joined, so no output of the run
  // replaces one of them.
  InputsToRead kept(platform_);
  // A mailbox is searched in the readings of its messages, which live
  // until the last set is joined.
  MailReadings mail(platform_, mime_);
  std::vector<PartSource> files;
  for (const std::string& file : line.files) {
    std::string path = file;
    if (file == STANDARD_INPUT_NAME) {
      // Combine reads the parts again when it joins them: standard input
      // is kept in a file of its own first.
      path = platform_.spool_standard_input();
    }
    std::optional<PartSource> source = path.empty() ? PartSource{} : mail.reading_of(path, file);
    if (!source) {
      append(all, read_error_outcome(file));
      continue;
    }
    int handle = source->path.empty() ? -1 : platform_.open_read(source->path);
    if (handle < 0) {
      append(all, cant_open_outcome(file));
      continue;
    }
    platform_.close(handle);
    kept.keep(path);
    files.push_back(std::move(*source));
  }
  // A check reads the files as combine does, and writes nothing.
  if (line.command == Command::check) return append(all, check_files(platform_, reporter_, files));
  if (check_write_protect()) return append(all, write_protect_outcome());
  CombineOptions options;
  if (line.decode_joined) {
    options.joined = [this](const std::string& name) {
      return run_file(Command::decode, platform_.output_path(name));
    };
  }
  YesToQuestions answer_yes(reporter_);
  Reporter& reporter = line.answer_yes ? static_cast<Reporter&>(answer_yes) : reporter_;
  return append(all, combine_parts(platform_, reporter, files, options));
}

Outcome& append(Outcome& to, const Outcome& from) {
  for (const Message& message : from.messages) to.then(message);
  to.status = std::max(to.status, from.status);
  return to;
}

Outcome& append(Outcome& to, Outcome&& from) {
  if (to.messages.empty()) {
    to.messages = std::move(from.messages);
  } else {
    for (Message& message : from.messages) to.then(std::move(message));
  }
  to.status = std::max(to.status, from.status);
  return to;
}

}  // namespace ruvo
