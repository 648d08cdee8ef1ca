#include "recovery/repair.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "codec/crc32.h"
#include "partfile/line_ends.h"
#include "platform/file_stream.h"
#include "recovery/record_text.h"
#include "recovery/recovery_choice.h"
#include "recovery/recovery_format.h"
#include "recovery/reed_solomon.h"
#include "text/format.h"

namespace ruvo {

namespace {

using recovery::Record;
using recovery::RecordReader;
using recovery::RecoveryLayout;

constexpr int64_t READ_BLOCK = 256 * 1024;

// A body read front to back in one of its line-end forms, a piece at a
// time, its file opened for each piece: a set may have more parts than a
// process may keep open. Past its end it reads as zero bytes, as a shard is
// padded.
class BodyStream {
 public:
  BodyStream(std::string path, int64_t start, int64_t length, BodyForm form)
      : path_(std::move(path)), start_(start), length_(length), form_(form), restorer_(form) {}

  // The next n bytes; false when the file cannot be read.
  bool read(FileSystem& platform, uint8_t* out, int64_t n) {
    int64_t made = take_spill(out, n);
    if (made < n && done_ < length_) {
      int handle = platform.open_read(path_);
      if (handle < 0) return false;
      bool whole = platform.seek(handle, start_ + done_, SeekFrom::start) == start_ + done_ &&
                   read_open(platform, handle, out, n, made);
      platform.close(handle);
      if (!whole) return false;
    }
    if (made < n && done_ == length_ && !finished_) {
      finished_ = true;
      uint8_t tail[2];
      put(tail, restorer_.finish(tail), out, n, made);
    }
    std::memset(out + made, 0, static_cast<size_t>(n - made));
    return true;
  }

 private:
  bool read_open(FileSystem& platform, int handle, uint8_t* out, int64_t n, int64_t& made) {
    while (made < n && done_ < length_) {
      const int64_t want = std::min({n - made, length_ - done_, READ_BLOCK});
      if (form_ == BodyForm::as_received) {
        if (!read_fully(platform, handle, out + made, want)) return false;
        made += want;
      } else {
        raw_.resize(static_cast<size_t>(want));
        if (!read_fully(platform, handle, raw_.data(), want)) return false;
        restored_.resize(LineEndRestorer::room_for(static_cast<size_t>(want)));
        put(restored_.data(), restorer_.put(raw_.data(), raw_.size(), restored_.data()), out, n,
            made);
      }
      done_ += want;
    }
    return true;
  }

  // Hands restored bytes on, keeping what does not fit for the next read.
  void put(const uint8_t* bytes, size_t count, uint8_t* out, int64_t n, int64_t& made) {
    const size_t fits = std::min(count, static_cast<size_t>(n - made));
    std::memcpy(out + made, bytes, fits);
    made += static_cast<int64_t>(fits);
    spill_.insert(spill_.end(), bytes + fits, bytes + count);
  }

  int64_t take_spill(uint8_t* out, int64_t n) {
    const size_t take = std::min(spill_.size() - spill_at_, static_cast<size_t>(n));
    if (take == 0) return 0;
    std::memcpy(out, spill_.data() + spill_at_, take);
    spill_at_ += take;
    if (spill_at_ == spill_.size()) {
      spill_.clear();
      spill_at_ = 0;
    }
    return static_cast<int64_t>(take);
  }

  std::string path_;
  int64_t start_;
  int64_t length_;
  BodyForm form_;
  LineEndRestorer restorer_;
  int64_t done_ = 0;
  bool finished_ = false;
  std::vector<uint8_t> raw_;
  std::vector<uint8_t> restored_;
  std::vector<uint8_t> spill_;
  size_t spill_at_ = 0;
};

// One way of reading a damaged body, checked slice by slice.
struct Reading {
  BodyForm form;
  bool earlier;  // the body taken to begin a byte before its record says
  LineEndRestorer restorer;
  int64_t slice = 0;      // the slice being checked
  int64_t in_slice = 0;   // its bytes so far
  uint32_t checksum = 0;  // theirs
  int64_t fed = 0;        // bytes of the body so far
  std::vector<bool> good;
  int64_t good_count = 0;
};

// The slices of a damaged body that match their checks, for the reading
// that matches most. A slice counts only when the body reaches as far into
// it as the length the table gives: the zeros past a body's end serve only
// as the padding of its shard, never for bytes that were cut off, so that
// a crafted length cannot make the repair write more than it read.
class SliceLocator {
 public:
  SliceLocator(const RecoveryLayout& layout, int64_t length, const std::vector<uint32_t>& checks,
               const std::vector<bool>& known)
      : layout_(layout), length_(length), checks_(checks), known_(known) {}

  // Reads the body of record in every form, from the byte before its start
  // too where the header's line end was not CR LF (as combine's check
  // does); false when it cannot be read.
  bool locate(FileSystem& platform, const PartRecord& record) {
    const bool earlier = record.header_line_end != 2 && record.data_start > 0;
    for (bool early : {false, true}) {
      if (early && !earlier) continue;
      readings_.push_back(reading(BodyForm::as_received, early));
      for (BodyForm form : RESTORED_FORMS) readings_.push_back(reading(form, early));
    }
    int handle = platform.open_read(record.path);
    if (handle < 0) return false;
    const int64_t from = record.data_start - (earlier ? 1 : 0);
    bool whole = platform.seek(handle, from, SeekFrom::start) == from;
    std::vector<uint8_t> block(static_cast<size_t>(READ_BLOCK));
    std::vector<uint8_t> restored(LineEndRestorer::room_for(block.size()));
    int64_t left = record.data_length + (earlier ? 1 : 0);
    bool first = true;
    while (whole && left > 0) {
      const int64_t n = std::min(left, READ_BLOCK);
      if (!read_fully(platform, handle, block.data(), n)) {
        whole = false;
        break;
      }
      for (Reading& reading : readings_) {
        // Only the readings from the byte before take the block's first
        // byte, when it is that byte.
        const size_t skip = first && earlier && !reading.earlier ? 1 : 0;
        size_t made = reading.restorer.put(block.data() + skip, static_cast<size_t>(n) - skip,
                                           restored.data());
        feed(reading, restored.data(), made);
      }
      first = false;
      left -= n;
    }
    platform.close(handle);
    if (!whole) return false;
    for (Reading& reading : readings_) {
      uint8_t tail[2];
      feed(reading, tail, reading.restorer.finish(tail));
      pad(reading);
    }
    return true;
  }

  // The reading that matches most slices (the first of those that match
  // as many).
  const Reading& best() const {
    const Reading* best = &readings_.front();
    for (const Reading& reading : readings_) {
      if (reading.good_count > best->good_count) best = &reading;
    }
    return *best;
  }

 private:
  Reading reading(BodyForm form, bool earlier) const {
    Reading r{form, earlier, LineEndRestorer(form), 0, 0, 0, 0, {}, 0};
    r.good.assign(static_cast<size_t>(layout_.slices()), false);
    return r;
  }

  void feed(Reading& reading, const uint8_t* bytes, size_t n) {
    while (n > 0 && reading.slice < layout_.slices()) {
      const int64_t room = layout_.slice_bytes(reading.slice) - reading.in_slice;
      const size_t take = std::min(n, static_cast<size_t>(room));
      reading.checksum = crc32_update(reading.checksum, bytes, take);
      reading.in_slice += static_cast<int64_t>(take);
      reading.fed += static_cast<int64_t>(take);
      bytes += take;
      n -= take;
      if (reading.in_slice == layout_.slice_bytes(reading.slice)) end_slice(reading);
    }
  }

  // The rest of the shard is zero bytes, which leave a checksum begun at 0
  // as it is: a slice that lies wholly past the body's end has checksum 0.
  void pad(Reading& reading) {
    while (reading.slice < layout_.slices()) {
      const int64_t room = layout_.slice_bytes(reading.slice) - reading.in_slice;
      reading.checksum = crc32_shift(reading.checksum, static_cast<uint64_t>(room));
      end_slice(reading);
    }
  }

  void end_slice(Reading& reading) {
    const auto s = static_cast<size_t>(reading.slice);
    const int64_t reaches =
        std::min(reading.slice * layout_.slice() + layout_.slice_bytes(reading.slice), length_);
    if (known_[s] && checks_[s] == reading.checksum && reading.fed >= reaches) {
      reading.good[s] = true;
      ++reading.good_count;
    }
    ++reading.slice;
    reading.in_slice = 0;
    reading.checksum = 0;
  }

  const RecoveryLayout& layout_;
  int64_t length_;
  const std::vector<uint32_t>& checks_;
  const std::vector<bool>& known_;
  std::vector<Reading> readings_;
};

// A foreign part is good by its own checksum, but not the part that the
// recovery parts were made for.
enum class ShardState { good, damaged, foreign, missing };

// A data part as the repair sees it.
struct DataShard {
  ShardState state = ShardState::missing;
  // The body to read (good and damaged parts).
  std::optional<BodyStream> body;
  // Damaged parts: which slices match their checks; the checks themselves
  // while they are gathered.
  std::vector<bool> good_slices;
  std::vector<uint32_t> checks;
  std::vector<bool> known;
  // Rebuilt parts: where the body goes in the scratch file, and its
  // checksum as it is written.
  int64_t out_offset = -1;
  uint32_t out_checksum = 0;
};

// A recovery part's records of slices read in order, from the first of its
// copies that has each.
class RecoverySource {
 public:
  RecoverySource(FileSystem& platform, const RecoveryLayout& layout, int index,
                 const std::vector<const RecoveryPartRecord*>& copies)
      : layout_(layout), index_(index) {
    for (const RecoveryPartRecord* copy : copies) {
      Copy source;
      source.reader =
          std::make_unique<RecordReader>(platform, copy->path, copy->body_start, copy->body_end,
                                         [this](uint32_t number) { return payload_bytes(number); });
      copies_.push_back(std::move(source));
    }
  }

  int index() const { return index_; }

  // Copies slice s of the recovery shard to out; false when no copy has it
  // whole.
  bool fetch(int64_t s, uint8_t* out) {
    const auto number = static_cast<uint32_t>(RecoveryLayout::slice_record(s));
    for (Copy& copy : copies_) {
      if (copy.fetch(number)) {
        std::memcpy(out, copy.pending->payload.data(), copy.pending->payload.size());
        copy.pending.reset();
        return true;
      }
    }
    return false;
  }

 private:
  int64_t payload_bytes(uint32_t number) const {
    std::optional<recovery::RecordInfo> info = layout_.record(index_, number);
    return info ? info->payload_bytes : -1;
  }

  struct Copy {
    std::unique_ptr<RecordReader> reader;
    std::optional<Record> pending;
    bool exhausted = false;

    // Whether the record of this number is now pending: records come in
    // order, and one that is passed over or damaged is not there.
    bool fetch(uint32_t number) {
      // A record before this one was passed over for a stripe that did not
      // need this part.
      if (pending && pending->number < number) pending.reset();
      if (!pending && !exhausted) {
        Record record;
        if (reader->next(number, record)) {
          pending = std::move(record);
        } else {
          exhausted = true;
        }
      }
      return pending && pending->number == number;
    }
  };

  const RecoveryLayout& layout_;
  int index_;
  std::vector<Copy> copies_;
};

std::string numbers_text(const std::vector<int>& numbers) {
  std::string text;
  for (size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(numbers[i]);
  }
  return text;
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
      if (!locator.locate(platform_, part)) {
        read_failed(part.file_name);
        return false;
      }
      const Reading& best = locator.best();
      shard.good_slices = best.good;
      const int64_t early = best.earlier ? 1 : 0;
      shard.body.emplace(part.path, part.data_start - early, part.data_length + early, best.form);
      shard.checks.clear();
      shard.known.clear();
    }
    return true;
  }

  bool bad(int j, int64_t s) const {
    const DataShard& shard = shards_[static_cast<size_t>(j)];
    return shard.state == ShardState::missing ||
           ((shard.state == ShardState::damaged || shard.state == ShardState::foreign) &&
            !shard.good_slices[static_cast<size_t>(s)]);
  }

  std::vector<int> bad_in(int64_t s) const {
    std::vector<int> shards;
    for (int j = 0; j < request_.count; ++j) {
      if (bad(j, s)) shards.push_back(j);
    }
    return shards;
  }

  // Before anything is read for the rebuild: every slice must have lost
  // no more shards than there are recovery parts.
  bool enough_for_every_slice() {
    size_t most = 0;
    for (int64_t s = 0; s < d_.layout->slices(); ++s) most = std::max(most, bad_in(s).size());
    const int have = static_cast<int>(d_.copies.size());
    if (static_cast<int>(most) <= have) return true;
    report_shortfall(static_cast<int>(most) - have);
    return false;
  }

  void report_shortfall(int more) {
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

  // The rebuild, stripe by stripe: every readable shard's stripe, the
  // recovery slices where slices are lost, each run of slices that lost the
  // same shards rebuilt at once; the rebuilt and repaired parts' stripes go
  // to the scratch file.
  bool rebuild() {
    const int n = request_.count;
    scratch_ = std::make_unique<ScratchFile>(platform_, platform_.create_scratch());
    if (scratch_->handle() < 0) {
      fail("Can't make a scratch file in", "the current directory");
      return false;
    }
    int64_t offset = 0;
    for (int j = 0; j < n; ++j) {
      DataShard& shard = shards_[static_cast<size_t>(j)];
      if (shard.state == ShardState::good || shard.state == ShardState::foreign) continue;
      shard.out_offset = offset;
      offset += d_.length_of(j);
    }
    code_.emplace(*recovery::ReedSolomon::make(n, d_.header.count));
    for (const auto& [index, copies] : d_.copies) {
      sources_.push_back(std::make_unique<RecoverySource>(platform_, *d_.layout, index, copies));
    }
    const int64_t shard_bytes = d_.layout->shard_bytes();
    const int64_t stripe =
        std::min(recovery::stripe_bytes(d_.layout->slice(), n + static_cast<int>(sources_.size())),
                 shard_bytes);
    data_.resize(static_cast<size_t>(n * stripe));
    coded_.resize(sources_.size() * static_cast<size_t>(stripe));
    for (int64_t at = 0; at < shard_bytes; at += stripe) {
      progress(format_text("Rebuild %ld%% of ", {at * 100 / shard_bytes}));
      if (!rebuild_stripe(at, std::min(stripe, shard_bytes - at), stripe)) return false;
    }
    return true;
  }

  // What the recovery sources hold of the slices of one stripe, each source
  // read the first time a slice needs it.
  struct StripeSources {
    int64_t first = 0;
    std::vector<std::vector<bool>> have;
    std::vector<bool> fetched;
  };

  bool rebuild_stripe(int64_t at, int64_t width, int64_t stripe) {
    for (int j = 0; j < request_.count; ++j) {
      DataShard& shard = shards_[static_cast<size_t>(j)];
      if (shard.body && !shard.body->read(platform_, data_.data() + j * stripe, width)) {
        read_failed(parts_[static_cast<size_t>(j)]->file_name);
        return false;
      }
    }
    const int64_t slice = d_.layout->slice();
    const int64_t end = (at + width + slice - 1) / slice;
    StripeSources sources;
    sources.first = at / slice;
    sources.have.assign(sources_.size(), std::vector<bool>(static_cast<size_t>(end - at / slice)));
    sources.fetched.assign(sources_.size(), false);
    // Slices that lost the same shards are rebuilt together.
    for (int64_t s = sources.first; s < end;) {
      const std::vector<int> lost = bad_in(s);
      int64_t last = s + 1;
      while (last < end && bad_in(last) == lost) ++last;
      if (!lost.empty() && !rebuild_slices(lost, s, last, at, stripe, sources)) return false;
      s = last;
    }
    return write_stripe(at, width, stripe);
  }

  // Slices [from, last) of the stripe at `at`, which lost the shards `lost`:
  // rebuilt in runs that the same recovery parts have.
  bool rebuild_slices(const std::vector<int>& lost, int64_t from, int64_t last, int64_t at,
                      int64_t stripe, StripeSources& sources) {
    std::vector<int> present;
    for (int j = 0; j < request_.count; ++j) {
      if (!std::binary_search(lost.begin(), lost.end(), j)) present.push_back(j);
    }
    auto has = [&](size_t k, int64_t t) {
      return sources.have[k][static_cast<size_t>(t - sources.first)];
    };
    for (int64_t t = from; t < last;) {
      std::vector<int> used;
      for (size_t k = 0; k < sources_.size() && used.size() < lost.size(); ++k) {
        if (!sources.fetched[k]) {
          fetch_stripe(k, sources.first, sources.have[k], stripe);
          sources.fetched[k] = true;
        }
        if (has(k, t)) used.push_back(static_cast<int>(k));
      }
      if (used.size() < lost.size()) {
        report_shortfall(static_cast<int>(lost.size() - used.size()));
        return false;
      }
      int64_t until = t + 1;
      while (until < last && std::all_of(used.begin(), used.end(), [&](int k) {
               return has(static_cast<size_t>(k), until);
             })) {
        ++until;
      }
      rebuild_run(present, used, t, until, at, stripe);
      t = until;
    }
    return true;
  }

  void fetch_stripe(size_t k, int64_t first, std::vector<bool>& have, int64_t stripe) {
    uint8_t* slices = coded_.data() + k * static_cast<size_t>(stripe);
    for (size_t i = 0; i < have.size(); ++i) {
      const int64_t s = first + static_cast<int64_t>(i);
      have[i] = sources_[k]->fetch(s, slices + static_cast<int64_t>(i) * d_.layout->slice());
    }
  }

  // The plan for the shards present, worked out once while it is in use:
  // most slices lose the same parts, and a slice with damage of its own
  // needs a plan of its own. A plan may hold megabytes of prepared factors,
  // so only the last few are kept.
  const recovery::Repair& plan_for(const std::vector<int>& present) {
    ++plan_uses_;
    for (CachedPlan& cached : plans_) {
      if (cached.present == present) {
        cached.last_use = plan_uses_;
        return cached.plan;
      }
    }
    if (plans_.size() == KEPT_PLANS) {
      plans_.erase(std::min_element(
          plans_.begin(), plans_.end(),
          [](const CachedPlan& a, const CachedPlan& b) { return a.last_use < b.last_use; }));
    }
    plans_.push_back(CachedPlan{present, *recovery::Repair::plan(*code_, present), plan_uses_});
    return plans_.back().plan;
  }

  // Rebuilds slices [from, until) of the stripe at offset `at` from the
  // present data shards and the recovery sources used.
  void rebuild_run(const std::vector<int>& present_data, const std::vector<int>& used, int64_t from,
                   int64_t until, int64_t at, int64_t stripe) {
    const int n = request_.count;
    std::vector<int> present = present_data;
    for (int k : used) present.push_back(n + sources_[static_cast<size_t>(k)]->index() - 1);
    const recovery::Repair& repair = plan_for(present);
    const int64_t offset = from * d_.layout->slice() - at;
    const int64_t bytes = (until - 1) * d_.layout->slice() + d_.layout->slice_bytes(until - 1) -
                          from * d_.layout->slice();
    std::vector<const uint8_t*> inputs;
    for (int shard : repair.inputs()) {
      if (shard < n) {
        inputs.push_back(data_.data() + shard * stripe + offset);
      } else {
        size_t k = 0;
        while (sources_[k]->index() != shard - n + 1) ++k;
        inputs.push_back(coded_.data() + k * static_cast<size_t>(stripe) + offset);
      }
    }
    std::vector<uint8_t*> outputs;
    for (int shard : repair.missing()) outputs.push_back(data_.data() + shard * stripe + offset);
    repair.rebuild(inputs, outputs, static_cast<size_t>(bytes));
  }

  bool write_stripe(int64_t at, int64_t width, int64_t stripe) {
    for (int j = 0; j < request_.count; ++j) {
      DataShard& shard = shards_[static_cast<size_t>(j)];
      if (shard.out_offset < 0) continue;
      const int64_t bytes = std::clamp<int64_t>(d_.length_of(j) - at, 0, width);
      if (bytes == 0) continue;
      const uint8_t* from = data_.data() + j * stripe;
      shard.out_checksum = crc32_update(shard.out_checksum, from, static_cast<size_t>(bytes));
      const int64_t where = shard.out_offset + at;
      if (platform_.seek(scratch_->handle(), where, SeekFrom::start) != where ||
          platform_.write(scratch_->handle(), from, bytes) != bytes) {
        fail("Can't write the scratch file in", "the current directory");
        return false;
      }
    }
    return true;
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
    result_.repaired = true;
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
  std::optional<recovery::ReedSolomon> code_;
  std::vector<std::unique_ptr<RecoverySource>> sources_;
  struct CachedPlan {
    std::vector<int> present;
    recovery::Repair plan;
    uint64_t last_use = 0;
  };
  static constexpr size_t KEPT_PLANS = 2;
  std::vector<CachedPlan> plans_;
  uint64_t plan_uses_ = 0;
  std::vector<uint8_t> data_;
  std::vector<uint8_t> coded_;
};

}  // namespace

RepairedParts repair_parts(FileSystem& platform, Reporter& reporter, const RepairRequest& request,
                           Outcome& result) {
  return PartRepair(platform, reporter, request, result).run();
}

}  // namespace ruvo
