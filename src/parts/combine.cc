#include "parts/combine.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "codec/crc32.h"
#include "codec/encoded_format.h"
#include "codec/names.h"
#include "partfile/line_ends.h"
#include "partfile/part_scanner.h"
#include "parts/join_proof.h"
#include "platform/dos_time.h"
#include "platform/worker_thread.h"
#include "recovery/recovery_scan.h"
#include "recovery/repair.h"

namespace ruvo {

namespace {

// Room for text on the second line of a box of width 50.
constexpr size_t BOX_LINE_ROOM = 46;
// Below this a stretch is folded into the checksum before it is written;
// above it the helper folds it while the kernel copies it.
constexpr int64_t OVERLAP_MIN = 64 * 1024;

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

// The fields a trailer shares with its header, when they read.
std::optional<HeaderFields> read_trailer_fields(PartScanner& in) {
  int64_t number = 0;
  int64_t count = 0;
  HeaderFields fields;
  if (!(in.read_number(number) && in.read_keyword("of") && in.read_number(count) &&
        in.read_keyword("of") && in.read_keyword("file") &&
        in.read_word(fields.name, NAME_WORD_LIMIT))) {
    return std::nullopt;
  }
  fields.number = clamp_to_int(number);
  fields.count = clamp_to_int(count);
  return fields;
}

bool same_fields(const HeaderFields& a, const HeaderFields& b) {
  return a.number == b.number && a.count == b.count && a.name == b.name;
}

// What tells the trailers of one part from others', as one word.
std::string fields_key(const HeaderFields& fields) {
  return fields.name + '\n' + std::to_string(fields.count) + '\n' + std::to_string(fields.number);
}

// The rest of a trailer whose first fields agree with its header's.
TrailerFields read_trailer_rest(PartScanner& in) {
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

// A message whose second line says more than a blank: a batch run prints
// it too, behind the first where that one leads up to it ("Can't open
// NAME"), as a line of its own otherwise.
Message two_line_message(std::string line1, std::string line2, MessageKind kind) {
  if (line2 == "  ") return message_of(std::move(line1), std::move(line2), kind);
  std::string batch = line1;
  if (batch.ends_with(':')) {
    batch += ' ';
  } else if (!batch.ends_with(' ')) {
    batch += '\n';
  }
  batch += line2 + "\n";
  return Message{std::move(line1), std::move(line2), kind, std::move(batch)};
}

// "Missing parts: 2, 5-998" for the numbers 1 to count that found lacks:
// a run of three or more as its first and last, so that the text stays
// short however many parts a header claims.
std::string missing_parts_text(const std::map<int, PartRecord>& found, int count) {
  std::string text;
  int missing = 0;
  auto add_run = [&](int first, int last) {
    if (first > last) return;
    missing += last - first + 1;
    if (!text.empty()) text += ", ";
    text += std::to_string(first);
    if (last > first) {
      text += last == first + 1 ? ", " : "-";
      text += std::to_string(last);
    }
  };
  int next = 1;
  for (const auto& [number, record] : found) {
    add_run(next, std::min(number - 1, count));
    next = number + 1;
  }
  add_run(next, count);
  return (missing == 1 ? "Missing part: " : "Missing parts: ") + text;
}

// The parts of one split file: the name and count that its headers carry
// and the date and time of its trailers tell it from every other.
struct PartSet {
  std::string name;
  int count = 0;
  std::optional<int32_t> date_time;
  // The version of the last trailer read that had one.
  int version = 0;
  // The parts found, by number: a header's count takes no room until its
  // parts are there.
  std::map<int, PartRecord> parts;
  // The recovery parts found for the set, in the order found.
  std::vector<RecoveryPartRecord> recovery;
  // A part number of which two different copies were found, neither of
  // them to be preferred.
  std::optional<int> duplicate;

  bool checked() const { return version >= 2; }
  int found() const { return static_cast<int>(parts.size()); }
  bool complete() const { return found() == count; }
};

// The table of a set about to be joined or repaired, made one set at a time.
PartTable table_of(const PartSet& set) {
  PartTable table(static_cast<size_t>(set.count));
  for (const auto& [number, record] : set.parts) table[static_cast<size_t>(number - 1)] = record;
  return table;
}

// What tells one set from every other, as one word for the index.
std::string set_key(const std::string& name, int count, const std::optional<int32_t>& date_time) {
  return name + '\n' + std::to_string(count) + '\n' +
         (date_time ? std::to_string(*date_time) : std::string("-"));
}

// One call of combine: its progress, its sets and its result.
class Combine {
 public:
  Combine(FileSystem& platform, Reporter& reporter, const std::vector<PartSource>& files,
          const CombineOptions& options)
      : platform_(platform),
        reporter_(reporter),
        files_(files),
        options_(options),
        block_size_(std::max<int64_t>(options.block_size, 1)) {}

  Outcome run() {
    reporter_.progress_begun(Activity::combine);
    if (!find_parts()) {
      ended(Status::failed, false);
    } else if (sets_.empty()) {
      report(message_of("           No block found!", "  ", MessageKind::detail));
      ended(Status::failed, false);
    } else {
      set_index_.clear();
      // Each set's records go once it is done with, so that what the run
      // holds is its sets or its report, never both in full.
      for (PartSet& set : sets_) {
        combine_set(set);
        set = PartSet{};
      }
    }
    reporter_.progress_ended();
    result_.status = worst_;
    return std::move(result_);
  }

 private:
  void report(Message message) { result_.then(std::move(message)); }

  // The closing line of one set, and how it ended, and a line that says
  // more when there is one; then where its output went when it could not
  // take the place of a file already there.
  void ended(Status status, bool regular, const char* more = nullptr) {
    report(message_of(regular ? "Regular End of Combine." : "        End of Combine."));
    if (more != nullptr) report(message_of(more, "  ", MessageKind::caution));
    worst_ = std::max(worst_, status);
    if (kept_) report(std::move(*kept_));
    kept_.reset();
  }

  // Closes the output; one that is not verified never replaces a file that
  // was already there, but is kept beside it. False when it did not reach
  // the disk whole.
  bool close_output(int output, const std::string& name, bool verified) {
    ClosedOutput closed = platform_.close_output(output, verified);
    closed_name_ = closed.name.empty() ? name : closed.name;
    if (closed.ok && closed.name != name) kept_ = kept_beside_message(name, closed.name);
    return closed.ok;
  }

  // Why combine stops: the reason, then the closing line.
  bool stop(std::string line1, std::string line2, MessageKind kind) {
    report(two_line_message(std::move(line1), std::move(line2), kind));
    return false;
  }

  // A part that cannot be used: reported, and the search goes on without
  // it; the run is no success.
  void pass_over(std::string line1, std::string line2, MessageKind kind) {
    report(two_line_message(std::move(line1), std::move(line2), kind));
    worst_ = std::max(worst_, Status::failed);
  }

  // A progress line: its words, then the name of the part's file.
  void show_label(const std::string& words, const std::string& name) {
    reporter_.progress_line(words, name);
  }

  std::string shown(const std::string& name) const { return visible_name(name); }

  // ---- Finding the parts. False once combine is to stop, its reason
  // reported.
  bool find_parts() {
    PartScanner scanner(platform_, block_size_);
    for (const PartSource& file : files_) {
      int handle = platform_.open_read(file.path);
      if (handle < 0) return stop("Can't open ", file.name, MessageKind::result);
      scanner.start(handle);
      search_file(scanner, file);
      platform_.close(handle);
      // What could not be read of it may have held parts.
      if (scanner.failed()) {
        Outcome failed = read_error_outcome(file.name);
        report(failed.last());
        worst_ = std::max(worst_, failed.status);
      }
    }
    return true;
  }

  // Searches one file for parts to its end. A part that cannot be used is
  // reported and passed over. The caller closes the file.
  void search_file(PartScanner& scanner, const PartSource& file) {
    trailers_known_from_ = INT64_MAX;
    trailers_after_.clear();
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
        pass_over(
            format_text("File name too long in part %d of %d", {header->number, header->count}),
            file.name, MessageKind::detail);
        continue;
      }
      const std::string name = shown(header->name);
      // Part 0 is never one that split writes.
      if (header->number == 0) {
        pass_over(format_text("Duplicate of part %d of %d of %s", {0, header->count, name}), "  ",
                  MessageKind::detail);
        continue;
      }
      // Only numbers the table has room for can be recorded, a count beyond
      // them could never be completed, and a number beyond its count is no
      // part of its set.
      if (header->number < 1 || header->number > PART_TABLE_SIZE || header->count < 1 ||
          header->count > PART_TABLE_SIZE || header->number > header->count) {
        pass_over(
            format_text("Part %d of %d of %s out of range", {header->number, header->count, name}),
            file.name, MessageKind::detail);
        continue;
      }
      if (!read_part(scanner, file, *header)) return;
    }
  }

  // Whether a search from data_start is known to find no trailer for
  // these fields.
  bool known_unended(const HeaderFields& header, int64_t data_start) const {
    if (data_start < trailers_known_from_) return false;
    auto last = trailers_after_.find(fields_key(header));
    return last == trailers_after_.end() || last->second < data_start;
  }

  // The trailer that ends a body begun at data_start, and where its marker
  // stands; none when the file ends first. An end marker counts only with
  // a trailer that agrees with the header: the body may hold the marker's
  // letters. A search that finds none has seen every trailer to the end of
  // the file and keeps where the last of each kind stands, so that later
  // headers without one fail at once: headers that are never ended cost
  // one search of the file, not one each.
  std::optional<TrailerFields> find_trailer(PartScanner& scanner, const HeaderFields& header,
                                            int64_t data_start, int64_t& data_end) {
    if (known_unended(header, data_start)) return std::nullopt;
    scanner.begin_body(data_start);
    std::unordered_map<std::string, int64_t> seen;
    while (scanner.find(PART_END_MARKER, data_end)) {
      scanner.hold(data_end);
      std::optional<HeaderFields> fields = read_trailer_fields(scanner);
      if (fields && same_fields(*fields, header)) return read_trailer_rest(scanner);
      if (fields) seen[fields_key(*fields)] = data_end;
      scanner.release();
      scanner.resume_at(data_end + 1);
    }
    trailers_after_ = std::move(seen);
    trailers_known_from_ = data_start;
    return std::nullopt;
  }

  // Reads a part's body and trailer once its header has been read; false
  // when the file cannot be searched further.
  bool read_part(PartScanner& scanner, const PartSource& file, const HeaderFields& header) {
    int line_end = 0;
    const int64_t data_start = body_start(scanner, line_end);
    int64_t data_end = 0;
    const bool searched = !known_unended(header, data_start);
    std::optional<TrailerFields> trailer = find_trailer(scanner, header, data_start, data_end);
    if (!trailer) {
      pass_over(format_text("Problems in part %d of %d of %s",
                            {header.number, header.count, shown(header.name)}),
                "  ", MessageKind::detail);
      // The search goes on right behind the header line.
      return !searched || scanner.restart_at(data_start);
    }
    const int64_t length = std::max<int64_t>(0, data_end - data_start);
    const int last_byte = length > 0 ? scanner.byte_at(data_end - 1) : -1;
    const uint32_t received = scanner.end_body(data_start + length);
    show_label(format_text("Found block %d of %d of ", {header.number, header.count}), header.name);
    PartSet& set = set_for(header, *trailer);
    PartRecord record{file.path,         file.name,   data_start, length,
                      trailer->checksum, received,    {},         BodyForm::as_received,
                      line_end,          std::nullopt};
    if (last_byte >= 0) record.last_byte = static_cast<uint8_t>(last_byte);
    add_part(set, header.number, std::move(record));
    return true;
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

  // The set of these fields, found by them at once, or a new one.
  PartSet& set_for(const HeaderFields& header, const TrailerFields& trailer) {
    auto [at, added] =
        set_index_.try_emplace(set_key(header.name, header.count, trailer.date_time), sets_.size());
    if (!added) {
      PartSet& set = sets_[at->second];
      if (trailer.version) set.version = *trailer.version;
      return set;
    }
    PartSet set;
    set.name = header.name;
    set.count = header.count;
    set.date_time = trailer.date_time;
    set.version = trailer.version.value_or(0);
    sets_.push_back(std::move(set));
    return sets_.back();
  }

  // A part that arrives twice (a message sent again) is passed over when
  // both copies are the same; of two that differ, the one that matches its
  // checksum is used. Two different copies that both match, or that cannot
  // be told apart, leave the set refused when its turn comes.
  void add_part(PartSet& set, int number, PartRecord record) {
    auto [at, added] = set.parts.try_emplace(number, std::move(record));
    if (added) return;
    PartRecord& slot = at->second;
    if (same_body(slot, record)) return;
    if (set.checked()) {
      const bool old_good = verify(slot);
      const bool new_good = verify(record);
      if (old_good != new_good) {
        if (new_good) slot = std::move(record);
        return;
      }
      // Two copies that match the same checksum hold the same text.
      if (old_good && slot.checksum == record.checksum) return;
      if (!old_good) return;
    }
    if (!set.duplicate) set.duplicate = number;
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
    earlier.received.reset();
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
  std::optional<RepairedParts> repair(PartSet& set, PartTable& table) {
    if (set.recovery.empty() || !set.checked()) return std::nullopt;
    bool needed = !set.complete();
    for (std::optional<PartRecord>& part : table) {
      if (part && !verify(*part)) needed = true;
    }
    if (!needed) return std::nullopt;
    RepairRequest request;
    request.name = set.name;
    request.shown_name = shown(set.name);
    request.count = set.count;
    request.parts = table;
    request.recovery = set.recovery;
    RepairedParts repaired = repair_parts(platform_, reporter_, request, result_);
    for (auto& [j, record] : repaired.records) table[static_cast<size_t>(j)] = std::move(record);
    return repaired;
  }

  void combine_set(PartSet& set) {
    if (set.duplicate) {
      stop(format_text("Duplicate of part %d of %d of %s",
                       {*set.duplicate, set.count, shown(set.name)}),
           "  ", MessageKind::detail);
      return ended(Status::failed, false);
    }
    // Only a set that can be joined takes a slot for each of its parts.
    PartTable table;
    if (set.complete() || (set.checked() && !set.recovery.empty())) table = table_of(set);
    const std::optional<RepairedParts> repaired = repair(set, table);
    if (!set.complete() && !(repaired && repaired->repaired)) {
      const std::string line1 =
          format_text("Found only %d block of %d of %s", {set.found(), set.count, shown(set.name)});
      const std::string line2 = missing_parts_text(set.parts, set.count);
      std::string boxed =
          line2.size() > BOX_LINE_ROOM ? line2.substr(0, BOX_LINE_ROOM - 3) + "..." : line2;
      report(Message{line1, boxed, MessageKind::detail, line1 + "\n" + line2 + "\n"});
      ended(Status::failed, false);
      return;
    }
    join_set(set, table);
  }

  // The checks made before the output is created; false when combine is
  // to stop for this set, its reason reported.
  bool may_join(const PartSet& set, PartTable& table, const std::string& output_name) {
    // The name comes from outside: only its last component is used, and
    // only when it can name a plain file in the current directory.
    if (!usable_output_name(output_name))
      return stop("Can't open ", shown(output_name), MessageKind::result);
    // The join still has to read every file that holds a part; the output
    // must not take the place of one of them.
    std::set<std::pair<std::string, std::string>> part_files;
    for (const std::optional<PartRecord>& part : table) {
      part_files.insert({part->path, part->file_name});
    }
    for (const auto& [path, name] : part_files) {
      int handle = platform_.open_read(path);
      if (handle < 0) return stop("Can't open ", name, MessageKind::result);
      bool same = platform_.same_file(handle, output_name);
      platform_.close(handle);
      if (same)
        return stop("Output would replace a part file:", shown(output_name), MessageKind::result);
    }
    if (set.checked() && !lengths_agree(table))
      return stop(NOT_ONE_TEXT, "  ", MessageKind::caution);
    return true;
  }

  // Whether the lengths of the bodies can be those of one split. Only
  // bodies that match their checksums as received show the lengths split
  // gave them; with any other, nothing is concluded.
  bool lengths_agree(PartTable& table) {
    std::vector<BodyEnd> ends;
    for (std::optional<PartRecord>& part : table) {
      if (!verify(*part) || part->form != BodyForm::as_received) return true;
      const std::optional<uint8_t> last = part->last_byte;
      if (part->data_length > 0 && !last) return true;
      ends.push_back({part->data_length, last == '\r' || last == '\n'});
    }
    return lengths_make_one_split(ends);
  }

  void join_set(PartSet& set, PartTable& table) {
    const std::string output_name(base_name_of(set.name));
    if (!may_join(set, table, output_name)) return ended(Status::failed, false);
    const bool checked = set.checked();
    if (!checked) {
      reporter_.warning(message_of("WARNING!!! File is split with an old version of ruvo",
                                   "  It's not possible to make the checksum control !",
                                   MessageKind::old_version));
    }
    int output = platform_.create_output(output_name);
    if (output < 0) {
      stop("Can't open ", shown(output_name), MessageKind::result);
      return ended(Status::failed, false);
    }
    std::optional<bool> checksum_error = copy_parts(output, set, table, output_name);
    if (!checksum_error) return ended(Status::failed, false);
    // A date and time that cannot be set, or are no date, leave the file as
    // it is.
    if (checked && set.date_time && is_real_date(dos_from_value(*set.date_time))) {
      platform_.set_date_time(output, dos_from_value(*set.date_time));
    }
    // A joined text is good only when it decodes whole: parts of two splits
    // of one file share its name, count and date.
    bool proved = true;
    if (!*checksum_error && joined_head_ == START_MARKER) {
      std::string failed_file;
      std::optional<TextProof> proof =
          prove_joined_text(platform_, table, block_size_, failed_file);
      if (!proof) {
        close_output(output, output_name, false);
        stop("Error reading ", failed_file, MessageKind::result);
        return ended(Status::failed, false);
      }
      proved = *proof != TextProof::disproved;
    }
    if (!close_output(output, output_name, checked && !*checksum_error && proved)) {
      stop("Error writing in ", shown(output_name), MessageKind::result);
      return ended(Status::failed, false);
    }
    if (*checksum_error) return ended(Status::unverified, false);
    if (!proved) return ended(Status::unverified, false, NOT_ONE_TEXT);
    // Old-version parts are joined without checksums: a regular end that is
    // not verified.
    ended(checked ? Status::succeeded : Status::unverified, true);
    if (options_.joined) {
      Outcome after = options_.joined(closed_name_);
      for (const Message& message : after.messages) report(message);
      worst_ = std::max(worst_, after.status);
    }
  }

  // Copies every body into the output, in part order. Whether a checksum
  // was wrong; none when the join stopped, the output closed and the
  // reason reported.
  std::optional<bool> copy_parts(int output, const PartSet& set, PartTable& table,
                                 const std::string& output_name) {
    const bool checked = set.checked();
    bool checksum_error = false;
    joined_head_.clear();
    for (int k = 1; k <= set.count; ++k) {
      PartRecord& record = *table[static_cast<size_t>(k - 1)];
      show_label(format_text("Join block %d of %d of ", {k, set.count}), set.name);
      const bool good = !checked || verify(record);
      // The bytes copied must still be those that were checked: a part
      // file changed since then fails as a read would.
      std::optional<uint32_t> expected = checked && good ? record.checksum : record.received;
      Copy copy = copy_body(output, record, checked && good ? record.form : BodyForm::as_received,
                            expected);
      if (copy != Copy::done) {
        close_output(output, output_name, false);
        if (copy == Copy::write_failed) {
          stop("Error writing in ", shown(output_name), MessageKind::result);
        } else {
          stop(copy == Copy::open_failed ? "Can't open " : "Error reading ", record.file_name,
               MessageKind::result);
        }
        return std::nullopt;
      }
      if (!good) {
        checksum_error = true;
        if (!go_on_after_checksum_error(k, record.file_name)) {
          // The answer stops the join; a close that fails too still says
          // that what was written did not reach the disk.
          if (!close_output(output, output_name, false)) {
            stop("Error writing in ", shown(output_name), MessageKind::result);
          }
          return std::nullopt;
        }
      }
    }
    return checksum_error;
  }

  enum class Copy { done, open_failed, read_failed, write_failed };

  // Copies one body to the output in a form, folding what it writes into
  // a checksum that must come to expected, when that is known. Every write
  // is checked at once, so that a failure stops the join at the part in
  // which it happened.
  Copy copy_body(int output, const PartRecord& record, BodyForm form,
                 std::optional<uint32_t> expected) {
    int part = platform_.open_read(record.path);
    if (part < 0) return Copy::open_failed;
    LineEndRestorer restorer(form);
    std::vector<uint8_t> restored;
    bool write_failed = false;
    uint32_t checksum = 0;
    auto write = [&](const uint8_t* data, int64_t n) {
      if (write_checked(output, data, n, checksum)) return true;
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
    if (expected && checksum != *expected) return Copy::read_failed;
    return Copy::done;
  }

  // Writes n bytes to the output and folds them into checksum, the fold
  // made by the helper while the kernel copies a large stretch.
  bool write_checked(int output, const uint8_t* data, int64_t n, uint32_t& checksum) {
    if (joined_head_.size() < START_MARKER.size()) {
      joined_head_.append(
          reinterpret_cast<const char*>(data),
          std::min(START_MARKER.size() - joined_head_.size(), static_cast<size_t>(n)));
    }
    auto fold = [&checksum, data, n] {
      checksum = crc32_update(checksum, data, static_cast<size_t>(n));
    };
    if (n < OVERLAP_MIN) {
      fold();
      return platform_.write(output, data, n) == n;
    }
    if (!helper_) helper_.emplace();
    helper_->start(fold);
    const bool written = platform_.write(output, data, n) == n;
    helper_->wait();
    return written;
  }

  // Whether to go on after part k's checksum was wrong. Without anyone to
  // ask, the answer is no: nothing unverified is made silently.
  bool go_on_after_checksum_error(int k, const std::string& file_name) {
    return reporter_.ask(
        message_of(format_text("!!! Checksum error in part %d - File: %s", {k, file_name}),
                   "    Continue? (y/n)   ", MessageKind::question));
  }

  FileSystem& platform_;
  Reporter& reporter_;
  const std::vector<PartSource>& files_;
  const CombineOptions& options_;
  int64_t block_size_;
  std::vector<PartSet> sets_;
  // Where each set stands in sets_, by its set_key.
  std::unordered_map<std::string, size_t> set_index_;
  // In the file being searched, from this offset on: where the last end
  // marker of each kind of trailer stands.
  int64_t trailers_known_from_ = INT64_MAX;
  std::unordered_map<std::string, int64_t> trailers_after_;
  Status worst_ = Status::succeeded;
  std::optional<Message> kept_;
  // The first bytes written of the set being joined: whether it is a text.
  std::string joined_head_;
  // The name the last output closed was given.
  std::string closed_name_;
  // Folds checksums beside the join's writes; made for the first join.
  std::optional<Helper> helper_;
  Outcome result_;
};

}  // namespace

Outcome combine_parts(FileSystem& platform, Reporter& reporter,
                      const std::vector<PartSource>& files, const CombineOptions& options) {
  return Combine(platform, reporter, files, options).run();
}

}  // namespace ruvo
