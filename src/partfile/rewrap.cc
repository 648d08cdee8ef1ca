/*
 * Cuts re-wrapped text data again into lines of DATA_LINE_LENGTH characters, for one start column
 * or several at once. RewrapLines drops the line ends it meets, tells field lines from data lines
 * by their first characters and hands both to each RewrapCut, which counts columns and puts line
 * ends of its own. Rewrapper collects the bytes in a vector, while RewrapChecksums keeps only a
 * checksum per start column. The whole body goes in before finish() or fit(), which settle its
 * last line.
 */
#include "partfile/rewrap.h"

#include <algorithm>
#include <string_view>

#include "codec/crc32.h"
#include "codec/encoded_format.h"

namespace ruvo {

namespace {

constexpr uint8_t CR_LF[] = {'\r', '\n'};

bool is_line_end(uint8_t c) { return c == '\r' || c == '\n'; }

// Enough of a line's first characters to tell a field line.
constexpr size_t TOLD_AFTER = std::max(START_MARKER.size(), END_MARKER.size()) + 1;

const uint8_t* bytes_of(const std::string& text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

}  // namespace

bool is_text_field_line(std::string_view line) {
  auto starts = [&](std::string_view marker) {
    return line.size() > marker.size() && line.substr(0, marker.size()) == marker &&
           line[marker.size()] == ' ';
  };
  return starts(START_MARKER) || starts(END_MARKER);
}

void RewrapCut::data(const uint8_t* in, size_t n) {
  while (n > 0) {
    // The line end after a full line waits for the next data character.
    if (column_ >= DATA_LINE_LENGTH) line_end();
    // With 3 columns left and 10 bytes given, 3 go out, then a line end, then 7, and column_ ends
    // at 7.
    const size_t take = std::min(n, static_cast<size_t>(DATA_LINE_LENGTH - column_));
    out(in, take);
    column_ += static_cast<int>(take);
    in += take;
    n -= take;
  }
}

void RewrapCut::field_begun() {
  // At column 0 the line before is already closed, and another line end would add an empty line.
  if (column_ > 0) line_end();
}

void RewrapCut::field_ended() {
  out(CR_LF, 2);
  column_ = 0;
}

void RewrapCut::ended_after_line_end(bool cr_alone) {
  if (column_ == 0) return;
  if (cr_alone) {
    out(CR_LF, 1);
    // The LF is still owed: a later line_end() puts it alone.
    column_ = DATA_LINE_LENGTH + 1;
  } else {
    line_end();
  }
}

void RewrapCut::line_end() {
  // A body that began between the CR and the LF of a line end.
  if (column_ == DATA_LINE_LENGTH + 1) {
    out(CR_LF + 1, 1);
  } else {
    out(CR_LF, 2);
  }
  column_ = 0;
}

void RewrapLines::put(const uint8_t* in, size_t n, std::span<RewrapCut* const> cuts) {
  size_t i = 0;
  while (i < n) {
    if (is_line_end(in[i])) {
      // A line too short to be told earlier is decided on what it has. With start_ empty, as at
      // the LF of a CR LF, nothing goes out.
      if (line_ == Line::undecided && !start_.empty()) decide(cuts);
      if (line_ == Line::field) {
        for (RewrapCut* cut : cuts) cut->field_ended();
      }
      line_ = Line::undecided;
      start_.clear();
      ended_line_ = true;
      ++i;
      continue;
    }
    ended_line_ = false;
    if (line_ == Line::undecided) {
      start_.push_back(static_cast<char>(in[i++]));
      // start_ outlives the call, so a marker cut between two pieces is still recognised.
      if (start_.size() == TOLD_AFTER) decide(cuts);
      continue;
    }
    const size_t from = i;
    while (i < n && !is_line_end(in[i])) ++i;
    for (RewrapCut* cut : cuts) {
      if (line_ == Line::data) {
        cut->data(in + from, i - from);
      } else {
        cut->field(in + from, i - from);
      }
    }
  }
}

void RewrapLines::decide(std::span<RewrapCut* const> cuts) {
  line_ = is_text_field_line(start_) ? Line::field : Line::data;
  for (RewrapCut* cut : cuts) {
    if (line_ == Line::data) {
      cut->data(bytes_of(start_), start_.size());
    } else {
      cut->field_begun();
      cut->field(bytes_of(start_), start_.size());
    }
  }
  start_.clear();
}

bool RewrapLines::finish(std::span<RewrapCut* const> cuts) {
  // A body cut inside a line: its last data stand without a line end.
  if (line_ == Line::undecided && !start_.empty()) decide(cuts);
  line_ = Line::undecided;
  return ended_line_;
}

void Rewrapper::put(const uint8_t* in, size_t n, std::vector<uint8_t>& out) {
  cut_.to = &out;
  RewrapCut* const cuts[] = {&cut_};
  lines_.put(in, n, cuts);
}

void Rewrapper::finish(std::vector<uint8_t>& out) {
  cut_.to = &out;
  RewrapCut* const cuts[] = {&cut_};
  // lines_.finish() must run first, as it may still hand over held characters that move the
  // column.
  if (lines_.finish(cuts) && !ends_inside_line_) cut_.ended_after_line_end(ends_in_cr_);
}

void RewrapChecksums::Checksum::out(const uint8_t* data, size_t n) {
  crc = crc32_update(crc, data, n);
}

RewrapChecksums::RewrapChecksums(const std::vector<int>& start_columns) : columns_(start_columns) {
  cuts_.reserve(start_columns.size());
  for (int column : start_columns) cuts_.emplace_back(column);
  // Pointers are taken once cuts_ is complete, since its growth could move the elements.
  for (Checksum& cut : cuts_) targets_.push_back(&cut);
}

void RewrapChecksums::feed(const uint8_t* data, size_t n) { lines_.put(data, n, targets_); }

std::optional<RewrapFit> RewrapChecksums::fit(uint32_t checksum) {
  const bool ended = lines_.finish(targets_);
  for (size_t i = 0; i < cuts_.size(); ++i) {
    Checksum& cut = cuts_[i];
    // Kept before the closing line end goes in, so that one pass can test the body with CR LF,
    // with nothing and with CR alone. The first column that matches wins.
    const uint32_t inside = cut.crc;
    const bool line_open = ended && cut.column() > 0;
    if (ended) cut.ended_after_line_end();
    if (cut.crc == checksum) return RewrapFit{columns_[i], false, false};
    if (inside == checksum) return RewrapFit{columns_[i], true, false};
    if (line_open && crc32_update(inside, '\r') == checksum) {
      return RewrapFit{columns_[i], false, true};
    }
  }
  return std::nullopt;
}

}  // namespace ruvo
