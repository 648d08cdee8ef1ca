/*
 * Rereads a damaged text from an open input with suspected transport changes undone, and accepts a
 * reading only when its checksum proves it. Bytes pass one at a time through a chain in
 * UndoneSource: quote prefixes, blanks at line ends, dot-stuffing, character references,
 * quoted-printable, then the output buffer. A stage that is not wanted is skipped, and one that
 * cannot decide yet holds its bytes across blocks. The handle is shared with another reader, so
 * each read saves its position and puts it back; when that fails, the reading is given up as lost.
 */
#include "codec/candidate_readings.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "codec/decoder.h"

namespace ruvo {

namespace {

// CR and LF each count alone, so CR LF is two line ends in a row; the states set at a line start
// are simply set twice.
bool is_line_end(uint8_t c) { return c == '\r' || c == '\n'; }

int hex_value(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

// Needs the whole reference, '&' and ';' included, as both ends are cut off unread. Zero is a
// valid result ("&#0;"), so callers must test for a negative one.
int referenced_byte(std::string_view reference) {
  const std::string_view body = reference.substr(1, reference.size() - 2);
  if (body == "lt") return '<';
  if (body == "gt") return '>';
  if (body == "amp") return '&';
  if (body == "quot") return '"';
  if (body == "apos") return '\'';
  if (body.size() < 2 || body[0] != '#') return -1;
  const bool hex = body[1] == 'x' || body[1] == 'X';
  const std::string_view digits = body.substr(hex ? 2 : 1);
  if (digits.empty()) return -1;
  int value = 0;
  for (char d : digits) {
    const int v = hex ? hex_value(static_cast<uint8_t>(d))
                      : (std::isdigit(static_cast<unsigned char>(d)) ? d - '0' : -1);
    if (v < 0) return -1;
    value = value * (hex ? 16 : 10) + v;
    // Checked after each digit, so a long number cannot overflow: "&#39;" goes 3, 39 and gives
    // '\'', while "&#256;" stops at 256.
    if (value > 255) return -1;
  }
  return value;
}

namespace {

// The longest run of blanks and '>' taken for a quote prefix.
constexpr size_t QUOTE_PREFIX_LIMIT = 256;

// The longest reference this reading takes: "&#x000FF;" and a little more.
constexpr size_t REFERENCE_LIMIT = 12;

}  // namespace

// False leaves the handle at an unknown place, which the callers report as lost.
bool seek_back(FileSystem& files, int handle, int64_t position) {
  // Once more after a failure: the reader of the input goes on from there.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (files.seek(handle, position, SeekFrom::start) == position) return true;
  }
  return false;
}

UndoneSource::UndoneSource(FileSystem& files, int handle, int64_t start, unsigned changes,
                           int quote_depth)
    : files_(files),
      handle_(handle),
      next_(start),
      changes_(changes),
      quote_depth_(quote_depth),
      raw_(BLOCK) {}

void UndoneSource::feed(uint8_t c) {
  if (quote_depth_ > 0) {
    undo_quotes(c);
  } else {
    after_quotes(c);
  }
}

// With a depth of 2, "> > text" gives "text": the second '>' discards the held prefix and the
// blank after it is dropped. "> text" has too few, so its held "> " is released ahead of the 't'.
void UndoneSource::undo_quotes(uint8_t c) {
  auto pass = [this](uint8_t b) { after_quotes(b); };
  const bool blank = c == ' ' || c == '\t';
  if (in_prefix_) {
    if (c == '>' || (blank && prefix_.size() < QUOTE_PREFIX_LIMIT)) {
      prefix_.push_back(c);
      if (c == '>' && ++quotes_seen_ == quote_depth_) {
        prefix_.clear();
        in_prefix_ = false;
        drop_blank_ = true;
      }
      return;
    }
    // Too few '>': the line stands as it is.
    flush_prefix();
  } else if (drop_blank_) {
    // Cleared by whatever byte comes next, so just one blank goes and deeper indentation survives.
    drop_blank_ = false;
    if (blank) return;
  }
  pass(c);
  if (is_line_end(c)) {
    in_prefix_ = true;
    quotes_seen_ = 0;
  }
}

void UndoneSource::flush_prefix() {
  std::vector<uint8_t> held;
  // Emptied before the bytes go on, so that the member is ready for the next line.
  held.swap(prefix_);
  in_prefix_ = false;
  for (uint8_t b : held) after_quotes(b);
}

// Each undoing hands its bytes to the next one the reading has, and the
// last to the output.
void UndoneSource::after_quotes(uint8_t b) {
  if (changes_ & LINE_END_BLANKS) {
    undo_blanks(b);
  } else {
    after_blanks(b);
  }
}

void UndoneSource::after_blanks(uint8_t b) {
  if (changes_ & DOT_STUFFING) {
    undo_dots(b);
  } else {
    after_dots(b);
  }
}

// A run of blanks directly after a line end is dropped, and so is one
// directly before a line end; a run inside a line waits until what follows
// it shows which it is (a run too long to wait for stands).
void UndoneSource::undo_blanks(uint8_t c) {
  // "ab  \r\n  cd" becomes "ab\r\ncd". Of 300 blanks before a line end, 256 are held, the next one
  // releases them and passes itself, and the last 43 are held anew and dropped.
  const bool blank = c == ' ' || c == '\t';
  if (blank && blanks_at_line_start_) return;
  if (blank && blanks_.size() < QUOTE_PREFIX_LIMIT) {
    blanks_.push_back(c);
    return;
  }
  if (is_line_end(c)) {
    blanks_.clear();
  } else {
    flush_blanks();
  }
  blanks_at_line_start_ = is_line_end(c);
  after_blanks(c);
}

void UndoneSource::flush_blanks() {
  std::vector<uint8_t> held;
  held.swap(blanks_);
  for (uint8_t b : held) after_blanks(b);
}

void UndoneSource::after_dots(uint8_t b) {
  if (changes_ & CHARACTER_REFERENCES) {
    undo_references(b);
  } else {
    after_references(b);
  }
}

void UndoneSource::after_references(uint8_t b) {
  if (changes_ & QUOTED_PRINTABLE) {
    undo_quoted_printable(b);
  } else {
    out_.push_back(b);
  }
}

void UndoneSource::undo_dots(uint8_t c) {
  auto pass = [this](uint8_t b) { after_dots(b); };
  // "..a" gives ".a" and "..." gives "..", since only the second dot is dropped; a line of one "."
  // keeps it, the dot being released when the line end arrives.
  if (dots_ == 2) {
    // The first '.' of a line stands; a second one directly after it was
    // put there by the transport.
    pass('.');
    dots_ = 0;
    if (c == '.') return;
  }
  if (dots_ == 1 && c == '.') {
    dots_ = 2;
    return;
  }
  dots_ = is_line_end(c) ? 1 : 0;
  pass(c);
}

void UndoneSource::undo_references(uint8_t c) {
  auto pass = [this](uint8_t b) { after_references(b); };
  if (reference_.empty()) {
    if (c == '&') {
      reference_.push_back(c);
    } else {
      pass(c);
    }
    return;
  }
  reference_.push_back(c);
  if (c == ';') {
    const int byte = referenced_byte(
        std::string_view(reinterpret_cast<const char*>(reference_.data()), reference_.size()));
    if (byte >= 0) {
      reference_.clear();
      // The byte goes to the next stage and is not looked at again here: "&amp;lt;" gives "&lt;",
      // not '<'. With quoted-printable undone too, "&#61;3D" becomes "=3D" and then '='.
      pass(static_cast<uint8_t>(byte));
      return;
    }
  }
  if (c == ';' || c == '&' || reference_.size() > REFERENCE_LIMIT ||
      !(std::isalnum(c) || c == '#')) {
    // No reference: its characters stand, and a '&' that ended it may
    // begin the next.
    const bool again = c == '&';
    if (again) reference_.pop_back();
    for (uint8_t b : reference_) pass(b);
    reference_.clear();
    if (again) reference_.push_back('&');
  }
}

void UndoneSource::undo_quoted_printable(uint8_t c) {
  if (escape_.empty()) {
    if (c == '=') {
      escape_.push_back(c);
    } else {
      out_.push_back(c);
    }
    return;
  }
  escape_.push_back(c);
  // A soft break: '=' at the end of a line, CR LF or LF.
  if (c == '\n' && (escape_.size() == 2 || escape_[1] == '\r')) {
    escape_.clear();
    return;
  }
  // '=' and CR may still become a soft break, so both wait for the next byte.
  if (escape_.size() == 2 && c == '\r') return;
  if (escape_.size() == 3 && hex_value(escape_[1]) >= 0 && hex_value(c) >= 0) {
    // "=3D" gives 3 * 16 + 13 = 61, which is '='.
    out_.push_back(static_cast<uint8_t>(hex_value(escape_[1]) * 16 + hex_value(c)));
    escape_.clear();
    return;
  }
  if (escape_.size() == 2 && hex_value(c) >= 0) return;
  // No escape: its characters stand; an '=' that ended it may begin the
  // next.
  escape_.pop_back();
  out_.insert(out_.end(), escape_.begin(), escape_.end());
  escape_.clear();
  // escape_ is empty by now, so this call goes no deeper. In "==3D" the first '=' stands and the
  // second starts an escape, giving "==".
  undo_quoted_printable(c);
}

void UndoneSource::flush_reference() {
  std::vector<uint8_t> held;
  held.swap(reference_);
  for (uint8_t b : held) after_references(b);
}

void UndoneSource::flush_escape() {
  out_.insert(out_.end(), escape_.begin(), escape_.end());
  escape_.clear();
}

int64_t UndoneSource::next_block(int64_t n, const uint8_t*& data) {
  out_.clear();
  // A whole block may yield nothing, all of it dropped or held, so reading goes on until there is
  // output; an empty result is left to mean the end.
  while (out_.empty() && !ended_) {
    const int64_t kept = files_.seek(handle_, 0, SeekFrom::current);
    const bool sought = kept >= 0 && files_.seek(handle_, next_, SeekFrom::start) == next_;
    const int64_t want = end_ < 0 ? std::min(n, BLOCK) : std::min({n, BLOCK, end_ - next_});
    int64_t got = -1;
    if (sought) got = want > 0 ? files_.read(handle_, raw_.data(), want) : 0;
    // Put back even after a failed read, before any return, since the handle's other reader relies
    // on its position.
    if (kept >= 0 && !seek_back(files_, handle_, kept)) lost_ = true;
    if (got < 0 || lost_) return -1;
    if (got == 0) {
      // Later calls then return 0 without flushing twice. The flushes follow the order of the
      // stages, because what one releases a later one may hold: the blank of a released "> " lands
      // in blanks_.
      ended_ = true;
      // What each undoing holds at the end stands as it is.
      flush_prefix();
      flush_blanks();
      if (dots_ == 2) after_dots('.');
      flush_reference();
      flush_escape();
      break;
    }
    next_ += got;
    for (int64_t i = 0; i < got; ++i) feed(raw_[static_cast<size_t>(i)]);
  }
  data = out_.data();
  return static_cast<int64_t>(out_.size());
}

std::optional<ProvedReading> proved_reading(FileSystem& files, int handle, int64_t marker,
                                            int quote_depth, bool& lost) {
  // Each candidate starts afresh at the marker with a source of its own. Once the handle is lost,
  // the remaining candidates are not tried.
  auto proves = [&](unsigned changes) -> std::optional<ProvedReading> {
    if (lost) return std::nullopt;
    UndoneSource source(files, handle, marker, changes, quote_depth);
    FileReader reader(files, source);
    ProvedReading reading{changes, {}};
    const TextProof proof = prove_text(files, reader, &reading.text);
    lost = lost || source.lost();
    if (proof != TextProof::proved) return std::nullopt;
    return reading;
  };
  // Without a quote prefix, no changes at all would be the text as received, so that reading is
  // tried for quoted text alone.
  if (quote_depth > 0) {
    if (std::optional<ProvedReading> reading = proves(0)) return reading;
  }
  for (unsigned changes : CANDIDATE_CHANGES) {
    if (std::optional<ProvedReading> reading = proves(changes)) return reading;
  }
  return std::nullopt;
}

// A marker after "> > " gets depth 2 and that prefix. After "ab > " it gets depth 0, because the
// depth is stored only once the whole stretch proves to be blanks and '>'.
LinePlace line_place(FileSystem& files, int handle, int64_t marker) {
  LinePlace place;
  const int64_t from = std::max<int64_t>(0, marker - static_cast<int64_t>(QUOTE_PREFIX_LIMIT));
  std::vector<uint8_t> before(static_cast<size_t>(marker - from));
  const int64_t kept = files.seek(handle, 0, SeekFrom::current);
  int64_t got = 0;
  if (kept >= 0 && files.seek(handle, from, SeekFrom::start) == from) {
    // A read may return less than asked for. Zero ends the loop as an early end of input, a
    // negative count as a failed read.
    while (got < static_cast<int64_t>(before.size())) {
      const int64_t n =
          files.read(handle, before.data() + got, static_cast<int64_t>(before.size()) - got);
      if (n <= 0) {
        place.read_failed = n < 0;
        break;
      }
      got += n;
    }
  }
  if (kept >= 0 && !seek_back(files, handle, kept)) place.lost = true;
  if (got < static_cast<int64_t>(before.size())) return place;
  // The bytes of the marker's line before it.
  size_t begin = before.size();
  while (begin > 0 && !is_line_end(before[begin - 1])) --begin;
  // No line end was found among the bytes read and the input begins earlier, so the start of the
  // line is unknown and the defaults stand. When from is 0, the start of the input serves as the
  // line start.
  if (begin == 0 && from > 0) return place;
  place.at_line_start = begin == before.size();
  int quotes = 0;
  for (size_t i = begin; i < before.size(); ++i) {
    if (before[i] == '>') {
      ++quotes;
    } else if (before[i] != ' ' && before[i] != '\t') {
      return place;
    }
  }
  place.quote_depth = quotes;
  if (quotes > 0)
    place.quote_prefix.assign(before.begin() + static_cast<ptrdiff_t>(begin), before.end());
  return place;
}

// Changes of 3 with the prefix "> " give three entries: the quoting, dot-stuffing and character
// references. No prefix and no changes give an empty list.
std::vector<std::string> undone_words(unsigned changes, const std::string& quote_prefix) {
  std::vector<std::string> words;
  if (!quote_prefix.empty()) words.push_back("quoted with '" + quote_prefix + "'");
  if (changes & DOT_STUFFING) words.push_back("dot-stuffing");
  if (changes & CHARACTER_REFERENCES) words.push_back("character references");
  if (changes & QUOTED_PRINTABLE) words.push_back("quoted-printable");
  if (changes & LINE_END_BLANKS) words.push_back("blanks next to line ends");
  return words;
}

}  // namespace ruvo
