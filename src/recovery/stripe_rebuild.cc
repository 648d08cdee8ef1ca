#include "recovery/stripe_rebuild.h"

#include <algorithm>
#include <cstring>

#include "codec/crc32.h"
#include "platform/file_stream.h"
#include "recovery/record_text.h"
#include "text/format.h"

namespace ruvo {

using recovery::Record;
using recovery::RecordReader;
using recovery::RecoveryLayout;

std::vector<int> lost_in(const std::vector<DataShard>& shards, int64_t s) {
  std::vector<int> lost;
  for (size_t j = 0; j < shards.size(); ++j) {
    const DataShard& shard = shards[j];
    if (shard.state == ShardState::missing ||
        ((shard.state == ShardState::damaged || shard.state == ShardState::foreign) &&
         !shard.good_slices[static_cast<size_t>(s)])) {
      lost.push_back(static_cast<int>(j));
    }
  }
  return lost;
}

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

// What the recovery sources hold of the slices of one stripe, each source
// read the first time a slice needs it.
struct StripeRebuild::StripeSources {
  int64_t first = 0;
  std::vector<std::vector<bool>> have;
  std::vector<bool> fetched;
};

struct StripeRebuild::CachedPlan {
  std::vector<int> present;
  recovery::Repair plan;
  uint64_t last_use = 0;
};

StripeRebuild::StripeRebuild(FileSystem& platform, Reporter& reporter, std::string name,
                             const RecoveryDescription& description, std::vector<DataShard>& shards,
                             int scratch)
    : platform_(platform),
      reporter_(reporter),
      name_(std::move(name)),
      d_(description),
      layout_(*description.layout),
      shards_(shards),
      count_(static_cast<int>(shards.size())),
      scratch_(scratch) {}

StripeRebuild::~StripeRebuild() = default;

std::optional<RebuildStop> StripeRebuild::run() {
  code_.emplace(*recovery::ReedSolomon::make(count_, d_.header.count));
  for (const auto& [index, copies] : d_.copies) {
    sources_.push_back(std::make_unique<RecoverySource>(platform_, layout_, index, copies));
  }
  const int64_t shard_bytes = layout_.shard_bytes();
  stripe_ =
      std::min(recovery::stripe_bytes(layout_.slice(), count_ + static_cast<int>(sources_.size())),
               shard_bytes);
  data_.resize(static_cast<size_t>(count_ * stripe_));
  coded_.resize(sources_.size() * static_cast<size_t>(stripe_));
  for (int64_t at = 0; at < shard_bytes; at += stripe_) {
    reporter_.progress_line(format_text("Rebuild %ld%% of ", {at * 100 / shard_bytes}), name_);
    std::optional<RebuildStop> stop = rebuild_stripe(at, std::min(stripe_, shard_bytes - at));
    if (stop) return stop;
  }
  return std::nullopt;
}

std::optional<RebuildStop> StripeRebuild::rebuild_stripe(int64_t at, int64_t width) {
  for (int j = 0; j < count_; ++j) {
    DataShard& shard = shards_[static_cast<size_t>(j)];
    if (shard.body && !shard.body->read(platform_, data_.data() + j * stripe_, width)) {
      return RebuildStop{RebuildStop::Why::read_failed, j, 0};
    }
  }
  const int64_t slice = layout_.slice();
  const int64_t end = (at + width + slice - 1) / slice;
  StripeSources sources;
  sources.first = at / slice;
  sources.have.assign(sources_.size(), std::vector<bool>(static_cast<size_t>(end - at / slice)));
  sources.fetched.assign(sources_.size(), false);
  // Slices that lost the same shards are rebuilt together.
  for (int64_t s = sources.first; s < end;) {
    const std::vector<int> lost = lost_in(shards_, s);
    int64_t last = s + 1;
    while (last < end && lost_in(shards_, last) == lost) ++last;
    if (!lost.empty()) {
      std::optional<RebuildStop> stop = rebuild_slices(lost, s, last, at, sources);
      if (stop) return stop;
    }
    s = last;
  }
  if (!write_stripe(at, width)) return RebuildStop{RebuildStop::Why::scratch_unwritten, 0, 0};
  return std::nullopt;
}

// Slices [from, last) of the stripe at `at`, which lost the shards `lost`:
// rebuilt in runs that the same recovery parts have.
std::optional<RebuildStop> StripeRebuild::rebuild_slices(const std::vector<int>& lost, int64_t from,
                                                         int64_t last, int64_t at,
                                                         StripeSources& sources) {
  std::vector<int> present;
  for (int j = 0; j < count_; ++j) {
    if (!std::binary_search(lost.begin(), lost.end(), j)) present.push_back(j);
  }
  auto has = [&](size_t k, int64_t t) {
    return sources.have[k][static_cast<size_t>(t - sources.first)];
  };
  for (int64_t t = from; t < last;) {
    std::vector<int> used;
    for (size_t k = 0; k < sources_.size() && used.size() < lost.size(); ++k) {
      if (!sources.fetched[k]) {
        fetch_stripe(k, sources.first, sources.have[k]);
        sources.fetched[k] = true;
      }
      if (has(k, t)) used.push_back(static_cast<int>(k));
    }
    if (used.size() < lost.size()) {
      return RebuildStop{RebuildStop::Why::too_few, 0, static_cast<int>(lost.size() - used.size())};
    }
    int64_t until = t + 1;
    while (until < last && std::all_of(used.begin(), used.end(),
                                       [&](int k) { return has(static_cast<size_t>(k), until); })) {
      ++until;
    }
    rebuild_run(present, used, t, until, at);
    t = until;
  }
  return std::nullopt;
}

void StripeRebuild::fetch_stripe(size_t k, int64_t first, std::vector<bool>& have) {
  uint8_t* slices = coded_.data() + k * static_cast<size_t>(stripe_);
  for (size_t i = 0; i < have.size(); ++i) {
    const int64_t s = first + static_cast<int64_t>(i);
    have[i] = sources_[k]->fetch(s, slices + static_cast<int64_t>(i) * layout_.slice());
  }
}

// The plan for the shards present, worked out once while it is in use:
// most slices lose the same parts, and a slice with damage of its own needs
// a plan of its own. A plan may hold megabytes of prepared factors, so only
// the last few are kept.
const recovery::Repair& StripeRebuild::plan_for(const std::vector<int>& present) {
  static constexpr size_t KEPT_PLANS = 2;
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
void StripeRebuild::rebuild_run(const std::vector<int>& present_data, const std::vector<int>& used,
                                int64_t from, int64_t until, int64_t at) {
  const int n = count_;
  std::vector<int> present = present_data;
  for (int k : used) present.push_back(n + sources_[static_cast<size_t>(k)]->index() - 1);
  const recovery::Repair& repair = plan_for(present);
  const int64_t offset = from * layout_.slice() - at;
  const int64_t bytes =
      (until - 1) * layout_.slice() + layout_.slice_bytes(until - 1) - from * layout_.slice();
  std::vector<const uint8_t*> inputs;
  for (int shard : repair.inputs()) {
    if (shard < n) {
      inputs.push_back(data_.data() + shard * stripe_ + offset);
    } else {
      size_t k = 0;
      while (sources_[k]->index() != shard - n + 1) ++k;
      inputs.push_back(coded_.data() + k * static_cast<size_t>(stripe_) + offset);
    }
  }
  std::vector<uint8_t*> outputs;
  for (int shard : repair.missing()) outputs.push_back(data_.data() + shard * stripe_ + offset);
  repair.rebuild(inputs, outputs, static_cast<size_t>(bytes));
}

bool StripeRebuild::write_stripe(int64_t at, int64_t width) {
  for (int j = 0; j < count_; ++j) {
    DataShard& shard = shards_[static_cast<size_t>(j)];
    if (shard.out_offset < 0) continue;
    const int64_t bytes = std::clamp<int64_t>(d_.length_of(j) - at, 0, width);
    if (bytes == 0) continue;
    const uint8_t* from = data_.data() + j * stripe_;
    shard.out_checksum = crc32_update(shard.out_checksum, from, static_cast<size_t>(bytes));
    const int64_t where = shard.out_offset + at;
    if (scratch_ == DISCARDED_OUTPUT) continue;
    if (platform_.seek(scratch_, where, SeekFrom::start) != where ||
        platform_.write(scratch_, from, bytes) != bytes) {
      return false;
    }
  }
  return true;
}

}  // namespace ruvo
