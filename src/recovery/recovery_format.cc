#include "recovery/recovery_format.h"

#include "codec/names.h"
#include "text/format.h"

namespace ruvo::recovery {

namespace {

// Slices are never shorter than this, so that a check costs little beside
// the bytes it covers.
constexpr int64_t MIN_SLICE = 1024;
// The writer keeps a slice's check within about 1/32 of the recovery data
// it goes with: a check of 4 bytes, stored twice, over R recovery parts for
// N data slices, needs a slice of 256 N / R bytes or more.
constexpr int64_t CHECK_SHARE = 256;
// The writer cuts a shard into at most this many slices, so that the
// checks a reader keeps for a damaged part stay small whatever its size.
constexpr int64_t MAX_WRITTEN_SLICES = 1024;
// What a reader accepts beyond that: slices of one part, and memory for a
// stripe of one slice in every shard.
constexpr int64_t MAX_READ_SLICES = 1 << 16;
constexpr int64_t MAX_READ_STRIPE_MEMORY = int64_t{256} << 20;
// Bodies longer than this are beyond any split of this program.
constexpr int64_t MAX_BODY = int64_t{1} << 40;

int64_t ceil_div(int64_t a, int64_t b) { return (a + b - 1) / b; }

}  // namespace

std::string recovery_lines(std::string_view marker, const RecoveryHeader& h) {
  return format_text("%s %d of %d for %d parts of file %s\r\n%d %ld %ld %ld %ld %ld %d\r\n",
                     {marker, h.index, h.count, h.data_parts, h.name, h.version, h.file_length,
                      static_cast<int64_t>(h.file_checksum), h.longest, h.slice,
                      static_cast<int64_t>(h.set_id), h.date_time});
}

std::string recovery_file_name(std::string_view base_name, int index) {
  return std::string(stem_of(base_name)) + format_text(".R%02d", {index});
}

std::optional<RecoveryLayout> RecoveryLayout::make(const RecoveryHeader& h) {
  if (h.version != RECOVERY_FORMAT_VERSION || h.data_parts < 1 || h.data_parts > MAX_DATA_PARTS ||
      h.count < 1 || h.count > MAX_READ_RECOVERY_PARTS || h.index < 1 ||
      h.index > MAX_READ_RECOVERY_PARTS || h.longest < 1 || h.longest > MAX_BODY ||
      h.file_length < 0 || h.file_length > h.longest * h.data_parts) {
    return std::nullopt;
  }
  RecoveryLayout layout;
  layout.n_ = h.data_parts;
  layout.r_ = h.count;
  layout.shard_ = (h.longest + 1) & ~int64_t{1};
  if (h.slice < 2 || h.slice % 2 != 0 || h.slice > layout.shard_) return std::nullopt;
  layout.slice_ = h.slice;
  layout.slices_ = ceil_div(layout.shard_, h.slice);
  if (layout.slices_ > MAX_READ_SLICES ||
      h.slice > MAX_READ_STRIPE_MEMORY / (h.data_parts + h.count)) {
    return std::nullopt;
  }
  return layout;
}

int RecoveryLayout::chunk_of(int64_t t) const {
  int c = static_cast<int>(std::min<int64_t>(t * r_ / checks(), r_ - 1));
  while (c > 0 && chunk_begin(c) > t) --c;
  while (c + 1 < r_ && chunk_begin(c + 1) <= t) ++c;
  return c;
}

std::optional<int> RecoveryLayout::second_chunk(int index) const {
  if (r_ < 2) return std::nullopt;
  return index % r_;
}

std::vector<int> RecoveryLayout::carriers(int c) const {
  std::vector<int> parts;
  for (int index = c + 1; index <= MAX_READ_RECOVERY_PARTS; index += r_) parts.push_back(index);
  // Part i's second chunk is i mod R: chunk c is the second of parts c,
  // c + R, ... (R, 2R, ... for chunk 0).
  if (r_ >= 2) {
    for (int index = c == 0 ? r_ : c; index <= MAX_READ_RECOVERY_PARTS; index += r_) {
      parts.push_back(index);
    }
  }
  return parts;
}

int64_t RecoveryLayout::chunk_records(int c) const {
  return ceil_div(chunk_begin(c + 1) - chunk_begin(c), CHECKS_PER_RECORD);
}

int64_t RecoveryLayout::record_count(int index) const {
  int64_t records = first_check_record() + chunk_records(own_chunk(index));
  if (std::optional<int> second = second_chunk(index)) records += chunk_records(*second);
  return records;
}

std::optional<RecordInfo> RecoveryLayout::record(int index, int64_t number) const {
  if (number < 0 || number >= record_count(index)) return std::nullopt;
  if (number == 0) return RecordInfo{RecordKind::table, 0, n_, TABLE_ENTRY_BYTES * n_};
  if (number < first_check_record()) {
    const int64_t s = number - 1;
    return RecordInfo{RecordKind::slice, s, 1, slice_bytes(s)};
  }
  // A check record: of the own chunk, or of the second after it.
  int chunk = own_chunk(index);
  int64_t k = number - first_check_record();
  if (k >= chunk_records(chunk)) {
    k -= chunk_records(chunk);
    chunk = *second_chunk(index);
  }
  const int64_t first = chunk_begin(chunk) + k * CHECKS_PER_RECORD;
  const int64_t count = std::min(CHECKS_PER_RECORD, chunk_begin(chunk + 1) - first);
  return RecordInfo{RecordKind::checks, first, count, 4 * count};
}

int64_t choose_slice_length(int data_parts, int recovery_parts, int64_t shard_bytes) {
  int64_t cap = MIN_SLICE;
  while (cap * 2 <= STRIPE_MEMORY / (data_parts + recovery_parts)) cap *= 2;
  int64_t slice = MIN_SLICE;
  while (slice < cap && slice * recovery_parts < CHECK_SHARE * data_parts) slice *= 2;
  while (ceil_div(shard_bytes, slice) > MAX_WRITTEN_SLICES) slice *= 2;
  return std::min(slice, shard_bytes);
}

int64_t stripe_bytes(int64_t slice, int shards) {
  return std::max<int64_t>(1, STRIPE_MEMORY / (static_cast<int64_t>(shards) * slice)) * slice;
}

void put_record_number(uint8_t* out, uint32_t number) {
  for (int k = 0; k < 4; ++k) {
    out[k] = static_cast<uint8_t>(((number >> (7 * k)) & 0x7F) | (k % 2 == 1 ? 0x80 : 0));
  }
}

std::optional<uint32_t> get_record_number(const uint8_t* in) {
  uint32_t number = 0;
  for (int k = 0; k < 4; ++k) {
    if ((in[k] >> 7) != (k % 2 == 1 ? 1 : 0)) return std::nullopt;
    number |= static_cast<uint32_t>(in[k] & 0x7F) << (7 * k);
  }
  return number;
}

void put_le(uint8_t* out, uint64_t value, int bytes) {
  for (int k = 0; k < bytes; ++k) out[k] = static_cast<uint8_t>(value >> (8 * k));
}

uint64_t get_le(const uint8_t* in, int bytes) {
  uint64_t value = 0;
  for (int k = 0; k < bytes; ++k) value |= static_cast<uint64_t>(in[k]) << (8 * k);
  return value;
}

}  // namespace ruvo::recovery
