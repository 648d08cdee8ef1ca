#include "parts/set_survey.h"

#include <algorithm>
#include <set>

#include "codec/names.h"
#include "parts/body_checks.h"
#include "parts/combine_log.h"
#include "parts/join_proof.h"
#include "parts/part_search.h"
#include "parts/part_sets.h"
#include "recovery/repair.h"

namespace ruvo {

namespace {

class Survey {
 public:
  Survey(FileSystem& platform, Reporter& reporter, int64_t block_size)
      : platform_(platform),
        reporter_(reporter),
        block_size_(std::max<int64_t>(block_size, 1)),
        checks_(platform, block_size_),
        sets_(checks_) {}

  SetSurvey run(const std::vector<PartSource>& files) {
    reporter_.progress_begun(Activity::combine);
    PartSearch search(platform_, reporter_, log_, sets_, block_size_);
    search.note_bodies(survey_.bodies);
    const bool searched = search.run(files);
    // The parts that the search passed over show as missing from their
    // sets; what it could not read is said.
    for (const Message& message : log_.lines().messages) {
      if (message.kind == MessageKind::result) survey_.unread.then(message);
    }
    if (!survey_.unread.messages.empty()) survey_.unread.status = Status::failed;
    if (searched) {
      sets_.search_ended();
      for (PartSet& set : sets_.all()) {
        survey_.sets.push_back(check_set(set));
        set = PartSet{};
      }
    }
    reporter_.progress_ended();
    return std::move(survey_);
  }

 private:
  static void add_file(SetCheck& check, const std::string& name) {
    if (std::find(check.files.begin(), check.files.end(), name) == check.files.end()) {
      check.files.push_back(name);
    }
  }

  SetCheck check_set(const PartSet& set) {
    SetCheck check;
    check.name = visible_name(set.name);
    check.count = set.count;
    std::set<int> indices;
    for (const auto& [number, part] : set.parts) add_file(check, part.file_name);
    for (const RecoveryPartRecord& part : set.recovery) {
      indices.insert(part.header.index);
      add_file(check, part.file_name);
    }
    check.recovery_found = static_cast<int>(indices.size());
    if (set.duplicate) {
      if (!set.complete()) check.missing = set.missing_numbers();
      check.verdict = SetVerdict::duplicate;
      check.duplicate = *set.duplicate;
      return check;
    }
    // Combine offers a set with recovery parts its cut parts, and checks
    // every part it has against its checksum before it joins or repairs:
    // so does the check.
    PartTable table = set.table();
    const bool repairable = set.checked() && !set.recovery.empty();
    const std::vector<int> cut =
        repairable ? sets_.offer_cut_parts(set, table).placed : std::vector<int>{};
    if (!set.complete()) check.missing = set.missing_numbers(cut);
    if (set.checked()) {
      for (size_t j = 0; j < table.size(); ++j) {
        if (table[j] && !checks_.verify(table, j)) check.damaged.push_back(static_cast<int>(j) + 1);
      }
    }
    const int lost = set.count - set.found() - static_cast<int>(cut.size()) +
                     static_cast<int>(check.damaged.size());
    if (lost == 0) {
      check.verdict = set.checked() ? joined_verdict(set, table) : SetVerdict::unchecked;
    } else if (!set.checked() || set.recovery.empty()) {
      check.verdict = SetVerdict::short_of_parts;
      check.more_needed = lost;
    } else {
      rehearse_repair(set, table, lost, check);
    }
    return check;
  }

  // A set whose every part is good: what the join checks before and after
  // its copy, short of writing anything.
  SetVerdict joined_verdict(const PartSet& set, PartTable& table) {
    if (!usable_output_name(base_name_of(set.name))) return SetVerdict::unusable_name;
    if (!lengths_agree(checks_, table)) return SetVerdict::not_one_text;
    std::string failed_file;
    const std::optional<TextProof> proof =
        prove_joined_text(platform_, table, block_size_, failed_file);
    if (!proof) {
      survey_.unread.then(read_error_outcome(failed_file).last());
      survey_.unread.status = Status::failed;
      return SetVerdict::complete;
    }
    return *proof == TextProof::disproved ? SetVerdict::not_one_text : SetVerdict::complete;
  }

  // The repair that combine would make, rehearsed: its lines are not the
  // check's, only whether it rebuilt everything.
  void rehearse_repair(const PartSet& set, const PartTable& table, int lost, SetCheck& check) {
    RepairRequest request;
    request.name = set.name;
    request.shown_name = check.name;
    request.count = set.count;
    request.parts = table;
    request.recovery = set.recovery;
    request.rehearse = true;
    Outcome said;
    const RepairedParts repaired = repair_parts(platform_, reporter_, request, said);
    if (repaired.repaired) {
      check.verdict = usable_output_name(base_name_of(set.name)) ? SetVerdict::rebuildable
                                                                 : SetVerdict::unusable_name;
      check.recovery_used = repaired.recovery_parts;
      return;
    }
    check.verdict = SetVerdict::short_of_parts;
    // Recovery parts that serve nothing leave every lost part to be found.
    check.more_needed = repaired.more_needed > 0 ? repaired.more_needed : lost;
  }

  FileSystem& platform_;
  Reporter& reporter_;
  int64_t block_size_;
  CombineLog log_;
  BodyChecks checks_;
  PartSets sets_;
  SetSurvey survey_;
};

}  // namespace

SetSurvey survey_sets(FileSystem& platform, Reporter& reporter,
                      const std::vector<PartSource>& files, int64_t block_size) {
  return Survey(platform, reporter, block_size).run(files);
}

}  // namespace ruvo
