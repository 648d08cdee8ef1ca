// The sets of parts that combine's search finds: one set for each split
// file, told from every other by the name and count its headers carry and
// the date and time of its trailers, and found by them at once.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "partfile/part_record.h"
#include "parts/body_checks.h"
#include "recovery/recovery_scan.h"

namespace ruvo {

// The parts of one split file.
struct PartSet {
  std::string name;
  int count = 0;
  std::optional<int32_t> date_time;
  // The version of the last trailer read that had one.
  int version = 0;
  // The parts found, by number: a header's count takes no room until its
  // parts are there.
  std::map<int, PartRecord> parts;
  // The recovery parts found for the set, in the order found.
  std::vector<RecoveryPartRecord> recovery;
  // A part number of which two different copies were found, neither of
  // them to be preferred.
  std::optional<int> duplicate;

  bool checked() const { return version >= 2; }
  int found() const { return static_cast<int>(parts.size()); }
  bool complete() const { return found() == count; }
  // The table of the set, made for a set about to be joined or repaired,
  // one set at a time.
  PartTable table() const;
  // "Missing parts: 2, 5-998" for the numbers 1 to count that the set
  // lacks: a run of three or more as its first and last, so that the text
  // stays short however many parts a header claims.
  std::string missing_text() const;
  // The numbers alone, in the same form: "2, 5-998"; the numbers in
  // also_found (in order) count as found.
  std::string missing_numbers(const std::vector<int>& also_found = {}) const;
};

// A part whose trailer was never found, and where the search's report of it
// stands.
struct CutPart {
  PartRecord record;
  size_t report = 0;
};

// The cut parts offered to a set: the numbers whose places in its table
// they took, and where the search's reports of them stand.
struct OfferedCuts {
  std::vector<int> placed;
  std::vector<size_t> reports;
};

class PartSets {
 public:
  explicit PartSets(BodyChecks& checks) : checks_(checks) {}

  // The set of these fields, or a new one at the end. A version, when the
  // trailer read gives one, becomes the set's.
  PartSet& set_for(const std::string& name, int count, std::optional<int32_t> date_time,
                   std::optional<int> version);
  // A part that arrives twice (a message sent again) is passed over when
  // both copies are the same; of two that differ, the one that matches its
  // checksum is used. Two different copies that both match, or that cannot
  // be told apart, leave the set refused when its turn comes.
  void add_part(PartSet& set, int number, PartRecord record);
  // Adds a part only when its body proves by its checksum, the part
  // before it, when found already, saying where a byte-mode body began;
  // false, with no set begun, when it does not.
  bool add_proved(const std::string& name, int count, std::optional<int32_t> date_time,
                  std::optional<int> version, int number, PartRecord record);
  // Whether the set of these fields has part number already.
  bool has_part(const std::string& name, int count, std::optional<int32_t> date_time,
                int number) const;
  // Keeps a part whose trailer was never found for the sets of its name and
  // count, which recovery parts may repair it for: a cut part carries no
  // date to tell its set by. Only the first of each number is kept; false
  // when one was kept already.
  bool add_cut(const std::string& name, int count, int number, CutPart part);
  // The cut part of that number for a set, when one was kept.
  const CutPart* cut_part(const PartSet& set, int number) const;
  // Offers a set that has recovery parts its cut parts, for the places its
  // table lacks: a cut part whose body is there in part takes its place as
  // a damaged part, its good slices to count; one with nothing of its body
  // there leaves it to be rebuilt as a lost part. What the search said of
  // each stands unless the set is repaired. Combine and the check offer
  // them alike.
  OfferedCuts offer_cut_parts(const PartSet& set, PartTable& table) const;

  // The sets in the order first found. Once the search is over the index
  // goes, and each set may be emptied when it is done with.
  std::vector<PartSet>& all() { return sets_; }
  void search_ended() { index_.clear(); }

 private:
  BodyChecks& checks_;
  std::vector<PartSet> sets_;
  // Where each set stands in sets_, by its fields as one word.
  std::unordered_map<std::string, size_t> index_;
  // The cut parts by name and count as one word, then by number.
  std::unordered_map<std::string, std::map<int, CutPart>> cut_;
};

}  // namespace ruvo
