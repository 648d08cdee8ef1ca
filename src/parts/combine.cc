#include "parts/combine.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "codec/crc32.h"
#include "codec/names.h"
#include "parts/line_ends.h"
#include "parts/part_scanner.h"
#include "parts/recovery_scan.h"
#include "parts/repair.h"
#include "platform/dos_time.h"
#include "screen/fit.h"

namespace ruvo {

namespace {

// The progress window and where its line goes. Its line is held to the
// window's inside, so that a long name cannot run over the frame onto cells
// that closing the window would not give back.
constexpr int LABEL_COLUMN = 19;
constexpr int LABEL_ROW = 10;
constexpr size_t LABEL_ROOM = 56 - LABEL_COLUMN + 1;
// Room for text on the second line of a box of width 50.
constexpr size_t BOX_LINE_ROOM = 46;

int clamp_to_int(int64_t value) {
  return static_cast<int>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// The fields of a part header: "N of COUNT of file NAME" on the marker's
// line.
struct HeaderFields {
  int number = 0;
  int count = 0;
  std::string name;
};

std::optional<HeaderFields> read_header(PartScanner& in) {
  HeaderFields header;
  int64_t number = 0;
  int64_t count = 0;
  if (!(in.read_number(number) && in.read_keyword("of") && in.read_number(count) &&
        in.read_keyword("of") && in.read_keyword("file") &&
        in.read_word(header.name, NAME_WORD_LIMIT))) {
    return std::nullopt;
  }
  header.number = clamp_to_int(number);
  header.count = clamp_to_int(count);
  return header;
}

// Where the body begins: behind the one line end (CR LF, LF or CR) that
// ends the header line, so that a body which itself begins with a line end
// keeps it. Without a line end there, two bytes after the name, as the
// header's CR LF would take.
int64_t body_start(PartScanner& in, int& line_end) {
  const int64_t name_end = in.tell();
  int c = in.get();
  while (c == ' ' || c == '\t') c = in.get();
  in.unget(c);
  line_end = in.line_end();
  if (line_end > 0) return in.tell();
  return name_end + 2;
}

// The fields of a part trailer: "N of COUNT of file NAME", the format
// version, and from version 2 on the checksum and the date and time.
struct TrailerFields {
  std::optional<int> version;
  uint32_t checksum = 0;
  std::optional<int32_t> date_time;
};

// The trailer's fields when they read and agree with the header's.
std::optional<TrailerFields> read_trailer(PartScanner& in, const HeaderFields& header) {
  int64_t number = 0;
  int64_t count = 0;
  std::string name;
  bool fields = in.read_number(number) && in.read_keyword("of") && in.read_number(count) &&
                in.read_keyword("of") && in.read_keyword("file") &&
                in.read_word(name, NAME_WORD_LIMIT);
  if (!fields || clamp_to_int(number) != header.number || clamp_to_int(count) != header.count ||
      name != header.name) {
    return std::nullopt;
  }
  TrailerFields trailer;
  int64_t version = 0;
  if (in.read_number(version)) {
    trailer.version = static_cast<int>(std::clamp<int64_t>(version, INT16_MIN, INT16_MAX));
    int64_t value = 0;
    if (version >= 2 && in.read_number(value)) {
      // The checksum and the date and time are 32-bit values; only their
      // bits count.
      trailer.checksum = static_cast<uint32_t>(value);
      if (in.read_number(value)) {
        trailer.date_time = static_cast<int32_t>(static_cast<uint32_t>(value));
      }
    }
  }
  return trailer;
}

// A name word that no output could be made of on this host, however its
// directory parts are dropped.
bool name_too_long(std::string_view name) {
  return name.size() > NAME_WORD_LIMIT || base_name_of(name).size() > host_name_max();
}

// "Missing parts: 2, 5, 7" for the numbers of a set that were not found.
std::string missing_parts_text(const std::vector<int>& missing) {
  std::string text = missing.size() == 1 ? "Missing part: " : "Missing parts: ";
  for (size_t i = 0; i < missing.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(missing[i]);
  }
  return text;
}

// The parts of one split file: the name and count that its headers carry
// and the date and time of its trailers tell it from every other.
struct PartSet {
  std::string name;
  int count = 0;
  std::optional<int32_t> date_time;
  // The version of the last trailer read that had one.
  int version = 0;
  // Indexed by part number - 1; a record once its part has been found.
  std::vector<std::optional<PartRecord>> parts;
  int found = 0;
  // The recovery parts found for the set, in the order found.
  std::vector<RecoveryPartRecord> recovery;

  bool checked() const { return version >= 2; }
  bool complete() const { return found == count; }
};

// One call of combine: its window, its sets and its result.
class Combine {
 public:
  Combine(Platform& platform, Screen& screen, const std::vector<PartSource>& files,
          const CombineOptions& options)
      : platform_(platform),
        screen_(screen),
        files_(files),
        options_(options),
        block_size_(std::max<int64_t>(options.block_size, 1)) {}

  Outcome run() {
    window_ = screen_.open_window(17, 9, 57, 11, BOX_FOREGROUND, BOX_BACKGROUND);
    if (screen_.color_display()) {
      screen_.set_foreground(BOX_FOREGROUND);
      screen_.set_background(BOX_BACKGROUND);
    }
    if (!find_parts()) {
      ended(Status::failed, false);
    } else if (sets_.empty()) {
      report(message_of("           No block found!", "  ", 50));
      ended(Status::failed, false);
    } else {
      for (PartSet& set : sets_) combine_set(set);
    }
    screen_.close_window(window_);
    result_.status = worst_;
    return std::move(result_);
  }

 private:
  void report(Message message) { result_.then(std::move(message)); }

  // The closing line of one set, and how it ended; then where its output
  // went when it could not take the place of a file already there.
  void ended(Status status, bool regular) {
    report(message_of(regular ? "Regular End of Combine." : "        End of Combine."));
    worst_ = std::max(worst_, status);
    if (kept_) report(std::move(*kept_));
    kept_.reset();
  }

  // Closes the output; one that is not verified never replaces a file that
  // was already there, but is kept beside it, whether or not it reached the
  // disk whole. False when it did not.
  bool close_output(int output, const std::string& name, bool verified) {
    ClosedOutput closed = platform_.close_output(output, verified);
    if (!closed.name.empty() && closed.name != name) {
      kept_ = kept_beside_message(name, closed.name);
    }
    return closed.ok;
  }

  // Why combine stops: the reason, then the closing line.
  bool stop(std::string line1, std::string line2, int width) {
    report(message_of(std::move(line1), std::move(line2), width));
    return false;
  }

  // A progress line: its words, then the name cut to the room left, so
  // that the line stays inside the window's frame; filled with blanks over
  // what a longer line left.
  void show_label(const std::string& words, const std::string& name) {
    std::string label = words + fit_middle(text_cells(name), LABEL_ROOM - words.size());
    label.resize(LABEL_ROOM, ' ');
    screen_.move_cursor(LABEL_COLUMN, LABEL_ROW);
    screen_.put_text(label);
    screen_.present();
  }

  std::string shown(const std::string& name) const { return visible_name(name); }

  // ---- Finding the parts. False once combine is to stop, its reason
  // reported.
  bool find_parts() {
    PartScanner scanner(platform_, block_size_);
    for (const PartSource& file : files_) {
      int handle = platform_.open_read(file.path);
      if (handle < 0) return stop("Can't open ", file.name, 40);
      scanner.start(handle);
      bool go_on = search_file(scanner, file);
      // A file whose reading failed may hold parts never found.
      if (scanner.failed()) worst_ = std::max(worst_, Status::failed);
      platform_.close(handle);
      if (!go_on) return false;
    }
    return true;
  }

  // Searches one file for parts to its end; false once combine is to stop.
  // The caller closes the file.
  bool search_file(PartScanner& scanner, const PartSource& file) {
    static constexpr std::string_view BEGIN_MARKERS[] = {PART_BEGIN_MARKER,
                                                         recovery::RECOVERY_BEGIN_MARKER};
    int64_t marker_at = 0;
    int which = 0;
    while ((which = scanner.find_any(BEGIN_MARKERS, marker_at)) >= 0) {
      if (which == 1) {
        add_recovery_part(scanner, file, marker_at);
        continue;
      }
      // A marker without the fields of a header is ordinary text.
      scanner.hold(marker_at);
      std::optional<HeaderFields> header = read_header(scanner);
      scanner.release();
      if (!header) {
        scanner.resume_at(marker_at + 1);
        continue;
      }
      if (name_too_long(header->name)) {
        return stop(
            format_text("File name too long in part %d of %d", {header->number, header->count}),
            file.name, 50);
      }
      const std::string name = shown(header->name);
      // Part 0 is never one that split writes.
      if (header->number == 0) {
        return stop(format_text("Duplicate of part %d of %d of %s", {0, header->count, name}), "  ",
                    50);
      }
      // Only numbers the table has room for can be recorded, a count beyond
      // them could never be completed, and a number beyond its count is no
      // part of its set.
      if (header->number < 1 || header->number > PART_TABLE_SIZE || header->count < 1 ||
          header->count > PART_TABLE_SIZE || header->number > header->count) {
        return stop(
            format_text("Part %d of %d of %s out of range", {header->number, header->count, name}),
            file.name, 50);
      }
      if (!read_part(scanner, file, *header)) return false;
    }
    return true;
  }

  // Reads a part's body and trailer once its header has been read.
  bool read_part(PartScanner& scanner, const PartSource& file, const HeaderFields& header) {
    int line_end = 0;
    const int64_t data_start = body_start(scanner, line_end);
    scanner.begin_body(data_start);
    // An end marker counts only with a trailer that agrees with the header:
    // the body may hold the marker's letters.
    int64_t data_end = 0;
    std::optional<TrailerFields> trailer;
    while (!trailer) {
      if (!scanner.find(PART_END_MARKER, data_end)) {
        return stop(format_text("Problems in part %d of %d of %s",
                                {header.number, header.count, shown(header.name)}),
                    "  ", 50);
      }
      scanner.hold(data_end);
      trailer = read_trailer(scanner, header);
      if (!trailer) {
        scanner.release();
        scanner.resume_at(data_end + 1);
      }
    }
    const int64_t length = std::max<int64_t>(0, data_end - data_start);
    const uint32_t received = scanner.end_body(data_start + length);
    show_label(format_text("Found block %d of %d of ", {header.number, header.count}), header.name);
    PartSet& set = set_for(header, *trailer);
    PartRecord record{file.path,         file.name, data_start, length,
                      trailer->checksum, received,  {},         BodyForm::as_received,
                      line_end};
    return add_part(set, header.number, std::move(record));
  }

  // A recovery part joins the set of its data parts' name, count and date,
  // or begins it when none of them has been found yet.
  void add_recovery_part(PartScanner& scanner, const PartSource& file, int64_t marker_at) {
    std::optional<RecoveryPartRecord> part =
        read_recovery_part(scanner, marker_at, file.path, file.name);
    if (!part) {
      scanner.resume_at(marker_at + 1);
      return;
    }
    const recovery::RecoveryHeader& header = part->header;
    if (header.data_parts < 1 || header.data_parts > PART_TABLE_SIZE ||
        name_too_long(header.name)) {
      return;
    }
    show_label(format_text("Found recovery %d of %d of ", {header.index, header.count}),
               header.name);
    HeaderFields fields{0, header.data_parts, header.name};
    // Only data parts that carry checksums are made recovery parts for.
    TrailerFields trailer{2, 0, header.date_time};
    set_for(fields, trailer).recovery.push_back(std::move(*part));
  }

  PartSet& set_for(const HeaderFields& header, const TrailerFields& trailer) {
    for (PartSet& set : sets_) {
      if (set.name == header.name && set.count == header.count &&
          set.date_time == trailer.date_time) {
        if (trailer.version) set.version = *trailer.version;
        return set;
      }
    }
    PartSet set;
    set.name = header.name;
    set.count = header.count;
    set.date_time = trailer.date_time;
    set.version = trailer.version.value_or(0);
    set.parts.resize(static_cast<size_t>(header.count));
    sets_.push_back(std::move(set));
    return sets_.back();
  }

  // A part that arrives twice (a message sent again) is passed over when
  // both copies are the same; of two that differ, the one that matches its
  // checksum is used. Two different copies that both match, or that cannot
  // be told apart, are refused.
  bool add_part(PartSet& set, int number, PartRecord record) {
    std::optional<PartRecord>& slot = set.parts[static_cast<size_t>(number - 1)];
    if (!slot) {
      slot = std::move(record);
      ++set.found;
      return true;
    }
    if (same_body(*slot, record)) return true;
    if (set.checked()) {
      const bool old_good = verify(*slot);
      const bool new_good = verify(record);
      if (old_good != new_good) {
        if (new_good) slot = std::move(record);
        return true;
      }
      // Two copies that match the same checksum hold the same text.
      if (old_good && slot->checksum == record.checksum) return true;
      if (!old_good) return true;
    }
    return stop(
        format_text("Duplicate of part %d of %d of %s", {number, set.count, shown(set.name)}), "  ",
        50);
  }

  // ---- Checking bodies.

  // Reads a body in blocks, handing each to use; false when it cannot be
  // read whole.
  template <class Use>
  bool read_body(const PartRecord& record, Use use) {
    int handle = platform_.open_read(record.path);
    if (handle < 0) return false;
    bool whole = read_open_body(handle, record, use);
    platform_.close(handle);
    return whole;
  }
  template <class Use>
  bool read_open_body(int handle, const PartRecord& record, Use use) {
    if (platform_.seek(handle, record.data_start, SeekFrom::start) != record.data_start) {
      return false;
    }
    // Viewed in place where the platform can, read otherwise.
    FileReader body(platform_, handle, block_size_);
    int64_t remaining = record.data_length;
    while (remaining > 0) {
      const uint8_t* data = body.data();
      int64_t n = std::min(remaining, body.available());
      // The file has become shorter since it was searched, or cannot be
      // read: what is missing would be missing from the output too.
      if (n <= 0) return false;
      if (!use(data, n)) return false;
      body.consume(n);
      remaining -= n;
    }
    return true;
  }

  // The checksum of the body as received.
  std::optional<uint32_t> received_checksum(PartRecord& record) {
    if (!record.received) {
      uint32_t crc = 0;
      if (read_body(record, [&](const uint8_t* data, int64_t n) {
            crc = crc32_update(crc, data, static_cast<size_t>(n));
            return true;
          })) {
        record.received = crc;
      }
    }
    return record.received;
  }

  // Whether the body matches its checksum, as received or with its line
  // ends restored; the form that matches is kept in the record.
  bool verify(PartRecord& record) {
    if (record.verdict) return *record.verdict;
    record.verdict = false;
    std::optional<uint32_t> received = received_checksum(record);
    if (received && *received == record.checksum) {
      record.form = BodyForm::as_received;
      record.verdict = true;
      return true;
    }
    if (restores(record)) return true;
    // Text whose line ends became CR alone reads a body that began with an
    // LF (cut from its CR by a byte-mode split) as part of the header's
    // line end: the body may begin a byte earlier.
    if (record.header_line_end != 2) return false;
    PartRecord earlier = record;
    --earlier.data_start;
    ++earlier.data_length;
    if (!restores(earlier)) return false;
    record = earlier;
    return true;
  }

  // Whether a restored form of the body matches its checksum.
  bool restores(PartRecord& record) {
    RestoredChecksums restored;
    if (!read_body(record, [&](const uint8_t* data, int64_t n) {
          restored.feed(data, static_cast<size_t>(n));
          return true;
        })) {
      return false;
    }
    for (BodyForm form : RESTORED_FORMS) {
      if (restored.checksum(form) == record.checksum) {
        record.form = form;
        record.verdict = true;
        return true;
      }
    }
    return false;
  }

  bool same_body(PartRecord& a, PartRecord& b) {
    if (a.data_length != b.data_length || a.checksum != b.checksum) return false;
    std::optional<uint32_t> crc_a = received_checksum(a);
    std::optional<uint32_t> crc_b = received_checksum(b);
    if (!crc_a || !crc_b || *crc_a != *crc_b) return false;
    // Equal checksums: the bytes themselves decide.
    int64_t compared = 0;
    bool same = true;
    int other = platform_.open_read(b.path);
    if (other < 0 || platform_.seek(other, b.data_start, SeekFrom::start) != b.data_start) {
      if (other >= 0) platform_.close(other);
      return false;
    }
    StreamBuffer theirs = make_stream_buffer(block_size_);
    bool whole = read_body(a, [&](const uint8_t* data, int64_t n) {
      int64_t got = 0;
      while (got < n) {
        int64_t m = platform_.read(other, theirs.get(), n - got);
        if (m <= 0 || std::memcmp(theirs.get(), data + got, static_cast<size_t>(m)) != 0) {
          same = false;
          return false;
        }
        got += m;
      }
      compared += n;
      return true;
    });
    platform_.close(other);
    return whole && same && compared == a.data_length;
  }

  // ---- Joining a set.

  // Rebuilds the set's missing and damaged parts from its recovery parts,
  // when it has any; what it says comes before the set's own lines. The
  // result holds the rebuilt bodies until the set is joined.
  std::optional<RepairResult> repair(PartSet& set) {
    if (set.recovery.empty() || !set.checked()) return std::nullopt;
    bool needed = !set.complete();
    for (std::optional<PartRecord>& part : set.parts) {
      if (part && !verify(*part)) needed = true;
    }
    if (!needed) return std::nullopt;
    RepairRequest request;
    request.name = set.name;
    request.shown_name = shown(set.name);
    request.count = set.count;
    request.parts = &set.parts;
    request.recovery = &set.recovery;
    request.progress = [&](const std::string& words) { show_label(words, set.name); };
    RepairResult result = repair_parts(platform_, request);
    for (Message& message : result.messages) report(std::move(message));
    if (result.repaired) set.found = set.count;
    return result;
  }

  void combine_set(PartSet& set) {
    const std::optional<RepairResult> repaired = repair(set);
    if (!set.complete()) {
      std::vector<int> missing;
      for (int k = 1; k <= set.count; ++k) {
        if (!set.parts[static_cast<size_t>(k - 1)]) missing.push_back(k);
      }
      const std::string line1 =
          format_text("Found only %d block of %d of %s", {set.found, set.count, shown(set.name)});
      const std::string line2 = missing_parts_text(missing);
      std::string boxed =
          line2.size() > BOX_LINE_ROOM ? line2.substr(0, BOX_LINE_ROOM - 3) + "..." : line2;
      report(Message{line1, boxed, 50, line1 + "\n" + line2 + "\n"});
      ended(Status::failed, false);
      return;
    }
    join_set(set);
  }

  // The checks made before the output is created; false when combine is
  // to stop for this set, its reason reported.
  bool may_join(const PartSet& set, const std::string& output_name) {
    // The name comes from outside: only its last component is used, and
    // only when it can name a plain file in the current directory.
    if (!usable_output_name(output_name)) return stop("Can't open ", shown(output_name), 40);
    // The join still has to read every file that holds a part; the output
    // must not take the place of one of them.
    std::set<std::pair<std::string, std::string>> part_files;
    for (const std::optional<PartRecord>& part : set.parts) {
      part_files.insert({part->path, part->file_name});
    }
    for (const auto& [path, name] : part_files) {
      int handle = platform_.open_read(path);
      if (handle < 0) return stop("Can't open ", name, 40);
      bool same = platform_.same_file(handle, output_name);
      platform_.close(handle);
      if (same) return stop("Output would replace a part file:", shown(output_name), 40);
    }
    return true;
  }

  void join_set(PartSet& set) {
    const std::string output_name(base_name_of(set.name));
    if (!may_join(set, output_name)) return ended(Status::failed, false);
    const bool checked = set.checked();
    if (!checked) {
      screen_.message_box("WARNING!!! File is split with an old version of ruvo",
                          "  It's not possible to make the checksum control !", 60,
                          Prompt::press_any_key);
    }
    int output = platform_.create_output(output_name);
    if (output < 0) {
      stop("Can't open ", shown(output_name), 40);
      return ended(Status::failed, false);
    }
    bool checksum_error = false;
    for (int k = 1; k <= set.count; ++k) {
      PartRecord& record = *set.parts[static_cast<size_t>(k - 1)];
      show_label(format_text("Join block %d of %d of ", {k, set.count}), set.name);
      const bool good = !checked || verify(record);
      Copy copy = copy_body(output, record, checked && good ? record.form : BodyForm::as_received);
      if (copy != Copy::done) {
        close_output(output, output_name, false);
        if (copy == Copy::write_failed) {
          stop("Error writing in ", shown(output_name), 40);
        } else {
          stop(copy == Copy::open_failed ? "Can't open " : "Error reading ", record.file_name, 40);
        }
        return ended(Status::failed, false);
      }
      if (!good) {
        checksum_error = true;
        if (!go_on_after_checksum_error(k, record.file_name)) {
          // The answer stops the join; a close that fails too still says
          // that what was written did not reach the disk.
          if (!close_output(output, output_name, false)) {
            stop("Error writing in ", shown(output_name), 40);
          }
          return ended(Status::failed, false);
        }
      }
    }
    // A date and time that cannot be set, or are no date, leave the file as
    // it is.
    if (checked && set.date_time && is_real_date(dos_from_value(*set.date_time))) {
      platform_.set_date_time(output, dos_from_value(*set.date_time));
    }
    if (!close_output(output, output_name, checked && !checksum_error)) {
      stop("Error writing in ", shown(output_name), 40);
      return ended(Status::failed, false);
    }
    if (checksum_error) return ended(Status::unverified, false);
    // Old-version parts are joined without checksums: a regular end that is
    // not verified.
    ended(checked ? Status::succeeded : Status::unverified, true);
    if (options_.joined) {
      Outcome after = options_.joined(output_name);
      for (const Message& message : after.messages) report(message);
      worst_ = std::max(worst_, after.status);
    }
  }

  enum class Copy { done, open_failed, read_failed, write_failed };

  // Copies one body to the output in a form. Every write is checked at
  // once, so that a failure stops the join at the part in which it
  // happened.
  Copy copy_body(int output, const PartRecord& record, BodyForm form) {
    int part = platform_.open_read(record.path);
    if (part < 0) return Copy::open_failed;
    LineEndRestorer restorer(form);
    std::vector<uint8_t> restored;
    bool write_failed = false;
    auto write = [&](const uint8_t* data, int64_t n) {
      if (platform_.write(output, data, n) == n) return true;
      write_failed = true;
      return false;
    };
    bool whole = read_open_body(part, record, [&](const uint8_t* data, int64_t n) {
      if (form == BodyForm::as_received) return write(data, n);
      restored.resize(LineEndRestorer::room_for(static_cast<size_t>(n)));
      size_t made = restorer.put(data, static_cast<size_t>(n), restored.data());
      return write(restored.data(), static_cast<int64_t>(made));
    });
    platform_.close(part);
    if (write_failed) return Copy::write_failed;
    if (!whole) return Copy::read_failed;
    uint8_t tail[2];
    size_t made = restorer.finish(tail);
    if (made > 0 && !write(tail, static_cast<int64_t>(made))) return Copy::write_failed;
    return Copy::done;
  }

  // Whether to go on after part k's checksum was wrong. Without anyone to
  // ask, the answer is no: nothing unverified is made silently.
  bool go_on_after_checksum_error(int k, const std::string& file_name) {
    if (!options_.ask) return false;
    return options_.ask(format_text("!!! Checksum error in part %d - File: %s", {k, file_name}),
                        "    Continue? (y/n)   ", 55);
  }

  Platform& platform_;
  Screen& screen_;
  const std::vector<PartSource>& files_;
  const CombineOptions& options_;
  int64_t block_size_;
  Window window_;
  std::vector<PartSet> sets_;
  Status worst_ = Status::succeeded;
  std::optional<Message> kept_;
  Outcome result_;
};

}  // namespace

std::vector<PartSource> marked_files(const DirectoryList& list, const std::string& directory) {
  std::vector<PartSource> files;
  for (int i = 0; i < list.file_count(); ++i) {
    const FileEntry& entry = list.entry(i);
    if (entry.selected != 0) files.push_back(PartSource{directory + entry.name, entry.name});
  }
  return files;
}

Outcome combine_parts(Platform& platform, Screen& screen, const std::vector<PartSource>& files,
                      const CombineOptions& options) {
  return Combine(platform, screen, files, options).run();
}

}  // namespace ruvo
