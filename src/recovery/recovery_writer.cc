#include "recovery/recovery_writer.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <optional>
#include <vector>

#include "codec/crc32.h"
#include "codec/names.h"
#include "codec/progress.h"
#include "partfile/part_format.h"
#include "platform/file_stream.h"
#include "recovery/record_text.h"
#include "recovery/recovery_format.h"
#include "recovery/recovery_scan.h"
#include "recovery/reed_solomon.h"

namespace ruvo {

using recovery::RecordWriter;
using recovery::RecoveryHeader;
using recovery::RecoveryLayout;

int RecoveryAmount::parts_for(int data_parts) const {
  int parts = count;
  if (parts == 0) parts = static_cast<int>((static_cast<int64_t>(data_parts) * percent + 99) / 100);
  return std::clamp(parts, 1, recovery::MAX_RECOVERY_PARTS);
}

std::optional<RecoveryAmount> parse_recovery_amount(std::string_view text) {
  const bool percent = !text.empty() && text.back() == '%';
  if (percent) text.remove_suffix(1);
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (percent) {
    if (value < 1 || value > 100) return std::nullopt;
    return RecoveryAmount{0, value};
  }
  if (value < 1 || value > recovery::MAX_RECOVERY_PARTS) return std::nullopt;
  return RecoveryAmount{value, 0};
}

std::optional<int> parse_first_recovery_part(std::string_view text) {
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 2 ||
      value > recovery::MAX_SET_RECOVERY_PARTS) {
    return std::nullopt;
  }
  return value;
}

namespace {

// A header or trailer line is at most this long: the fields and a name the
// host allows.
constexpr int64_t LINE_ROOM = 8192;
// Data parts kept open from one stripe to the next while there are no more
// than this many; beyond, each is opened for each stripe.
constexpr int KEEP_OPEN = 256;
// Each recovery part is written through a block of its own: small, since
// there may be 99 of them at once.
constexpr int64_t WRITER_BLOCK = 32 * 1024;

// A data part as split wrote it: where its body lies, and its trailer's
// checksum and date and time.
struct DataPart {
  std::string file;
  int64_t body_start = 0;
  int64_t length = 0;
  uint32_t checksum = 0;
  int32_t date_time = 0;
};

Outcome failure(const std::string& line1, const std::string& line2) {
  return make_outcome(Status::failed,
                      Message{line1, line2, MessageKind::detail, line1 + " " + line2 + "\n"});
}

// Reads n bytes at offset; false when the file holds fewer.
bool read_at(FileSystem& platform, int handle, int64_t offset, uint8_t* out, int64_t n) {
  return platform.seek(handle, offset, SeekFrom::start) == offset &&
         read_fully(platform, handle, out, n);
}

// The count of a first part's header line "_begin_of_part_ 1 of C of file
// NAME", or 0 when the file does not begin with one.
int count_of_first_part(const std::string& start, const std::string& name) {
  const std::string prefix = std::string(PART_BEGIN_MARKER) + " 1 of ";
  if (start.compare(0, prefix.size(), prefix) != 0) return 0;
  int count = 0;
  const char* first = start.data() + prefix.size();
  auto [end, error] = std::from_chars(first, start.data() + start.size(), count);
  if (error != std::errc() || count < 1 || count > MAX_PARTS) return 0;
  return start.compare(0, part_header(1, count, name).size(), part_header(1, count, name)) == 0
             ? count
             : 0;
}

// Reads back the parts of a split that has just been written: the header
// must be the one split writes, the trailer the last line of the file.
class PartReader {
 public:
  PartReader(FileSystem& platform, std::string_view base_name)
      : platform_(platform), base_name_(base_name), name_(header_name(base_name)) {}

  // The parts in order; empty when they cannot be read as split wrote
  // them, with the file that failed in failed_file.
  std::vector<DataPart> read_all() {
    std::vector<DataPart> parts;
    int count = 0;
    for (int number = 1; number == 1 || number <= count; ++number) {
      std::optional<DataPart> part = read_part(number, count);
      if (!part) return {};
      parts.push_back(*part);
    }
    return parts;
  }
  std::string failed_file;

 private:
  std::optional<DataPart> read_part(int number, int& count) {
    DataPart part;
    part.file = part_file_name(base_name_, number);
    failed_file = part.file;
    int handle = platform_.open_read(platform_.output_path(part.file));
    if (handle < 0) return std::nullopt;
    std::optional<DataPart> result = read_open(handle, number, count, part);
    platform_.close(handle);
    return result;
  }

  std::optional<DataPart> read_open(int handle, int number, int& count, DataPart& part) {
    const int64_t size = platform_.seek(handle, 0, SeekFrom::end);
    if (size <= 0) return std::nullopt;
    std::string start(static_cast<size_t>(std::min(size, LINE_ROOM)), '\0');
    if (!read_at(platform_, handle, 0, reinterpret_cast<uint8_t*>(start.data()),
                 static_cast<int64_t>(start.size()))) {
      return std::nullopt;
    }
    if (number == 1) count = count_of_first_part(start, name_);
    if (count == 0) return std::nullopt;
    const std::string header = part_header(number, count, name_);
    if (start.compare(0, header.size(), header) != 0) return std::nullopt;
    part.body_start = static_cast<int64_t>(header.size());

    // The trailer is the last end marker: the body may hold the marker's
    // letters, but never after its trailer.
    const int64_t tail_start = std::max(part.body_start, size - LINE_ROOM);
    std::string tail(static_cast<size_t>(size - tail_start), '\0');
    if (!read_at(platform_, handle, tail_start, reinterpret_cast<uint8_t*>(tail.data()),
                 static_cast<int64_t>(tail.size()))) {
      return std::nullopt;
    }
    const size_t at = tail.rfind(PART_END_MARKER);
    if (at == std::string::npos) return std::nullopt;
    const std::string trailer = tail.substr(at);
    // "V CHECKSUM DATE" after the fields that repeat the header's.
    const std::string fields = part_trailer(number, count, name_, 0, 0, 0);
    const std::string lead = fields.substr(0, fields.size() - std::string_view("0 0 0\r\n").size());
    if (trailer.compare(0, lead.size(), lead) != 0) return std::nullopt;
    int64_t values[3] = {};
    const char* p = trailer.data() + lead.size();
    const char* end = trailer.data() + trailer.size();
    for (int64_t& value : values) {
      auto [next, error] = std::from_chars(p, end, value);
      if (error != std::errc()) return std::nullopt;
      p = next < end && *next == ' ' ? next + 1 : next;
    }
    if (values[0] < 2) return std::nullopt;
    part.checksum = static_cast<uint32_t>(values[1]);
    part.date_time = static_cast<int32_t>(values[2]);
    if (trailer != part_trailer(number, count, name_, static_cast<int>(values[0]),
                                static_cast<int32_t>(part.checksum), part.date_time)) {
      return std::nullopt;
    }
    part.length = tail_start + static_cast<int64_t>(at) - part.body_start;
    return part;
  }

  FileSystem& platform_;
  std::string base_name_;
  std::string name_;
};

// Opens the data parts for the stripes: kept open while there are few.
class PartFiles {
 public:
  PartFiles(FileSystem& platform, const std::vector<DataPart>& parts)
      : platform_(platform), parts_(parts), handles_(parts.size(), -1) {}
  ~PartFiles() {
    for (int handle : handles_) {
      if (handle >= 0) platform_.close(handle);
    }
  }

  // Reads the n bytes of part j's shard at offset: the body, then zeros.
  bool read(size_t j, int64_t offset, uint8_t* out, int64_t n) {
    const DataPart& part = parts_[j];
    const int64_t body = std::clamp<int64_t>(part.length - offset, 0, n);
    std::fill(out + body, out + n, 0);
    if (body == 0) return true;
    int handle =
        handles_[j] >= 0 ? handles_[j] : platform_.open_read(platform_.output_path(part.file));
    if (handle < 0) return false;
    bool whole = read_at(platform_, handle, part.body_start + offset, out, body);
    if (parts_.size() <= KEEP_OPEN) {
      handles_[j] = handle;
    } else {
      platform_.close(handle);
    }
    return whole;
  }

 private:
  FileSystem& platform_;
  const std::vector<DataPart>& parts_;
  std::vector<int> handles_;
};

// The writer of one run: the data parts read back, the layout, and every
// recovery part written in one pass over the data parts, stripe by stripe.
class Writer {
 public:
  Writer(FileSystem& platform, Reporter& reporter, const std::string& input_path,
         std::string_view base_name)
      : platform_(platform),
        progress_(reporter, 100),
        input_path_(input_path),
        base_name_(base_name),
        records_(reporter) {}

  ~Writer() {
    // Parts still open here were left by a throw: they are kept beside any
    // file of their name.
    for (int handle : handles_) {
      if (handle >= 0) platform_.close_output(handle, false);
    }
    if (progress_begun_) progress_.end();
  }

  Outcome run(RecoveryAmount amount) {
    PartReader reader(platform_, base_name_);
    parts_ = reader.read_all();
    if (parts_.empty())
      return failure("Can't read the data part for recovery:", reader.failed_file);
    const int n = static_cast<int>(parts_.size());
    const int r = amount.parts_for(n);
    first_ = amount.first;
    if (first_ - 1 + r > recovery::MAX_SET_RECOVERY_PARTS) {
      return failure("Recovery parts end at",
                     recovery::recovery_file_name(base_name_, recovery::MAX_SET_RECOVERY_PARTS));
    }
    make_header(n, r);
    // One layout serves every part; only their records' numbers differ.
    RecoveryHeader probe = header_;
    probe.index = 1;
    std::optional<RecoveryLayout> layout = RecoveryLayout::make(probe);
    std::optional<recovery::ReedSolomon> code = recovery::ReedSolomon::make_from(n, first_ - 1, r);
    if (!layout || !code) return failure("Can't make recovery parts for", base_name_);
    if (std::optional<Outcome> refused = refuse_names(r)) return *refused;

    progress_.begin();
    progress_begun_ = true;
    progress_.show_label("Recovery    ");
    if (!begin_parts(r)) return ended(disk_error_outcome(failed_file_));
    if (!code_stripes(*layout, *code)) {
      return ended(reading_failed_ ? read_error_outcome(failed_file_)
                                   : disk_error_outcome(failed_file_));
    }
    for (int i = 0; i < r; ++i) {
      if (!end_part(*layout, i)) return ended(disk_error_outcome(failed_file_));
    }
    const std::string first = part_name(0);
    const std::string last = part_name(r - 1);
    const std::string what =
        format_text(r == 1 ? "Wrote %d recovery part" : "Wrote %d recovery parts", {r});
    const std::string names = r == 1 ? first : first + " to " + last;
    return ended(make_outcome(
        Status::succeeded, Message{what, names, MessageKind::detail, what + ", " + names + "\n"}));
  }

 private:
  // The outcome, after the parts still open (those a failure left) are
  // closed, with a message for each part kept beside a file of its name.
  Outcome ended(Outcome outcome) {
    for (size_t i = 0; i < handles_.size(); ++i) {
      if (handles_[i] >= 0) close_part(i, false);
    }
    for (Message& kept : kept_) outcome.then(std::move(kept));
    return outcome;
  }

  // Closes part i + 1. One that did not come out whole never replaces a
  // file of its name, but is kept beside it; so is a whole one that meets a
  // file this run wrote or must still read. False when it did not reach
  // the disk whole.
  bool close_part(size_t i, bool whole) {
    ClosedOutput closed = platform_.close_output(handles_[i], whole);
    handles_[i] = -1;
    const std::string name = part_name(static_cast<int>(i));
    if (closed.kept_beside(name)) {
      kept_.push_back(kept_beside_message(name, closed.name));
    }
    return closed.ok;
  }

  // The name of the i-th part this run writes, from 0.
  std::string part_name(int i) const {
    return recovery::recovery_file_name(base_name_, first_ + i);
  }

  void make_header(int n, int r) {
    header_.data_parts = n;
    header_.name = header_name(base_name_);
    header_.date_time = parts_[0].date_time;
    table_.resize(static_cast<size_t>(n * recovery::TABLE_ENTRY_BYTES));
    uint32_t file_checksum = 0;
    for (size_t j = 0; j < parts_.size(); ++j) {
      const DataPart& part = parts_[j];
      header_.longest = std::max(header_.longest, part.length);
      header_.file_length += part.length;
      // The checksum of bodies end to end, from theirs (see crc32_shift).
      file_checksum =
          crc32_shift(file_checksum, static_cast<uint64_t>(part.length)) ^ part.checksum;
      uint8_t* entry = table_.data() + j * recovery::TABLE_ENTRY_BYTES;
      recovery::put_le(entry, static_cast<uint64_t>(part.length), 8);
      recovery::put_le(entry + 8, part.checksum, 4);
    }
    header_.file_checksum = file_checksum;
    header_.set_id = crc32_update(0, table_.data(), table_.size());
    // Later parts keep the layout of the set's first split.
    header_.count = first_ == 1 ? r : first_ - 1;
    const int64_t shard = (header_.longest + 1) & ~int64_t{1};
    header_.slice = recovery::choose_slice_length(n, header_.count, shard);
    if (std::optional<RecoveryHeader> earlier = earlier_part()) {
      header_.count = earlier->count;
      header_.slice = earlier->slice;
    }
  }

  // The fields of a part of this set written before, found under its name
  // in the current directory, when later parts are asked for.
  std::optional<RecoveryHeader> earlier_part() {
    for (int index = 1; index < first_; ++index) {
      const std::string name = recovery::recovery_file_name(base_name_, index);
      int handle = platform_.open_read(platform_.output_path(name));
      if (handle < 0) continue;
      PartScanner scanner(platform_, WRITER_BLOCK);
      scanner.start(handle);
      int64_t at = 0;
      std::optional<RecoveryPartRecord> part;
      if (scanner.find(recovery::RECOVERY_BEGIN_MARKER, at)) {
        part = read_recovery_part(scanner, at, platform_.output_path(name), name);
      }
      platform_.close(handle);
      if (!part) continue;
      RecoveryHeader same = part->header;
      same.index = header_.index;
      same.count = header_.count;
      same.slice = header_.slice;
      if (same == header_ && RecoveryLayout::make(part->header)) return part->header;
    }
    return std::nullopt;
  }

  // A recovery part may not take the place of the split file itself (a
  // file named DATA.R01 split in its own directory).
  std::optional<Outcome> refuse_names(int r) {
    int input = platform_.open_read(input_path_);
    std::optional<Outcome> refused;
    for (int i = 0; i < r && !refused; ++i) {
      const std::string name = part_name(i);
      if (name.size() > host_name_max()) refused = cant_open_outcome(name);
      if (input >= 0 && platform_.same_file(input, name)) {
        refused = failure("Recovery part would replace the input:", name);
      }
    }
    if (input >= 0) platform_.close(input);
    return refused;
  }

  // Creates the parts and writes what comes before their slices: the
  // begin lines and the table.
  bool begin_parts(int r) {
    for (int i = 0; i < r; ++i) {
      failed_file_ = part_name(i);
      handles_.push_back(platform_.create_output(failed_file_));
      if (handles_.back() < 0) return false;
      writers_.push_back(std::make_unique<FileWriter>(platform_, handles_.back(), WRITER_BLOCK));
      RecoveryHeader header = header_;
      header.index = first_ + i;
      writers_.back()->write(recovery::recovery_lines(recovery::RECOVERY_BEGIN_MARKER, header));
      records_.write(*writers_.back(), 0, table_.data(), table_.size());
    }
    return true;
  }

  // Codes the shards stripe by stripe: the checks of every data slice are
  // kept for the end of the parts, the records of the recovery slices are
  // written at once.
  bool code_stripes(const RecoveryLayout& layout, const recovery::ReedSolomon& code) {
    const int n = layout.data_parts();
    const int r = code.recovery_shards();
    const int64_t shard = layout.shard_bytes();
    const int64_t slice = layout.slice();
    const int64_t stripe = std::min(recovery::stripe_bytes(slice, n + r), shard);
    std::vector<uint8_t> data(static_cast<size_t>(n * stripe));
    std::vector<uint8_t> coded(static_cast<size_t>(r * stripe));
    std::vector<const uint8_t*> inputs;
    std::vector<uint8_t*> outputs;
    for (int j = 0; j < n; ++j) inputs.push_back(data.data() + j * stripe);
    for (int i = 0; i < r; ++i) outputs.push_back(coded.data() + i * stripe);
    checks_.assign(static_cast<size_t>(layout.checks()), 0);
    PartFiles files(platform_, parts_);
    for (int64_t offset = 0; offset < shard; offset += stripe) {
      const int64_t width = std::min(stripe, shard - offset);
      for (int j = 0; j < n; ++j) {
        if (!files.read(static_cast<size_t>(j), offset, data.data() + j * stripe, width)) {
          failed_file_ = parts_[static_cast<size_t>(j)].file;
          reading_failed_ = true;
          return false;
        }
      }
      code.encode(inputs, outputs, static_cast<size_t>(width));
      for (int64_t s = offset / slice; s * slice < offset + width; ++s) {
        const int64_t at = s * slice - offset;
        const auto bytes = static_cast<size_t>(layout.slice_bytes(s));
        for (int j = 0; j < n; ++j) {
          checks_[static_cast<size_t>(j * layout.slices() + s)] =
              crc32_update(0, inputs[static_cast<size_t>(j)] + at, bytes);
        }
        for (int i = 0; i < r; ++i) {
          records_.write(*writers_[static_cast<size_t>(i)],
                         static_cast<uint32_t>(RecoveryLayout::slice_record(s)),
                         outputs[static_cast<size_t>(i)] + at, bytes);
        }
      }
      progress_.redraw((offset + width) * 100 / shard);
      for (int i = 0; i < r; ++i) {
        if (writers_[static_cast<size_t>(i)]->failed()) {
          failed_file_ = part_name(i);
          return false;
        }
      }
    }
    return true;
  }

  // Writes what comes after the slices of the i-th part: its check records
  // and end lines.
  bool end_part(const RecoveryLayout& layout, int i) {
    const int index = first_ + i;
    failed_file_ = part_name(i);
    FileWriter& out = *writers_[static_cast<size_t>(i)];
    for (int64_t number = layout.first_check_record(); number < layout.record_count(index);
         ++number) {
      std::optional<recovery::RecordInfo> info = layout.record(index, number);
      std::vector<uint8_t> payload(static_cast<size_t>(info->payload_bytes));
      for (int64_t k = 0; k < info->count; ++k) {
        recovery::put_le(payload.data() + 4 * k, checks_[static_cast<size_t>(info->first + k)], 4);
      }
      records_.write(out, static_cast<uint32_t>(number), payload.data(), payload.size());
    }
    RecoveryHeader header = header_;
    header.index = index;
    out.write(recovery::recovery_lines(recovery::RECOVERY_END_MARKER, header));
    out.flush();
    return close_part(static_cast<size_t>(i), !out.failed()) && !out.failed();
  }

  FileSystem& platform_;
  // The figure is the share of the stripes coded, in percent.
  Progress progress_;
  std::string input_path_;
  std::string base_name_;
  RecordWriter records_;
  std::vector<DataPart> parts_;
  // The index of the first part this run writes.
  int first_ = 1;
  RecoveryHeader header_;
  std::vector<uint8_t> table_;
  std::vector<uint32_t> checks_;
  std::vector<int> handles_;
  std::vector<std::unique_ptr<FileWriter>> writers_;
  std::string failed_file_;
  bool reading_failed_ = false;
  bool progress_begun_ = false;
  // Where parts were kept beside a file of their name.
  std::vector<Message> kept_;
};

}  // namespace

Outcome write_recovery_parts(FileSystem& platform, Reporter& reporter,
                             const std::string& input_path, std::string_view base_name,
                             RecoveryAmount amount) {
  return Writer(platform, reporter, input_path, base_name).run(amount);
}

}  // namespace ruvo
