// The rebuild of a set's lost slices, stripe by stripe: every readable
// shard's stripe is read, the recovery slices are fetched where slices are
// lost, each run of slices that lost the same shards is rebuilt at once,
// and the stripes of the parts being rebuilt go to the scratch file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "recovery/body_stream.h"
#include "recovery/recovery_choice.h"
#include "recovery/reed_solomon.h"
#include "report/reporter.h"

namespace ruvo {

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
  // Damaged and foreign parts: where the slices found stand in the
  // scratch file, each in its place.
  int64_t located_at = -1;
  // Rebuilt parts: where the body goes in the scratch file, and its
  // checksum as it is written.
  int64_t out_offset = -1;
  uint32_t out_checksum = 0;
};

// The shards (by part number - 1) that lost slice s: missing, or damaged
// there.
std::vector<int> lost_in(const std::vector<DataShard>& shards, int64_t s);

class RecoverySource;

// Why a rebuild stopped.
struct RebuildStop {
  enum class Why { read_failed, too_few, scratch_unwritten } why = Why::read_failed;
  int part = 0;  // read_failed: the shard whose part could not be read
  int more = 0;  // too_few: how many more recovery slices one slice needed
};

class StripeRebuild {
 public:
  // Progress lines name the set by name; the rebuilt bodies go to the
  // scratch file open as scratch, or nowhere for DISCARDED_OUTPUT (their
  // checksums are folded all the same).
  StripeRebuild(FileSystem& platform, Reporter& reporter, std::string name,
                const RecoveryDescription& description, std::vector<DataShard>& shards,
                int scratch);
  ~StripeRebuild();
  StripeRebuild(const StripeRebuild&) = delete;
  StripeRebuild& operator=(const StripeRebuild&) = delete;

  // Rebuilds every shard with an out_offset (the missing and damaged ones)
  // into the scratch file there, with its out_checksum; none, or why it
  // stopped.
  std::optional<RebuildStop> run();

 private:
  struct StripeSources;
  struct CachedPlan;

  std::optional<RebuildStop> rebuild_stripe(int64_t at, int64_t width);
  std::optional<RebuildStop> rebuild_slices(const std::vector<int>& lost, int64_t from,
                                            int64_t last, int64_t at, StripeSources& sources);
  void fetch_stripe(size_t k, int64_t first, std::vector<bool>& have);
  const recovery::Repair& plan_for(const std::vector<int>& present);
  void rebuild_run(const std::vector<int>& present_data, const std::vector<int>& used, int64_t from,
                   int64_t until, int64_t at);
  bool write_stripe(int64_t at, int64_t width);

  FileSystem& platform_;
  Reporter& reporter_;
  std::string name_;
  const RecoveryDescription& d_;
  const recovery::RecoveryLayout& layout_;
  std::vector<DataShard>& shards_;
  int count_;
  int scratch_;
  std::optional<recovery::ReedSolomon> code_;
  std::vector<std::unique_ptr<RecoverySource>> sources_;
  std::vector<CachedPlan> plans_;
  uint64_t plan_uses_ = 0;
  int64_t stripe_ = 0;
  std::vector<uint8_t> data_;
  std::vector<uint8_t> coded_;
};

}  // namespace ruvo
