#include "parts/part_search.h"

#include <algorithm>
#include <climits>
#include <string_view>

#include "codec/names.h"
#include "partfile/joined_lines.h"
#include "partfile/line_fields.h"
#include "partfile/part_format.h"
#include "text/format.h"

namespace ruvo {

namespace {

int clamp_to_int(int64_t value) {
  return static_cast<int>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// "N of COUNT of file NAME" on the line of a header's or a trailer's
// marker, when they read.
template <class In>
std::optional<PartFields> read_fields(In& in) {
  PartFields fields;
  int64_t number = 0;
  int64_t count = 0;
  if (!(in.read_number(number) && in.read_keyword("of") && in.read_number(count) &&
        in.read_keyword("of") && in.read_keyword("file") &&
        in.read_word(fields.name, NAME_WORD_LIMIT))) {
    return std::nullopt;
  }
  fields.number = clamp_to_int(number);
  fields.count = clamp_to_int(count);
  return fields;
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

bool same_fields(const PartFields& a, const PartFields& b) {
  return a.number == b.number && a.count == b.count && a.name == b.name;
}

// What tells the trailers of one part from others', as one word.
std::string fields_key(const PartFields& fields) {
  return fields.name + '\n' + std::to_string(fields.count) + '\n' + std::to_string(fields.number);
}

// The rest of a trailer whose first fields agree with its header's.
template <class In>
TrailerFields read_trailer_rest(In& in) {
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

// Whether the rest of a trailer holds every field of its version, from 2
// on, and nothing after them.
bool well_formed(const TrailerFields& trailer, const line_fields::LineText& rest) {
  return trailer.version && *trailer.version >= 2 && trailer.date_time && rest.blank_after();
}

bool is_line_end(int c) { return c == '\r' || c == '\n'; }

// Whether every number of a trailer's rest is one a 32-bit field prints:
// digits that ran on into the next line make a longer one.
bool numbers_fit(std::string_view rest) {
  line_fields::LineText in(rest);
  int64_t value = 0;
  while (in.read_number(value)) {
    if (value < INT32_MIN || value > UINT32_MAX) return false;
  }
  return true;
}

// What the rest of a trailer after its name holds.
bool is_number_part(int c) {
  return fields::is_digit(c) || c == '-' || c == '+' || line_fields::is_blank(c);
}

// How much of a line a quote prefix of depth '>' takes: blanks and '>' up
// to its depth-th '>', then one blank; nothing where it has fewer.
size_t quote_prefix_length(std::string_view line, int depth) {
  int seen = 0;
  for (size_t i = 0; depth > 0 && i < line.size(); ++i) {
    if (line[i] == '>' && ++seen == depth) {
      return i + 1 < line.size() && line_fields::is_blank(line[i + 1]) ? i + 2 : i + 1;
    }
    if (line[i] != '>' && !line_fields::is_blank(line[i])) break;
  }
  return 0;
}

// A trailer whose line a wrap cut in two: where its marker stands in the
// first piece, and its fields.
struct CutTrailer {
  size_t marker = 0;
  TrailerFields trailer;
};

// The trailer of the part of this header, where the end of one line and
// the start of the next join into it: its marker begins in the first, and
// the fields up to its name reach into the second (a cut after them the
// search joins itself, see PartSearch::joined_trailer).
std::optional<CutTrailer> cut_trailer(std::string_view before, std::string_view after,
                                      const PartFields& header) {
  const std::string joined = std::string(before) + std::string(after);
  for (size_t marker = joined.find(PART_END_MARKER); marker < before.size();
       marker = joined.find(PART_END_MARKER, marker + 1)) {
    const size_t fields_at = marker + PART_END_MARKER.size();
    line_fields::LineText in(std::string_view(joined).substr(fields_at));
    std::optional<PartFields> fields = read_fields(in);
    if (!fields || !same_fields(*fields, header) || fields_at + in.used() <= before.size()) {
      continue;
    }
    const TrailerFields trailer = read_trailer_rest(in);
    if (!well_formed(trailer, in)) return std::nullopt;
    return CutTrailer{marker, trailer};
  }
  return std::nullopt;
}

}  // namespace

bool PartSearch::run(const std::vector<PartSource>& files) {
  for (const PartSource& file : files) {
    int handle = platform_.open_read(file.path);
    if (handle < 0) return log_.stop("Can't open ", file.name, MessageKind::result);
    scanner_.start(handle);
    search_file(file);
    platform_.close(handle);
    // What could not be read of it may have held parts.
    if (scanner_.failed()) {
      Outcome failed = read_error_outcome(file.name);
      log_.report(failed.last());
      log_.worsen(failed.status);
    }
  }
  prove_waiting();
  return true;
}

// Searches one file for parts to its end. The caller closes the file.
void PartSearch::search_file(const PartSource& file) {
  trailers_known_from_ = INT64_MAX;
  trailers_after_.clear();
  static constexpr std::string_view BEGIN_MARKERS[] = {PART_BEGIN_MARKER,
                                                       recovery::RECOVERY_BEGIN_MARKER};
  int64_t marker_at = 0;
  int which = 0;
  while ((which = scanner_.find_any(BEGIN_MARKERS, marker_at)) >= 0) {
    if (which == 1) {
      end_cut(marker_at);
      add_recovery_part(file, marker_at);
      continue;
    }
    const QuotePrefix quote = quote_before(marker_at);
    // A marker without the fields of a header is ordinary text.
    scanner_.hold(marker_at);
    std::optional<PartFields> header = read_fields(scanner_);
    scanner_.release();
    if (!header) {
      scanner_.resume_at(marker_at + 1);
      continue;
    }
    end_cut(marker_at);
    if (usable(*header, file) && !read_part(file, *header, quote)) {
      unended_.reset();
      return;
    }
  }
  end_cut(scanner_.tell());
}

QuotePrefix PartSearch::quote_before(int64_t marker_at) const {
  // No longer a run than a reply's quoting makes.
  constexpr int64_t LIMIT = 256;
  QuotePrefix quote;
  int64_t at = marker_at;
  while (at > 0 && marker_at - at < LIMIT) {
    const int c = scanner_.byte_at(at - 1);
    if (c == '\r' || c == '\n') break;
    if (c != '>' && c != ' ' && c != '\t') return {};
    --at;
  }
  if (at > 0 && scanner_.byte_at(at - 1) != '\r' && scanner_.byte_at(at - 1) != '\n') return {};
  for (int64_t i = at; i < marker_at; ++i) {
    const char c = static_cast<char>(scanner_.byte_at(i));
    quote.text.push_back(c);
    if (c == '>') ++quote.depth;
  }
  if (quote.depth == 0) return {};
  return quote;
}

void PartSearch::end_cut(int64_t at) {
  if (!unended_) return;
  PartRecord& record = unended_->part.record;
  record.data_length = std::max<int64_t>(0, at - record.data_start);
  // Kept even when nothing of its body is there: what was said of it goes
  // once the part is rebuilt.
  if (!ended_by_cut_trailer(at)) {
    sets_.add_cut(unended_->header.name, unended_->header.count, unended_->header.number,
                  std::move(unended_->part));
  }
  unended_.reset();
}

bool PartSearch::usable(const PartFields& header, const PartSource& file) {
  if (name_too_long(header.name)) {
    log_.pass_over(
        format_text("File name too long in part %d of %d", {header.number, header.count}),
        file.name, MessageKind::detail);
    return false;
  }
  const std::string name = visible_name(header.name);
  // Part 0 is never one that split writes.
  if (header.number == 0) {
    log_.pass_over(format_text("Duplicate of part %d of %d of %s", {0, header.count, name}), "  ",
                   MessageKind::detail);
    return false;
  }
  // Only numbers the table has room for can be recorded, a count beyond
  // them could never be completed, and a number beyond its count is no
  // part of its set.
  if (header.number < 1 || header.number > PART_TABLE_SIZE || header.count < 1 ||
      header.count > PART_TABLE_SIZE || header.number > header.count) {
    log_.pass_over(
        format_text("Part %d of %d of %s out of range", {header.number, header.count, name}),
        file.name, MessageKind::detail);
    return false;
  }
  return true;
}

// Whether a search from data_start is known to find no trailer for these
// fields.
bool PartSearch::known_unended(const PartFields& header, int64_t data_start) const {
  if (data_start < trailers_known_from_) return false;
  auto last = trailers_after_.find(fields_key(header));
  return last == trailers_after_.end() || last->second < data_start;
}

// The trailer that ends a body begun at data_start, and where its marker
// stands; none when the file ends first. An end marker counts only with a
// trailer that agrees with the header: the body may hold the marker's
// letters. A search that finds none has seen every trailer to the end of
// the file and keeps where the last of each kind stands, so that later
// headers without one fail at once: headers that are never ended cost one
// search of the file, not one each.
std::optional<TrailerRead> PartSearch::find_trailer(const PartFields& header, int64_t data_start,
                                                    int quote_depth, int64_t& data_end) {
  if (known_unended(header, data_start)) return std::nullopt;
  scanner_.begin_body(data_start);
  std::unordered_map<std::string, int64_t> seen;
  while (scanner_.find(PART_END_MARKER, data_end)) {
    scanner_.hold(data_end);
    std::optional<PartFields> fields = read_fields(scanner_);
    if (fields && same_fields(*fields, header)) {
      std::string rest;
      int c = scanner_.get();
      for (; c >= 0 && is_number_part(c); c = scanner_.get()) rest.push_back(static_cast<char>(c));
      scanner_.unget(c);
      line_fields::LineText line(rest);
      return TrailerRead{read_trailer_rest(line), joined_trailer(rest, quote_depth)};
    }
    if (fields) seen[fields_key(*fields)] = data_end;
    scanner_.release();
    scanner_.resume_at(data_end + 1);
  }
  trailers_after_ = std::move(seen);
  trailers_known_from_ = data_start;
  return std::nullopt;
}

// The rest of a trailer whose line a wrap cut after the name (the scanner
// just behind that line's last byte): the line joined with the next, where
// that holds only numbers and blanks up to its own end and the two make
// every field of the trailer. The scanner is left behind what was taken.
std::optional<TrailerFields> PartSearch::joined_trailer(const std::string& line_rest,
                                                        int quote_depth) {
  const int64_t line_end_at = scanner_.tell();
  if (scanner_.line_end() == 0) return std::nullopt;
  // No longer than a quote prefix and the numbers of a trailer.
  constexpr size_t LONGEST = 96;
  std::string next;
  int c = scanner_.get();
  for (; c >= 0 && !is_line_end(c) && next.size() <= LONGEST; c = scanner_.get()) {
    next.push_back(static_cast<char>(c));
  }
  scanner_.unget(c);
  next.erase(0, quote_prefix_length(next, quote_depth));
  if ((c < 0 || is_line_end(c)) && std::all_of(next.begin(), next.end(), is_number_part) &&
      std::any_of(next.begin(), next.end(), fields::is_digit)) {
    const std::string text = line_rest + next;
    line_fields::LineText joined(text);
    TrailerFields trailer = read_trailer_rest(joined);
    if (well_formed(trailer, joined) && numbers_fit(text)) return trailer;
  }
  scanner_.resume_at(line_end_at);
  return std::nullopt;
}

// Reads a part's body and trailer once its header has been read; false
// when the file cannot be searched further.
bool PartSearch::read_part(const PartSource& file, const PartFields& header,
                           const QuotePrefix& quote) {
  int line_end = 0;
  const int64_t data_start = body_start(scanner_, line_end);
  int64_t data_end = 0;
  const bool searched = !known_unended(header, data_start);
  std::optional<TrailerRead> trailer = find_trailer(header, data_start, quote.depth, data_end);
  if (!trailer) {
    // Recovery parts may still repair it from what its body holds, when
    // its set has them: until then it is reported as passed over.
    const size_t report = log_.pass_over_for_now(
        format_text("Problems in part %d of %d of %s",
                    {header.number, header.count, visible_name(header.name)}),
        "  ", MessageKind::detail);
    PartRecord record;
    record.path = file.path;
    record.file_name = file.name;
    record.data_start = data_start;
    record.verdict = false;
    record.header_line_end = line_end;
    record.cut = true;
    record.quote_depth = quote.depth;
    record.quote_prefix = quote.text;
    if (file.undone_at) record.undone_before = file.undone_at(data_start);
    unended_ = Unended{header, CutPart{std::move(record), report}};
    // The search goes on right behind the header line.
    return !searched || scanner_.restart_at(data_start);
  }
  const int64_t length = std::max<int64_t>(0, data_end - data_start);
  const int last_byte = length > 0 ? scanner_.byte_at(data_end - 1) : -1;
  const uint32_t received = scanner_.end_body(data_start + length);
  reporter_.progress_line(format_text("Found block %d of %d of ", {header.number, header.count}),
                          header.name);
  PartRecord record{file.path,
                    file.name,
                    data_start,
                    length,
                    trailer->line.checksum,
                    received,
                    {},
                    BodyForm::as_received,
                    line_end,
                    std::nullopt,
                    false,
                    std::nullopt,
                    quote.depth,
                    quote.text};
  if (last_byte >= 0) record.last_byte = static_cast<uint8_t>(last_byte);
  if (file.undone_at) record.undone_before = file.undone_at(data_start);
  if (bodies_ != nullptr) bodies_->push_back({file.path, data_start, data_start + length});
  if (trailer->joined && added_by_joined_trailer(header, *trailer, record)) return true;
  PartSet& set =
      sets_.set_for(header.name, header.count, trailer->line.date_time, trailer->line.version);
  sets_.add_part(set, header.number, std::move(record));
  return true;
}

bool PartSearch::ended_by_cut_trailer(int64_t at) {
  const PartFields& header = unended_->header;
  const PartRecord& cut = unended_->part.record;
  JoinedLines lines(platform_, cut.path, cut.data_start, at);
  while (lines.next()) {
    const std::string_view before = lines.before();
    if (before.empty()) continue;
    std::string after(lines.after());
    after.erase(0, quote_prefix_length(after, cut.quote_depth));
    std::optional<CutTrailer> found = cut_trailer(before, after, header);
    // A piece that begins with '.' may have come dot-stuffed.
    if (!found && after.compare(0, 2, "..") == 0)
      found = cut_trailer(before, after.substr(1), header);
    if (!found) continue;
    PartRecord record = cut;
    record.data_length = lines.before_offset(found->marker) - cut.data_start;
    record.checksum = found->trailer.checksum;
    record.verdict.reset();
    record.cut = false;
    if (found->marker > 0) record.last_byte = static_cast<uint8_t>(before[found->marker - 1]);
    if (add_by_cut_trailer(header, found->trailer, record, unended_->part.report)) return true;
    if (!waits_for_part_before(header, found->trailer)) return false;
    waiting_.push_back(
        {header, found->trailer, std::move(record), std::move(unended_->part), found->trailer});
    return true;
  }
  return false;
}

// A trailer that a wrap cut after the name is the one its line and the
// next make where the body proves by it, or may once the part before it
// is found.
bool PartSearch::added_by_joined_trailer(const PartFields& header, const TrailerRead& trailer,
                                         const PartRecord& record) {
  PartRecord proved = record;
  proved.checksum = trailer.joined->checksum;
  if (add_by_cut_trailer(header, *trailer.joined, proved, std::nullopt)) return true;
  if (!waits_for_part_before(header, *trailer.joined)) return false;
  waiting_.push_back({header, *trailer.joined, std::move(proved), std::nullopt, trailer.line});
  return true;
}

// Without the part before it a byte-mode body's column is searched, which
// may miss it: the proof waits for that part.
bool PartSearch::waits_for_part_before(const PartFields& header,
                                       const TrailerFields& trailer) const {
  return header.number > 1 &&
         !sets_.has_part(header.name, header.count, trailer.date_time, header.number - 1);
}

bool PartSearch::add_by_cut_trailer(const PartFields& header, const TrailerFields& trailer,
                                    const PartRecord& record, std::optional<size_t> report) {
  if (!sets_.add_proved(header.name, header.count, trailer.date_time, trailer.version,
                        header.number, record)) {
    return false;
  }
  if (!report) return true;
  reporter_.progress_line(format_text("Found block %d of %d of ", {header.number, header.count}),
                          header.name);
  if (bodies_ != nullptr) {
    bodies_->push_back({record.path, record.data_start, record.data_start + record.data_length});
  }
  log_.withdraw(*report);
  return true;
}

void PartSearch::prove_waiting() {
  std::stable_sort(waiting_.begin(), waiting_.end(), [](const Waiting& a, const Waiting& b) {
    return a.header.number < b.header.number;
  });
  for (Waiting& part : waiting_) {
    const PartFields& header = part.header;
    std::optional<size_t> report;
    if (part.cut) report = part.cut->report;
    if (add_by_cut_trailer(header, part.trailer, part.record, report)) continue;
    if (part.cut) {
      sets_.add_cut(header.name, header.count, header.number, std::move(*part.cut));
      continue;
    }
    part.record.checksum = part.line.checksum;
    sets_.add_part(sets_.set_for(header.name, header.count, part.line.date_time, part.line.version),
                   header.number, std::move(part.record));
  }
  waiting_.clear();
}

// A recovery part joins the set of its data parts' name, count and date,
// or begins it when none of them has been found yet.
void PartSearch::add_recovery_part(const PartSource& file, int64_t marker_at) {
  std::optional<RecoveryPartRecord> part =
      read_recovery_part(scanner_, marker_at, file.path, file.name);
  if (!part) {
    scanner_.resume_at(marker_at + 1);
    return;
  }
  const recovery::RecoveryHeader& header = part->header;
  if (header.data_parts < 1 || header.data_parts > PART_TABLE_SIZE || name_too_long(header.name)) {
    return;
  }
  reporter_.progress_line(format_text("Found recovery %d of %d of ", {header.index, header.count}),
                          header.name);
  if (bodies_ != nullptr) bodies_->push_back({file.path, part->body_start, part->body_end});
  // Only data parts that carry checksums are made recovery parts for.
  sets_.set_for(header.name, header.data_parts, header.date_time, 2)
      .recovery.push_back(std::move(*part));
}

}  // namespace ruvo
