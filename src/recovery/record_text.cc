#include "recovery/record_text.h"

#include <algorithm>

#include "codec/crc32.h"
#include "codec/encoded_format.h"
#include "codec/encoder.h"
#include "codec/group_decoder.h"
#include "codec/progress.h"
#include "codec/text_fields.h"
#include "recovery/recovery_format.h"

namespace ruvo::recovery {

// ---- Writing.

void RecordWriter::write(FileWriter& out, uint32_t number, const uint8_t* payload, size_t n) {
  // Each record is a stream of its own: a fresh group, a fresh line and no
  // run carried over, so that it can be decoded from its first character
  // without anything before it. No progress is drawn for it (the counter
  // starts above 0, so that the room the encoder leaves before the next
  // redraw stays within range).
  Progress progress(reporter_, 0);
  progress.never_redraw();
  progress.set_counter(1);
  Encoder encoder(out, progress);
  uint8_t head[4];
  put_record_number(head, number);
  encoder.feed(head, sizeof head);
  if (n > 0) encoder.feed(payload, n);
  // The record's checksum is the encoder's of what it was fed: one fold
  // over the payload serves both.
  uint8_t tail[4];
  put_le(tail, encoder.checksum(), 4);
  encoder.feed(tail, sizeof tail);
  encoder.finish();
  if (encoder.layout().line_column != 0) out.write("\r\n");
}

// ---- Reading.

namespace {

bool is_space(int c) { return fields::is_space(c); }

constexpr int64_t WINDOW_BYTES = 32 * 1024;
// What the window keeps before the offset it is loaded for, so that a try
// that failed can go back to the next line start without a new read.
constexpr int64_t WINDOW_BEHIND = 4 * 1024;

// Room for the bytes of a record's first group, before its length is
// known, with the room the decoding writes past them.
constexpr size_t FIRST_GROUP_ROOM = GROUP_SYMBOLS * MAX_RUN + GROUP_OUTPUT_ROOM;

}  // namespace

RecordReader::RecordReader(FileSystem& platform, std::string path, int64_t begin, int64_t end,
                           PayloadBytes payload_bytes)
    : platform_(platform),
      path_(std::move(path)),
      begin_(begin),
      end_(end),
      position_(begin),
      payload_bytes_(std::move(payload_bytes)) {}

RecordReader::~RecordReader() {
  if (handle_ >= 0) platform_.close(handle_);
}

int RecordReader::load(int64_t offset) {
  if (failed_ || offset >= end_) return -1;
  if (handle_ < 0) {
    handle_ = platform_.open_read(path_);
    if (handle_ < 0) {
      failed_ = true;
      return -1;
    }
  }
  window_.resize(WINDOW_BYTES + SPAN_INPUT_ROOM);
  window_offset_ = std::max(begin_, offset - WINDOW_BEHIND);
  window_length_ = 0;
  const int64_t want = std::min(WINDOW_BYTES, end_ - window_offset_);
  if (platform_.seek(handle_, window_offset_, SeekFrom::start) != window_offset_) {
    failed_ = true;
    return -1;
  }
  while (window_length_ < want) {
    int64_t n = platform_.read(handle_, window_.data() + window_length_, want - window_length_);
    if (n <= 0) break;
    window_length_ += n;
  }
  if (offset >= window_offset_ + window_length_) {
    failed_ = true;
    return -1;
  }
  return window_[static_cast<size_t>(offset - window_offset_)];
}

int64_t RecordReader::skip_space(int64_t offset) {
  for (; offset < end_; ++offset) {
    int c = at(offset);
    if (c < 0) return end_;
    if (!is_space(c)) break;
  }
  return offset;
}

int64_t RecordReader::next_line_start(int64_t offset) {
  for (++offset; offset < end_; ++offset) {
    int c = at(offset);
    if (c < 0) return end_;
    if (c == '\r' || c == '\n') return skip_space(offset);
  }
  return end_;
}

bool RecordReader::next(uint32_t least, Record& record) {
  int64_t start = skip_space(position_);
  while (start < end_) {
    int64_t end = decode_at(start, least, record);
    if (end >= 0) {
      position_ = end;
      return true;
    }
    start = next_line_start(start);
  }
  position_ = end_;
  return false;
}

int RecordReader::next_char(int64_t& q) {
  for (; q < end_; ++q) {
    int c = at(q);
    if (c < 0) return -1;
    if (!is_space(c)) {
      ++q;
      return c;
    }
  }
  return -1;
}

int64_t RecordReader::decode_at(int64_t start, uint32_t least, Record& record) {
  int64_t q = start;
  // The first group gives the number, and with it the length.
  bytes_.resize(FIRST_GROUP_ROOM);
  int64_t counted = 0;
  bool full = true;
  if (!careful_group(q, -1, counted, full)) return -1;
  std::optional<uint32_t> number = get_record_number(bytes_.data());
  if (!number || *number < least) return -1;
  const int64_t payload = payload_bytes_(*number);
  if (payload < 0) return -1;
  const int64_t total = payload + 8;
  if (counted > total) return -1;
  record.number = *number;
  bytes_.resize(static_cast<size_t>(total + GROUP_OUTPUT_ROOM));
  while (counted < total) {
    counted += fast_groups(q, total - counted, bytes_.data() + counted);
    if (counted < total && !careful_group(q, total, counted, full)) return -1;
  }
  // A group that ended full is followed by a closing group of fillers
  // alone and its remainder character.
  if (full && next_char(q) < 0) return -1;
  const auto body = static_cast<size_t>(total - 4);
  const uint32_t checksum = crc32_update(0, bytes_.data(), body);
  if (checksum != static_cast<uint32_t>(get_le(bytes_.data() + body, 4))) return -1;
  record.payload.assign(bytes_.begin() + 4, bytes_.begin() + static_cast<std::ptrdiff_t>(body));
  return q;
}

int64_t RecordReader::fast_groups(int64_t& q, int64_t left, uint8_t* out) {
  int64_t done = 0;
  while (done < left) {
    const int64_t i = q - window_offset_;
    if (i < 0 || i >= window_length_) return done;
    // The characters up to the next white space, no more than the bytes
    // left can take.
    const uint8_t* p = window_.data() + i;
    const int64_t most = std::min(window_length_ - i, 2 * (left - done) + GROUP_CHARACTERS);
    int64_t n = 0;
    while (n < most && !is_space(p[n])) ++n;
    const SpanGroups groups = decode_group_span(p, n, left - done, out + done);
    q += groups.used;
    done += groups.written;
    if (groups.used == 0 || groups.used < n) return done;
    q = skip_space(q);
  }
  return done;
}

bool RecordReader::careful_group(int64_t& q, int64_t total, int64_t& counted, bool& full) {
  // The group as it was written, its fillers in their places, with the
  // room the decoding reads past it.
  uint8_t text[GROUP_CHARACTERS + SPAN_INPUT_ROOM] = {};
  int length = 0;
  const int64_t before = counted;
  int k = 0;
  for (; k < GROUP_SYMBOLS && (total < 0 || counted < total); ++k) {
    int c = next_char(q);
    if (c < 0) return false;
    counted += symbol_count(static_cast<uint8_t>(c));
    if (c > LAST_SYMBOL_CODE) {
      text[length++] = static_cast<uint8_t>(c);
      c = next_char(q);
      if (c < 0) return false;
    }
    text[length++] = static_cast<uint8_t>(c);
  }
  if (total >= 0 && counted > total) return false;
  full = k == GROUP_SYMBOLS;
  for (; k < GROUP_SYMBOLS; ++k) text[length++] = END_OF_DATA;
  const int remainder = next_char(q);
  if (remainder < 0) return false;
  text[length++] = static_cast<uint8_t>(remainder);
  decode_group_span(text, length, counted - before, bytes_.data() + before);
  return true;
}

}  // namespace ruvo::recovery
