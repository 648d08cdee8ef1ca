// What a check makes of the sets of parts in some files: combine's own
// search finds them, and each set is judged as combine would treat it,
// joined as it stands, rebuilt first from its recovery parts (the repair
// rehearsed, so that "rebuildable" is what combine would rebuild), or not
// at all. Nothing is written, not even a scratch file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "parts/combine.h"
#include "parts/part_search.h"
#include "platform/file_system.h"
#include "report/reporter.h"
#include "report/result.h"

namespace ruvo {

enum class SetVerdict {
  complete,        // every part there and matching its checksum: joined as it stands
  unchecked,       // every part there, of a version without checksums to prove them
  rebuildable,     // the repair would rebuild what is missing or damaged
  short_of_parts,  // more parts are needed
  duplicate,       // two different copies of one part, neither to be preferred
  unusable_name,   // its name cannot name an output
  not_one_text,    // the parts do not make one text: parts of different splits
};

struct SetCheck {
  std::string name;  // as reports show it
  int count = 0;
  // The recovery parts found for the set, each index once.
  int recovery_found = 0;
  // The numbers of the parts not found, as "3, 5-9"; empty when none.
  std::string missing;
  // The parts found whose bodies match their checksums in no form.
  std::vector<int> damaged;
  SetVerdict verdict = SetVerdict::complete;
  int recovery_used = 0;  // rebuildable: the recovery parts that cover the loss
  int more_needed = 0;    // short_of_parts
  int duplicate = 0;      // duplicate: the part number
  // The files the set's parts were found in, in the order found.
  std::vector<std::string> files;
};

struct SetSurvey {
  std::vector<SetCheck> sets;
  // Where every part found lies: a text inside one is the part's, not one
  // of its own.
  std::vector<BodyRange> bodies;
  // The files that could not be opened or read to their end.
  Outcome unread{{}, Status::succeeded};
};

SetSurvey survey_sets(FileSystem& platform, Reporter& reporter,
                      const std::vector<PartSource>& files, int64_t block_size = STREAM_BLOCK_SIZE);

}  // namespace ruvo
