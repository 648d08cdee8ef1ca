// The recovery-part format: what a recovery part's begin and end lines say,
// and how its body is laid out in records. docs/recovery-format.md
// describes the format for readers of the text; this is its one definition
// in code, shared by the writer after a split and by combine.
//
// The data parts of a split are the shards of the erasure code: shard j is
// the body of part j + 1, padded with zero bytes to the shard length (the
// longest body, rounded up to even). Each shard is cut into slices of one
// length; recovery part i carries recovery shard i - 1, slice by slice, and
// the checks of the data parts' slices that damaged parts are located by.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ruvo::recovery {

// The markers contain neither the encoded text's marker nor the data
// parts', so that a decoder and a combine that know nothing of recovery
// parts pass over them as ordinary text.
constexpr std::string_view RECOVERY_BEGIN_MARKER = "_begin_of_recovery_";
constexpr std::string_view RECOVERY_END_MARKER = "_end_of_recovery_";
constexpr int RECOVERY_FORMAT_VERSION = 1;

// One run writes at most this many recovery parts; more of the same set are
// written on request by later runs, up to MAX_SET_RECOVERY_PARTS in all.
// Names take two digits up to STEM.R99 and three beyond (STEM.R100).
constexpr int MAX_RECOVERY_PARTS = 99;
constexpr int MAX_SET_RECOVERY_PARTS = 999;
// What a reader accepts: the data parts a split writes, and recovery parts
// as many as a later writer might, within the code's field.
constexpr int MAX_DATA_PARTS = 999;
constexpr int MAX_READ_RECOVERY_PARTS = MAX_SET_RECOVERY_PARTS;

// The fields of a recovery part's begin lines, repeated in its end lines.
struct RecoveryHeader {
  // This part, 1 to MAX_SET_RECOVERY_PARTS: up to count for the parts the
  // set's first split wrote, beyond for parts written later on request.
  int index = 0;
  // The recovery parts the set's first split wrote (R), which every later
  // part repeats: the checks are laid out by it.
  int count = 0;
  int data_parts = 0;  // the data parts of the set (N)
  std::string name;    // the name word of the data parts' headers
  int version = RECOVERY_FORMAT_VERSION;
  int64_t file_length = 0;     // the joined file: the bodies end to end
  uint32_t file_checksum = 0;  // and its checksum
  int64_t longest = 0;         // the longest body
  int64_t slice = 0;           // the slice length
  uint32_t set_id = 0;         // the checksum of the table record's payload
  int32_t date_time = 0;       // the data parts' trailers' date and time

  bool operator==(const RecoveryHeader&) const = default;
};

// The two begin lines (with RECOVERY_BEGIN_MARKER) or end lines (with
// RECOVERY_END_MARKER), CR LF after each:
//   MARKER I of R for N parts of file NAME
//   VERSION LENGTH CHECKSUM LONGEST SLICE SET DATE
std::string recovery_lines(std::string_view marker, const RecoveryHeader& header);

// "STEM.R01": the stem of the split file's base name and the index.
std::string recovery_file_name(std::string_view base_name, int index);

// What a record holds.
enum class RecordKind { table, checks, slice };

struct RecordInfo {
  RecordKind kind = RecordKind::table;
  // checks: the index of the first check and how many; slice: the slice.
  int64_t first = 0;
  int64_t count = 0;
  int64_t payload_bytes = 0;
};

// A record's payload is at most this many checks.
constexpr int64_t CHECKS_PER_RECORD = 1024;
// Bytes of the table for each data part: its length (8 bytes) and checksum
// (4 bytes), low byte first.
constexpr int64_t TABLE_ENTRY_BYTES = 12;

// The layout that the header's fields give: slices, checks and records.
class RecoveryLayout {
 public:
  // None when the fields are out of range or ask for more memory than a
  // reader gives them.
  static std::optional<RecoveryLayout> make(const RecoveryHeader& header);

  int data_parts() const { return n_; }
  int recovery_parts() const { return r_; }
  int64_t shard_bytes() const { return shard_; }
  int64_t slice() const { return slice_; }
  int64_t slices() const { return slices_; }
  int64_t slice_bytes(int64_t s) const { return std::min(slice_, shard_ - s * slice_); }
  // Check t is that of slice t % slices of data part t / slices + 1.
  int64_t checks() const { return static_cast<int64_t>(n_) * slices_; }

  // Chunk c (0 to R - 1) of the checks: [chunk_begin(c), chunk_begin(c + 1)).
  int64_t chunk_begin(int c) const { return static_cast<int64_t>(c) * checks() / r_; }
  // The chunk that holds check t.
  int chunk_of(int64_t t) const;
  // Recovery part i carries chunk (i - 1) mod R, then chunk i mod R when
  // R >= 2: parts written later on request carry the checks once more.
  int own_chunk(int index) const { return (index - 1) % r_; }
  std::optional<int> second_chunk(int index) const;
  // The recovery parts that carry chunk c, first those whose own it is,
  // in index order, up to the last index a set may have.
  std::vector<int> carriers(int c) const;

  // Records of part `index`, numbered from 0: the table, one record per
  // slice, then the checks of its own chunk and those of its second chunk.
  // The checks come last so that the writer makes every part in one pass;
  // a reader that wants them passes over the slices' records by their
  // first group alone.
  static int64_t slice_record(int64_t s) { return 1 + s; }
  int64_t first_check_record() const { return 1 + slices_; }
  int64_t record_count(int index) const;
  std::optional<RecordInfo> record(int index, int64_t number) const;

 private:
  RecoveryLayout() = default;
  int64_t chunk_records(int c) const;

  int n_ = 0;
  int r_ = 0;
  int64_t shard_ = 0;
  int64_t slice_ = 0;
  int64_t slices_ = 0;
};

// The slice length the writer chooses for N data parts, R recovery parts
// and a shard of shard_bytes.
int64_t choose_slice_length(int data_parts, int recovery_parts, int64_t shard_bytes);

// The stripe, in bytes of each shard, that writer and reader work through
// at a time for this many shards: whole slices, within the memory kept for
// them.
int64_t stripe_bytes(int64_t slice, int shards);

// The memory kept for the slices of one stripe of every shard.
constexpr int64_t STRIPE_MEMORY = 12 << 20;

// Record numbers take the first four bytes of a record, seven bits each
// with the top bits 0, 1, 0, 1: no two neighbouring bytes are equal, so the
// encoded record begins with four symbols of one byte each, and its first
// group alone gives the number (and with it the record's length).
constexpr uint32_t MAX_RECORD_NUMBER = (1u << 28) - 1;
void put_record_number(uint8_t* out, uint32_t number);
std::optional<uint32_t> get_record_number(const uint8_t* in);

// Little-endian fields of the table.
void put_le(uint8_t* out, uint64_t value, int bytes);
uint64_t get_le(const uint8_t* in, int bytes);

}  // namespace ruvo::recovery
