#include "parts/combine.h"

#include <algorithm>
#include <optional>
#include <string>

#include "codec/names.h"
#include "parts/body_checks.h"
#include "parts/combine_log.h"
#include "parts/join.h"
#include "parts/part_search.h"
#include "parts/part_sets.h"
#include "recovery/repair.h"
#include "text/format.h"

namespace ruvo {

namespace {

// Room for text on the second line of a box of width 50.
constexpr size_t BOX_LINE_ROOM = 46;

// One call of combine: the search, then each set found in turn, repaired
// when it needs to be and can be, and joined.
class Combine {
 public:
  Combine(FileSystem& platform, Reporter& reporter, const CombineOptions& options)
      : platform_(platform),
        reporter_(reporter),
        block_size_(std::max<int64_t>(options.block_size, 1)),
        checks_(platform, block_size_),
        sets_(checks_),
        join_(platform, reporter, log_, checks_, options, block_size_) {}

  Outcome run(const std::vector<PartSource>& files) {
    reporter_.progress_begun(Activity::combine);
    if (!PartSearch(platform_, reporter_, log_, sets_, block_size_).run(files)) {
      log_.ended(Status::failed, false);
    } else if (sets_.all().empty()) {
      log_.report(message_of("           No block found!", "  ", MessageKind::detail));
      log_.ended(Status::failed, false);
    } else {
      sets_.search_ended();
      // Each set's records go once it is done with, so that what the run
      // holds is its sets or its report, never both in full.
      for (PartSet& set : sets_.all()) {
        combine_set(set);
        set = PartSet{};
      }
    }
    reporter_.progress_ended();
    return log_.finish();
  }

 private:
  // Rebuilds the set's missing and damaged parts from its recovery parts,
  // when it has any, and puts them into its table; what it says comes
  // before the set's own lines. The result holds the rebuilt bodies until
  // the set is joined.
  std::optional<RepairedParts> repair(const PartSet& set, PartTable& table) {
    if (set.recovery.empty() || !set.checked()) return std::nullopt;
    const OfferedCuts cuts = sets_.offer_cut_parts(set, table);
    bool needed = !set.complete();
    for (size_t j = 0; j < table.size(); ++j) {
      if (table[j] && !checks_.verify(table, j)) needed = true;
    }
    if (!needed) return std::nullopt;
    RepairRequest request;
    request.name = set.name;
    request.shown_name = visible_name(set.name);
    request.count = set.count;
    request.parts = table;
    request.recovery = set.recovery;
    RepairedParts repaired = repair_parts(platform_, reporter_, request, log_.lines());
    for (auto& [j, record] : repaired.records) table[static_cast<size_t>(j)] = std::move(record);
    // What was said of the parts never ended stands unless they were
    // repaired.
    if (repaired.repaired) {
      for (size_t report : cuts.reports) log_.withdraw(report);
    }
    return repaired;
  }

  void combine_set(const PartSet& set) {
    log_.set_begun();
    if (set.duplicate) {
      log_.stop(format_text("Duplicate of part %d of %d of %s",
                            {*set.duplicate, set.count, visible_name(set.name)}),
                "  ", MessageKind::detail);
      return log_.ended(Status::failed, false);
    }
    // Only a set that can be joined takes a slot for each of its parts.
    PartTable table;
    if (set.complete() || (set.checked() && !set.recovery.empty())) table = set.table();
    const std::optional<RepairedParts> repaired = repair(set, table);
    if (!set.complete() && !(repaired && repaired->repaired)) {
      const std::string line1 = format_text("Found only %d block of %d of %s",
                                            {set.found(), set.count, visible_name(set.name)});
      const std::string line2 = set.missing_text();
      std::string boxed =
          line2.size() > BOX_LINE_ROOM ? line2.substr(0, BOX_LINE_ROOM - 3) + "..." : line2;
      log_.report(Message{line1, boxed, MessageKind::detail, line1 + "\n" + line2 + "\n"});
      return log_.ended(Status::failed, false);
    }
    join_.run(set, table);
  }

  FileSystem& platform_;
  Reporter& reporter_;
  int64_t block_size_;
  CombineLog log_;
  BodyChecks checks_;
  PartSets sets_;
  Join join_;
};

}  // namespace

Outcome combine_parts(FileSystem& platform, Reporter& reporter,
                      const std::vector<PartSource>& files, const CombineOptions& options) {
  return Combine(platform, reporter, options).run(files);
}

}  // namespace ruvo
