#include "recovery/repair.h"

#include <algorithm>
#include <set>

#include "codec/crc32.h"
#include "partfile/body_reading.h"
#include "platform/file_stream.h"
#include "recovery/record_text.h"
#include "recovery/recovery_choice.h"
#include "recovery/recovery_format.h"
#include "recovery/slice_locator.h"
#include "recovery/stripe_rebuild.h"
#include "text/format.h"

namespace ruvo {

namespace {

using recovery::Record;
using recovery::RecordReader;

std::string numbers_text(const std::vector<int>& numbers) {
  std::string text;
  for (size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(numbers[i]);
  }
  return text;
}

enum class Copied { done, read_failed, write_failed };

// Copies a part's body as its reading gives it, no further than length
// bytes, into the scratch file at `at`; copied says how many bytes.
Copied copy_reading(FileSystem& platform, const PartRecord& part, int64_t length, int scratch,
                    int64_t at, int64_t& copied) {
  if (platform.seek(scratch, at, SeekFrom::start) != at) return Copied::write_failed;
  const int handle = platform.open_read(part.path);
  if (handle < 0) return Copied::read_failed;
  bool wrote = true;
  const bool whole =
      read_in_reading(platform, handle, part, *part.reading, [&](const uint8_t* data, int64_t n) {
        const int64_t take = std::min(n, length - copied);
        wrote = platform.write(scratch, data, take) == take;
        copied += take;
        return wrote && copied < length;
      });
  platform.close(handle);
  if (!wrote) return Copied::write_failed;
  return whole || copied == length ? Copied::done : Copied::read_failed;
}

class PartRepair {
 public:
  PartRepair(FileSystem& platform, Reporter& reporter, const RepairRequest& request,
             Outcome& outcome)
      : platform_(platform),
        reporter_(reporter),
        request_(request),
        parts_(request.parts),
        outcome_(outcome) {}

  RepairedParts run() {
    if (!choose()) return std::move(result_);
    shards_.resize(static_cast<size_t>(request_.count));
    if (!classify()) return std::move(result_);
    read_checks();
    if (!lay_out_scratch()) return std::move(result_);
    if (!stage_readings()) return std::move(result_);
    if (!locate_damage()) return std::move(result_);
    if (!enough_for_every_slice()) return std::move(result_);
    if (!rebuild()) return std::move(result_);
    if (!verify_rebuilt()) return std::move(result_);
    hand_over();
    return std::move(result_);
  }

 private:
  void fail(const std::string& line1, const std::string& line2) {
    outcome_.then(Message{line1, line2, MessageKind::detail, line1 + " " + line2 + "\n"});
  }
  void read_failed(const std::string& file) {
    outcome_.then(
        Message{"Error reading ", file, MessageKind::result, "Error reading " + file + "\n"});
  }
  void progress(const std::string& words) { reporter_.progress_line(words, request_.name); }

  int64_t payload_bytes(int index, uint32_t number) const {
    std::optional<recovery::RecordInfo> info = d_.layout->record(index, number);
    return info ? info->payload_bytes : -1;
  }

  // The description to repair from; what was set aside, or why none
  // serves, is said.
  bool choose() {
    RecoveryChoice choice =
        choose_recovery_description(platform_, request_.recovery, parts_, request_.count);
    if (choice.set_aside) {
      const std::string line1 = "Set aside recovery parts of another split of";
      outcome_.then(Message{line1, request_.shown_name, MessageKind::detail,
                            line1 + " " + request_.shown_name + "\n"});
    }
    if (!choice.chosen) {
      if (!choice.set_aside) {
        fail(format_text("Recovery parts of %s", {request_.shown_name}),
             choice.any_fit ? "can't be read" : "do not fit its data parts");
      }
      return false;
    }
    d_ = std::move(*choice.chosen);
    result_.recovery_parts = static_cast<int>(d_.copies.size());
    return true;
  }

  // The checks of the slices of the parts that are to be located, from
  // every copy that has them.
  void read_checks() {
    const int64_t slices = d_.layout->slices();
    std::vector<bool> suspect(static_cast<size_t>(request_.count), false);
    std::set<int> carriers;
    for (int j = 0; j < request_.count; ++j) {
      const ShardState state = shards_[static_cast<size_t>(j)].state;
      if (state != ShardState::damaged && state != ShardState::foreign) continue;
      suspect[static_cast<size_t>(j)] = true;
      for (int c = d_.layout->chunk_of(j * slices); c <= d_.layout->chunk_of((j + 1) * slices - 1);
           ++c) {
        for (int index : d_.layout->carriers(c)) carriers.insert(index);
      }
    }
    for (const auto& [index, copies] : d_.copies) {
      if (carriers.count(index) == 0) continue;
      for (const RecoveryPartRecord* copy : copies) {
        const int at = index;
        RecordReader reader(platform_, copy->path, copy->body_start, copy->body_end,
                            [&](uint32_t number) { return payload_bytes(at, number); });
        // The checks come after the slices, which are passed over by their
        // numbers alone.
        auto least = static_cast<uint32_t>(d_.layout->first_check_record());
        Record record;
        while (reader.next(least, record)) {
          store_checks(index, record, suspect, slices);
          least = record.number + 1;
        }
      }
    }
  }

  void store_checks(int index, const Record& record, const std::vector<bool>& suspect,
                    int64_t slices) {
    std::optional<recovery::RecordInfo> info = d_.layout->record(index, record.number);
    for (int64_t k = 0; k < info->count; ++k) {
      const int64_t t = info->first + k;
      const auto j = static_cast<size_t>(t / slices);
      if (!suspect[j]) continue;
      DataShard& shard = shards_[j];
      if (shard.checks.empty()) {
        shard.checks.assign(static_cast<size_t>(slices), 0);
        shard.known.assign(static_cast<size_t>(slices), false);
      }
      const auto s = static_cast<size_t>(t % slices);
      shard.checks[s] = static_cast<uint32_t>(recovery::get_le(record.payload.data() + 4 * k, 4));
      shard.known[s] = true;
    }
  }

  // A part is good when its body matched its checksum and the description
  // agrees with it. A part that the description does not agree with is of
  // another split as the description sees it: its slices serve where their
  // checks match, and it is never replaced; when it is damaged too, the
  // description cannot say what it held.
  bool classify() {
    for (int j = 0; j < request_.count; ++j) {
      DataShard& shard = shards_[static_cast<size_t>(j)];
      const std::optional<PartRecord>& part = parts_[static_cast<size_t>(j)];
      if (!part) {
        shard.state = ShardState::missing;
      } else if (part->cut) {
        // Its body is there in part: what its slices hold counts.
        shard.state = ShardState::damaged;
      } else if (!d_.agrees(*part, j)) {
        if (part->verdict != true) {
          fail(format_text("Could not rebuild part %d of %d of", {j + 1, request_.count}),
               request_.shown_name);
          return false;
        }
        shard.state = ShardState::foreign;
      } else if (part->verdict == true) {
        shard.state = ShardState::good;
        shard.body.emplace(part->path, part->data_start, part->data_length, part->form);
      } else {
        shard.state = ShardState::damaged;
      }
    }
    return true;
  }

  // A good part whose body matched only when read again: the rebuild
  // reads the bytes its checksum proved.
  bool staged(int j) const {
    const std::optional<PartRecord>& part = parts_[static_cast<size_t>(j)];
    return shards_[static_cast<size_t>(j)].state == ShardState::good && part->reading;
  }

  // The scratch file, and where in it each part goes: the parts to be
  // rebuilt, each where its body will be, the slices found of parts that
  // are kept and the readings of good parts read again, after them.
  bool lay_out_scratch() {
    scratch_ = std::make_unique<ScratchFile>(platform_, platform_.create_scratch());
    if (scratch_->handle() < 0) {
      fail("Can't make a scratch file in", "the current directory");
      return false;
    }
    int64_t offset = 0;
    for (int j = 0; j < request_.count; ++j) {
      DataShard& shard = shards_[static_cast<size_t>(j)];
      if (shard.state != ShardState::missing && shard.state != ShardState::damaged) continue;
      shard.out_offset = offset;
      // A damaged part's slices found are rebuilt around where they stand.
      if (shard.state == ShardState::damaged) shard.located_at = offset;
      offset += d_.length_of(j);
    }
    for (int j = 0; j < request_.count; ++j) {
      DataShard& shard = shards_[static_cast<size_t>(j)];
      if (shard.state != ShardState::foreign && !staged(j)) continue;
      shard.located_at = offset;
      offset += d_.length_of(j);
    }
    return true;
  }

  // Each good part read again is put in its place in the scratch file, and
  // read from there.
  bool stage_readings() {
    for (int j = 0; j < request_.count; ++j) {
      if (!staged(j)) continue;
      DataShard& shard = shards_[static_cast<size_t>(j)];
      const PartRecord& part = *parts_[static_cast<size_t>(j)];
      int64_t copied = 0;
      switch (copy_reading(platform_, part, d_.length_of(j), scratch_->handle(), shard.located_at,
                           copied)) {
        case Copied::read_failed:
          read_failed(part.file_name);
          return false;
        case Copied::write_failed:
          fail("Can't write the scratch file in", "the current directory");
          return false;
        case Copied::done:
          break;
      }
      shard.body.emplace(scratch_->path(), shard.located_at, copied, BodyForm::as_received);
    }
    return true;
  }

  // Every damaged and foreign part's slices found, wherever they moved, and
  // put in place in the scratch file, from where the rebuild reads them.
  bool locate_damage() {
    const auto slices = static_cast<size_t>(d_.layout->slices());
    for (int j = 0; j < request_.count; ++j) {
      DataShard& shard = shards_[static_cast<size_t>(j)];
      if (shard.state != ShardState::damaged && shard.state != ShardState::foreign) continue;
      const PartRecord& part = *parts_[static_cast<size_t>(j)];
      if (shard.checks.empty()) {
        shard.checks.assign(slices, 0);
        shard.known.assign(slices, false);
      }
      progress(format_text("Check block %d of %d of ", {j + 1, request_.count}));
      SliceLocator locator(*d_.layout, d_.length_of(j), shard.checks, shard.known);
      SlicePlacer placer(platform_, scratch_->handle(), shard.located_at, d_.length_of(j),
                         *d_.layout);
      SliceLocator::Placed placed = SliceLocator::Placed::read_failed;
      if (locator.locate(platform_, part)) placed = locator.place(platform_, part, placer);
      if (placed == SliceLocator::Placed::read_failed) {
        read_failed(part.file_name);
        return false;
      }
      if (placed == SliceLocator::Placed::write_failed) {
        fail("Can't write the scratch file in", "the current directory");
        return false;
      }
      shard.good_slices = locator.placed(placer);
      shard.body.emplace(scratch_->path(), shard.located_at, d_.length_of(j),
                         BodyForm::as_received);
      shard.checks.clear();
      shard.known.clear();
    }
    return true;
  }

  // Before anything is read for the rebuild: every slice must have lost
  // no more shards than there are recovery parts.
  bool enough_for_every_slice() {
    size_t most = 0;
    for (int64_t s = 0; s < d_.layout->slices(); ++s) {
      most = std::max(most, lost_in(shards_, s).size());
    }
    const int have = static_cast<int>(d_.copies.size());
    if (static_cast<int>(most) <= have) return true;
    report_shortfall(static_cast<int>(most) - have);
    return false;
  }

  void report_shortfall(int more) {
    result_.more_needed = more;
    const std::string line1 = format_text("Too few parts to rebuild %s:", {request_.shown_name});
    const std::string line2 =
        format_text(more == 1 ? "%d more part needed" : "%d more parts needed", {more});
    std::vector<int> absent;
    for (int index = 1; index <= d_.header.count; ++index) {
      if (d_.copies.count(index) == 0) absent.push_back(index);
    }
    std::string batch = line1 + " " + line2;
    if (!absent.empty()) {
      batch += format_text(absent.size() == 1 ? " (a data part, or recovery part %s)"
                                              : " (data parts, or recovery parts %s)",
                           {numbers_text(absent)});
    }
    outcome_.then(Message{line1, line2, MessageKind::detail, batch + "\n"});
  }

  // The rebuild, into the scratch file: what stopped it is said.
  bool rebuild() {
    // The rebuilt stripes go into the scratch file, which a rehearsal
    // makes too: it has no name and goes with the repair.
    const int scratch = scratch_->handle();
    std::optional<RebuildStop> stop =
        StripeRebuild(platform_, reporter_, request_.name, d_, shards_, scratch).run();
    if (!stop) return true;
    switch (stop->why) {
      case RebuildStop::Why::read_failed:
        read_failed(parts_[static_cast<size_t>(stop->part)]->file_name);
        break;
      case RebuildStop::Why::too_few:
        report_shortfall(stop->more);
        break;
      case RebuildStop::Why::scratch_unwritten:
        fail("Can't write the scratch file in", "the current directory");
        break;
    }
    return false;
  }

  // Each rebuilt part must match its checksum, and the parts together the
  // file's checksum and length, before the join may use them. A foreign
  // part kept makes another file than the description's, which the join
  // checks on its own.
  bool verify_rebuilt() {
    uint32_t file_checksum = 0;
    int64_t file_length = 0;
    bool whole = true;
    for (int j = 0; j < request_.count; ++j) {
      if (shards_[static_cast<size_t>(j)].state == ShardState::foreign) whole = false;
      const DataShard& shard = shards_[static_cast<size_t>(j)];
      if (shard.out_offset >= 0 && shard.out_checksum != d_.checksum_of(j)) {
        fail(format_text("Could not rebuild part %d of %d of", {j + 1, request_.count}),
             request_.shown_name);
        return false;
      }
      file_checksum =
          crc32_shift(file_checksum, static_cast<uint64_t>(d_.length_of(j))) ^ d_.checksum_of(j);
      file_length += d_.length_of(j);
    }
    if (whole &&
        (file_checksum != d_.header.file_checksum || file_length != d_.header.file_length)) {
      fail(format_text("Recovery parts of %s", {request_.shown_name}), "do not fit its data parts");
      return false;
    }
    return true;
  }

  void hand_over() {
    result_.repaired = true;
    if (request_.rehearse) return;
    std::vector<int> rebuilt;
    std::vector<int> repaired;
    std::string batch;
    for (int j = 0; j < request_.count; ++j) {
      DataShard& shard = shards_[static_cast<size_t>(j)];
      if (shard.out_offset < 0) continue;
      const bool was_missing = !parts_[static_cast<size_t>(j)];
      PartRecord record;
      record.path = scratch_->path();
      record.file_name = format_text("part %d rebuilt", {j + 1});
      record.data_start = shard.out_offset;
      record.data_length = d_.length_of(j);
      record.checksum = d_.checksum_of(j);
      record.received = record.checksum;
      record.verdict = true;
      result_.records.emplace_back(j, std::move(record));
      (was_missing ? rebuilt : repaired).push_back(j + 1);
      batch += format_text(was_missing ? "Rebuilt part %d of %d of %s from recovery data\n"
                                       : "Repaired part %d of %d of %s from recovery data\n",
                           {j + 1, request_.count, request_.shown_name});
    }
    std::string line1;
    if (!rebuilt.empty()) {
      line1 = format_text(rebuilt.size() == 1 ? "Rebuilt part %s" : "Rebuilt parts %s",
                          {numbers_text(rebuilt)});
    }
    if (!repaired.empty()) {
      if (!line1.empty()) line1 += ", ";
      line1 += format_text(repaired.size() == 1 ? "repaired part %s" : "repaired parts %s",
                           {numbers_text(repaired)});
      if (rebuilt.empty()) line1[0] = 'R';
    }
    outcome_.then(Message{line1, format_text("of %s from recovery data", {request_.shown_name}),
                          MessageKind::detail, batch});
    result_.scratch = std::move(scratch_);
  }

  FileSystem& platform_;
  Reporter& reporter_;
  const RepairRequest& request_;
  std::span<const std::optional<PartRecord>> parts_;
  Outcome& outcome_;
  RepairedParts result_;
  // The description of the data parts that the recovery parts chosen
  // were made for.
  RecoveryDescription d_;
  std::vector<DataShard> shards_;
  std::unique_ptr<ScratchFile> scratch_;
};

}  // namespace

RepairedParts repair_parts(FileSystem& platform, Reporter& reporter, const RepairRequest& request,
                           Outcome& result) {
  return PartRepair(platform, reporter, request, result).run();
}

}  // namespace ruvo
