#include "recovery/record_text.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "codec/crc32.h"
#include "codec/encoder.h"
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
  uint32_t checksum = crc32_update(0, head, sizeof head);
  encoder.feed(head, sizeof head);
  if (n > 0) {
    checksum = crc32_update(checksum, payload, n);
    encoder.feed(payload, n);
  }
  uint8_t tail[4];
  put_le(tail, checksum, 4);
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

constexpr int LAST_SYMBOL_CODE = QUOTIENT_BASE + 255 / 3;

// The number of bytes a count character stands for; codes above the last
// count stand for the largest count, as the decoder of encoded texts reads
// them.
int count_of(int c) { return std::min(c - COUNT_BASE, MAX_RUN); }

// The byte of a symbol character at group position k with the group's
// remainder character: three times the quotient plus the digit of k. Any
// characters give some byte; a damaged record is caught by its checksum.
uint8_t byte_of(int symbol, int remainder, int k) {
  int digits = remainder - REMAINDER_BASE;
  int digit = (digits / DIGIT_WEIGHT[k]) % 3;
  return static_cast<uint8_t>((symbol - QUOTIENT_BASE) * 3 + digit);
}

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
  window_.resize(WINDOW_BYTES);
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
  // The record's bytes, once its number is known; until then room for its
  // first group.
  int64_t total = -1;
  bytes_.resize(4 * MAX_RUN);
  int64_t counted = 0;
  int symbols[4];
  int counts[4];
  int k = 0;
  for (;;) {
    // Most groups are four symbol characters and a remainder character
    // side by side: those are taken at once.
    if (k == 0 && total >= 0 && total - counted >= 4) {
      const int64_t i = q - window_offset_;
      if (i >= 0 && i + 5 <= window_length_) {
        const uint8_t* p = window_.data() + i;
        bool plain = true;
        for (int j = 0; j < 5; ++j) plain &= p[j] >= QUOTIENT_BASE && p[j] <= LAST_SYMBOL_CODE;
        if (plain) {
          uint8_t* o = bytes_.data() + counted;
          for (int j = 0; j < 4; ++j) o[j] = byte_of(p[j], p[4], j);
          counted += 4;
          q += 5;
          if (counted == total) {
            // The closing group of fillers alone and its remainder.
            if (next_char(q) < 0) return -1;
            break;
          }
          continue;
        }
      }
    }
    int c = next_char(q);
    if (c < 0) return -1;
    int count = 1;
    if (c > LAST_SYMBOL_CODE) {
      count = count_of(c);
      c = next_char(q);
      if (c < 0) return -1;
    }
    symbols[k] = c;
    counts[k] = count;
    ++k;
    counted += count;
    const bool last = total >= 0 && counted >= total;
    if (k < 4 && !last) continue;
    // The group's remainder character: after its fourth symbol, or after
    // the last symbol of the record and the fillers, which are white space.
    if (total >= 0 && counted > total) return -1;
    int remainder = next_char(q);
    if (remainder < 0) return -1;
    uint8_t* o = bytes_.data() + counted;
    for (int i = k - 1; i >= 0; --i) {
      o -= counts[i];
      std::memset(o, byte_of(symbols[i], remainder, i), static_cast<size_t>(counts[i]));
    }
    const bool full = k == 4;
    k = 0;
    if (total < 0) {
      // The first group gives the number, and with it the length.
      std::optional<uint32_t> number = get_record_number(bytes_.data());
      if (!number || *number < least) return -1;
      int64_t payload = payload_bytes_(*number);
      if (payload < 0) return -1;
      total = payload + 8;
      if (counted > total) return -1;
      record.number = *number;
      bytes_.resize(static_cast<size_t>(std::max<int64_t>(total, 4 * MAX_RUN)));
    }
    if (counted == total) {
      // A group that ended full is followed by a closing group of fillers
      // alone and its remainder character.
      if (full && next_char(q) < 0) return -1;
      break;
    }
  }
  const auto body = static_cast<size_t>(total - 4);
  const uint32_t checksum = crc32_update(0, bytes_.data(), body);
  if (checksum != static_cast<uint32_t>(get_le(bytes_.data() + body, 4))) return -1;
  record.payload.assign(bytes_.begin() + 4, bytes_.begin() + static_cast<std::ptrdiff_t>(body));
  return q;
}

}  // namespace ruvo::recovery
