/*
 * Sorts the parts a search finds into sets and settles which copy of a part each set keeps. A part
 * with a readable trailer goes through set_for into the set of its name, count and date, then
 * through add_part, while add_proved does both only once the body verifies. Parts never ended have
 * no date to match by, so they stay apart under name and count until offer_cut_parts lends them to
 * a table with gaps.
 */
#include "parts/part_sets.h"

#include <algorithm>

namespace ruvo {

namespace {

// What tells one set from every other, as one word for the index.
std::string set_key(const std::string& name, int count, const std::optional<int32_t>& date_time) {
  return name + '\n' + std::to_string(count) + '\n' +
         (date_time ? std::to_string(*date_time) : std::string("-"));
}

// No date here: it stands in the trailer, which a cut part lacks, so sets that differ only by date
// share the same cut parts.
std::string cut_key(const std::string& name, int count) {
  return name + '\n' + std::to_string(count);
}

}  // namespace

// Slot number - 1 holds part number, empty where it is missing. Numbers must lie in 1 to count, as
// the index is not checked.
PartTable PartSet::table() const {
  PartTable table(static_cast<size_t>(count));
  for (const auto& [number, record] : parts) table[static_cast<size_t>(number - 1)] = record;
  return table;
}

std::string PartSet::missing_text() const {
  const std::string numbers = missing_numbers();
  const bool one = !numbers.empty() && numbers.find_first_of(",-") == std::string::npos;
  return (one ? "Missing part: " : "Missing parts: ") + numbers;
}

// also_found must ascend, as it is merged with the ordered parts. With count 7 and parts 1 and 4,
// the runs 2 to 3 and 5 to 7 give "2, 3, 5-7".
std::string PartSet::missing_numbers(const std::vector<int>& also_found) const {
  std::string text;
  auto add_run = [&](int first, int last) {
    if (first > last) return;
    if (!text.empty()) text += ", ";
    text += std::to_string(first);
    if (last > first) {
      text += last == first + 1 ? ", " : "-";
      text += std::to_string(last);
    }
  };
  int next = 1;
  auto found = [&](int number) {
    add_run(next, std::min(number - 1, count));
    next = number + 1;
  };
  auto also = also_found.begin();
  for (const auto& [number, record] : parts) {
    for (; also != also_found.end() && *also < number; ++also) found(*also);
    found(number);
  }
  for (; also != also_found.end(); ++also) found(*also);
  add_run(next, count);
  return text;
}

PartSet& PartSets::set_for(const std::string& name, int count, std::optional<int32_t> date_time,
                           std::optional<int> version) {
  // The index keeps a position, and sets_.size() is the one push_back below fills.
  auto [at, added] = index_.try_emplace(set_key(name, count, date_time), sets_.size());
  if (!added) {
    PartSet& set = sets_[at->second];
    if (version) set.version = *version;
    return set;
  }
  PartSet set;
  set.name = name;
  set.count = count;
  set.date_time = date_time;
  set.version = version.value_or(0);
  sets_.push_back(std::move(set));
  return sets_.back();
}

bool PartSets::add_proved(const std::string& name, int count, std::optional<int32_t> date_time,
                          std::optional<int> version, int number, PartRecord record) {
  // Looked up without creating, so a body that fails to prove leaves no empty set behind.
  auto at = index_.find(set_key(name, count, date_time));
  PartSet* set = at == index_.end() ? nullptr : &sets_[at->second];
  const bool proved = checks_.verify(record, [&]() -> std::optional<int> {
    // Part 1 starts at column 0; a later one starts where the part before it stopped, unknown
    // until that is found.
    if (number == 1) return 0;
    if (set == nullptr) return std::nullopt;
    auto before = set->parts.find(number - 1);
    if (before == set->parts.end()) return std::nullopt;
    return checks_.column_after(before->second, {});
  });
  if (!proved) return false;
  add_part(set_for(name, count, date_time, version), number, std::move(record));
  return true;
}

bool PartSets::has_part(const std::string& name, int count, std::optional<int32_t> date_time,
                        int number) const {
  auto at = index_.find(set_key(name, count, date_time));
  return at != index_.end() && sets_[at->second].parts.count(number) > 0;
}

bool PartSets::add_cut(const std::string& name, int count, int number, CutPart part) {
  return cut_[cut_key(name, count)].try_emplace(number, std::move(part)).second;
}

const CutPart* PartSets::cut_part(const PartSet& set, int number) const {
  auto parts = cut_.find(cut_key(set.name, set.count));
  if (parts == cut_.end()) return nullptr;
  auto part = parts->second.find(number);
  return part == parts->second.end() ? nullptr : &part->second;
}

OfferedCuts PartSets::offer_cut_parts(const PartSet& set, PartTable& table) const {
  OfferedCuts offered;
  for (int number = 1; number <= set.count; ++number) {
    std::optional<PartRecord>& slot = table[static_cast<size_t>(number - 1)];
    const CutPart* cut = slot ? nullptr : cut_part(set, number);
    if (cut == nullptr) continue;
    // A cut part with an empty body fills no slot, yet its report is still handed back.
    if (cut->record.data_length > 0) {
      slot = cut->record;
      offered.placed.push_back(number);
    }
    offered.reports.push_back(cut->report);
  }
  return offered;
}

void PartSets::add_part(PartSet& set, int number, PartRecord record) {
  // try_emplace leaves record unmoved when the number is taken, so it can still be compared below.
  auto [at, added] = set.parts.try_emplace(number, std::move(record));
  if (added) return;
  PartRecord& slot = at->second;
  if (checks_.same_body(slot, record)) return;
  if (set.checked()) {
    const bool old_good = checks_.verify(slot);
    const bool new_good = checks_.verify(record);
    if (old_good != new_good) {
      if (new_good) slot = std::move(record);
      return;
    }
    // Two copies that match the same checksum hold the same text.
    if (old_good && slot.checksum == record.checksum) return;
    // Neither copy verifies: the first stays, and no duplicate is noted.
    if (!old_good) return;
  }
  if (!set.duplicate) set.duplicate = number;
}

}  // namespace ruvo
