/*
 * Judges from a body's raw bytes which changes it went through, and reads the body with such
 * changes undone. ReadingSigns collects signs byte by byte and settles each line's width when its
 * line end comes, so feed may cut the body anywhere. ReadingSource passes blocks from the undoing
 * source through either the rewrapper or the line-end restorer, never both, and read_in_reading
 * drains it into a callback.
 */
#include "partfile/body_reading.h"

#include <algorithm>
#include <string_view>

#include "codec/candidate_readings.h"
#include "codec/encoded_format.h"
#include "platform/file_stream.h"
#include "text/format.h"

namespace ruvo {

namespace {

bool is_line_end(uint8_t c) { return c == '\r' || c == '\n'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

size_t ReadingSigns::data_from(std::string_view line) const {
  if (!quoted_) return 0;
  size_t from = 0;
  while (from < line.size() && (line[from] == '>' || line[from] == ' ' || line[from] == '\t')) {
    ++from;
  }
  return from;
}

void ReadingSigns::feed(const uint8_t* data, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = data[i];
    // Empty lines are passed over, which also makes CR LF end a line just once. A last line
    // without a line end is not counted in the widths.
    if (is_line_end(c)) {
      if (!line_.empty()) end_line();
      continue;
    }
    line_.push_back(static_cast<char>(c));
    const size_t at = line_.size();
    // Only two dots where the data begin count: "> ..x" in a quoted body has its data at 2 and
    // matches when the fourth character comes; a third dot would not match again.
    if (c == '.' && at >= 2 && line_[at - 2] == '.' && data_from(line_) == at - 2) {
      changes_ |= DOT_STUFFING;
      ++shrink_;
    }
    if (at >= 3 && line_[at - 3] == '=') {
      const std::string_view escape = std::string_view(line_).substr(at - 2);
      if (escape == "3D" || escape == "20") {
        changes_ |= QUOTED_PRINTABLE;
        shrink_ += 2;
      }
    }
    if (c == '&') reference_.clear();
    if (c == '&' || !reference_.empty()) reference_.push_back(static_cast<char>(c));
    if (c == ';' && !reference_.empty()) {
      if (referenced_byte(reference_) >= 0) {
        changes_ |= CHARACTER_REFERENCES;
        shrink_ += static_cast<int>(reference_.size()) - 1;
      }
      reference_.clear();
    }
    // Gives up a reference still open at 13 characters, so that a stray '&' does not gather the
    // rest of the line.
    if (reference_.size() > 12) reference_.clear();
  }
}

void ReadingSigns::end_line() {
  // Blanks next to a line end: format=flowed's stuffing, trailing blanks.
  if (is_blank(line_.front()) || is_blank(line_.back())) changes_ |= LINE_END_BLANKS;
  // A soft break: a line that ends in '=' short of a data line's width.
  if (line_.back() == '=' && static_cast<int>(line_.size()) != DATA_LINE_LENGTH) {
    changes_ |= QUOTED_PRINTABLE;
  }
  const size_t from = data_from(line_);
  if (!is_text_field_line(std::string_view(line_).substr(from))) {
    // Its width once what its signs show is undone.
    const int width = static_cast<int>(line_.size() - from) - shrink_;
    ++lines_;
    if (width > widest_) {
      widest_ = width;
      widest_lines_ = 0;
    }
    if (width == widest_) ++widest_lines_;
  }
  line_.clear();
  reference_.clear();
  shrink_ = 0;
}

ReadingSource::ReadingSource(FileSystem& files, int handle, const PartRecord& record,
                             const BodyReading& reading)
    : source_(files, handle, record.data_start, reading.changes, reading.quote_depth),
      rewrap_(reading.rewrapped > 0),
      rewrapper_(reading.start_column, reading.ends_inside_line, reading.ends_in_cr),
      restorer_(record.form) {
  source_.end_at(record.data_start + record.data_length);
  source_.begin_at_line_start();
}

int64_t ReadingSource::next_block(int64_t n, const uint8_t*& data) {
  out_.clear();
  // A stage may take a block and put out nothing yet; returning 0 then would be read as the end,
  // so reading goes on until there are bytes or the source ends.
  while (out_.empty() && !finished_) {
    const uint8_t* in = nullptr;
    const int64_t got = source_.next_block(n, in);
    if (got < 0) return -1;
    if (got == 0) {
      finished_ = true;
      if (rewrap_) {
        rewrapper_.finish(out_);
      } else {
        uint8_t tail[2];
        out_.assign(tail, tail + restorer_.finish(tail));
      }
    } else if (rewrap_) {
      rewrapper_.put(in, static_cast<size_t>(got), out_);
    } else {
      out_.resize(LineEndRestorer::room_for(static_cast<size_t>(got)));
      out_.resize(restorer_.put(in, static_cast<size_t>(got), out_.data()));
    }
  }
  data = out_.data();
  return static_cast<int64_t>(out_.size());
}

int ReadingSigns::rewrapped_width() const {
  // Ten lines need at least four of the widest: three give 9 < 10, and so 0.
  if (widest_ == 0 || widest_ == DATA_LINE_LENGTH || 3 * widest_lines_ < lines_) return 0;
  return widest_;
}

bool read_in_reading(FileSystem& files, int handle, const PartRecord& record,
                     const BodyReading& reading, const BodyUse& use) {
  ReadingSource source(files, handle, record, reading);
  for (;;) {
    const uint8_t* data = nullptr;
    const int64_t n = source.next_block(64 * 1024, data);
    if (n < 0) return false;
    if (n == 0) return true;
    // A stop asked for by use gives false as well, so the result alone does not tell it from a
    // failed read.
    if (!use(data, n)) return false;
  }
}

std::vector<std::string> reading_words(const BodyReading& reading) {
  std::vector<std::string> words = undone_words(reading.changes, reading.quote_prefix);
  if (reading.rewrapped > 0) words.push_back(format_text("re-wrapped at %d", {reading.rewrapped}));
  return words;
}

}  // namespace ruvo
