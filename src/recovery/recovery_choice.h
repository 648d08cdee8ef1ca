// Which of a set's recovery parts combine repairs from. Recovery parts
// found for a set (same name, count and date) may come from more than one
// split: a file changed and split again keeps all three. Their begin lines
// tell the splits apart: parts whose fields agree (all but the index) share
// one description of the data parts, their table of lengths and checksums.
//
// Every field a part's begin lines give is checked against the others
// before any of them is used; a part whose fields do not hold together, or
// whose index its description does not allow, is passed over as damaged.
// Of the descriptions whose table reads whole, the one that the most data
// parts agree with (length and trailer checksum) is used; the others are
// set aside. None is used on a tie, or when no data part agrees although
// some were found.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "partfile/part_record.h"
#include "platform/file_system.h"
#include "recovery/recovery_format.h"
#include "recovery/recovery_scan.h"

namespace ruvo {

// One description of a set's data parts and the recovery parts made for it.
struct RecoveryDescription {
  // The fields its parts share, with index 1, but for the count: that is
  // the highest index among its parts, which parts written later on
  // request take beyond the count of the first split. The layout is that
  // of the first split's count, which every part's begin lines give.
  recovery::RecoveryHeader header;
  std::optional<recovery::RecoveryLayout> layout;
  // Its recovery parts' copies, by index (1 to the count).
  std::map<int, std::vector<const RecoveryPartRecord*>> copies;
  // The table record's payload: each data part's length and checksum.
  std::vector<uint8_t> table;

  int64_t length_of(int j) const;
  uint32_t checksum_of(int j) const;
  // Whether a data part found as part j + 1 is the one the table describes:
  // its trailer's checksum, and its length where the body is known to be
  // as it was sent.
  bool agrees(const PartRecord& part, int j) const;
};

struct RecoveryChoice {
  std::optional<RecoveryDescription> chosen;
  // Descriptions of other data parts were read and not used.
  bool set_aside = false;
  // Some parts' fields held together, though no table read whole.
  bool any_fit = false;
};

// Chooses among the recovery parts of a set of `count` data parts, found
// as `parts` (by number - 1, each checked before the call). The payload
// lengths of a description's records follow from its fields alone.
RecoveryChoice choose_recovery_description(FileSystem& platform,
                                           std::span<const RecoveryPartRecord> recovery,
                                           std::span<const std::optional<PartRecord>> parts,
                                           int count);

}  // namespace ruvo
