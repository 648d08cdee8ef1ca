#include "recovery/recovery_choice.h"

#include <algorithm>

#include "codec/crc32.h"
#include "recovery/record_text.h"

namespace ruvo {

namespace {

using recovery::Record;
using recovery::RecordReader;
using recovery::RecoveryHeader;
using recovery::RecoveryLayout;

// The fields that the parts of one description share.
RecoveryHeader description_of(RecoveryHeader header) {
  header.index = 1;
  return header;
}

// The table the description was made with: its checksum is the set
// identifier, and its lengths are those the header sums up.
bool table_fits(const RecoveryHeader& header, const std::vector<uint8_t>& table) {
  if (crc32_update(0, table.data(), table.size()) != header.set_id) return false;
  int64_t total = 0;
  int64_t longest = 0;
  for (size_t at = 0; at < table.size(); at += recovery::TABLE_ENTRY_BYTES) {
    const auto length = static_cast<int64_t>(recovery::get_le(table.data() + at, 8));
    if (length < 0 || length > header.longest) return false;
    total += length;
    longest = std::max(longest, length);
  }
  return total == header.file_length && longest == header.longest;
}

// The table from the first copy whose table record reads whole and fits.
bool read_table(FileSystem& platform, RecoveryDescription& description) {
  for (const auto& [index, copies] : description.copies) {
    for (const RecoveryPartRecord* copy : copies) {
      const int at = index;
      RecordReader reader(
          platform, copy->path, copy->body_start, copy->body_end, [&](uint32_t number) {
            std::optional<recovery::RecordInfo> info = description.layout->record(at, number);
            return info ? info->payload_bytes : -1;
          });
      Record record;
      if (reader.next(0, record) && record.number == 0 &&
          table_fits(description.header, record.payload)) {
        description.table = std::move(record.payload);
        return true;
      }
    }
  }
  return false;
}

// The descriptions that the set's recovery parts give, in the order first
// found, each part checked against its own description first.
std::vector<RecoveryDescription> descriptions_of(std::span<const RecoveryPartRecord> recovery,
                                                 int count) {
  std::vector<RecoveryDescription> descriptions;
  for (const RecoveryPartRecord& part : recovery) {
    // The layout holds every field against the others, the index against
    // the count among them.
    if (part.header.data_parts != count || !RecoveryLayout::make(part.header)) continue;
    const RecoveryHeader key = description_of(part.header);
    auto it = std::find_if(descriptions.begin(), descriptions.end(),
                           [&](const RecoveryDescription& d) { return d.header == key; });
    if (it == descriptions.end()) {
      descriptions.push_back(RecoveryDescription{key, RecoveryLayout::make(key), {}, {}});
      it = descriptions.end() - 1;
    }
    it->copies[part.header.index].push_back(&part);
  }
  // Parts written later on request stand beyond the first split's count:
  // the code that rebuilds from a description reaches its highest index.
  for (RecoveryDescription& d : descriptions) {
    d.header.count = std::max(d.header.count, d.copies.rbegin()->first);
  }
  return descriptions;
}

int agreeing(const RecoveryDescription& description,
             std::span<const std::optional<PartRecord>> parts) {
  int agree = 0;
  for (size_t j = 0; j < parts.size(); ++j) {
    if (parts[j] && description.agrees(*parts[j], static_cast<int>(j))) ++agree;
  }
  return agree;
}

}  // namespace

int64_t RecoveryDescription::length_of(int j) const {
  return static_cast<int64_t>(recovery::get_le(table.data() + j * recovery::TABLE_ENTRY_BYTES, 8));
}

uint32_t RecoveryDescription::checksum_of(int j) const {
  return static_cast<uint32_t>(
      recovery::get_le(table.data() + j * recovery::TABLE_ENTRY_BYTES + 8, 4));
}

bool RecoveryDescription::agrees(const PartRecord& part, int j) const {
  // A part never ended has no checksum to agree with.
  if (part.cut || part.checksum != checksum_of(j)) return false;
  // A body with its line ends restored or read again, or a damaged one,
  // may be longer or shorter than it was sent.
  const bool as_sent = part.verdict == true && part.form == BodyForm::as_received && !part.reading;
  return !as_sent || part.data_length == length_of(j);
}

RecoveryChoice choose_recovery_description(FileSystem& platform,
                                           std::span<const RecoveryPartRecord> recovery,
                                           std::span<const std::optional<PartRecord>> parts,
                                           int count) {
  RecoveryChoice choice;
  std::vector<RecoveryDescription> descriptions = descriptions_of(recovery, count);
  choice.any_fit = !descriptions.empty();
  std::vector<RecoveryDescription> readable;
  std::vector<int> agree;
  for (RecoveryDescription& description : descriptions) {
    if (!read_table(platform, description)) continue;
    agree.push_back(agreeing(description, parts));
    readable.push_back(std::move(description));
  }
  if (readable.empty()) return choice;
  const int most = *std::max_element(agree.begin(), agree.end());
  const bool any_found =
      std::any_of(parts.begin(), parts.end(), [](const auto& part) { return part && !part->cut; });
  // Descriptions that the most data parts agree with: when their tables
  // differ, the parts found cannot tell which split they belong to.
  std::optional<size_t> best;
  bool tie = most == 0 && any_found;
  for (size_t k = 0; k < readable.size(); ++k) {
    if (agree[k] != most) continue;
    if (!best) {
      best = k;
    } else if (readable[k].table != readable[*best].table) {
      tie = true;
    } else if (readable[k].copies.size() > readable[*best].copies.size()) {
      // The same data parts, other fields: a begin line damaged or forged.
      // The description with the most recovery parts is the likelier.
      best = k;
    }
  }
  for (size_t k = 0; k < readable.size(); ++k) {
    if (tie || readable[k].table != readable[*best].table) choice.set_aside = true;
  }
  if (!tie) choice.chosen = std::move(readable[*best]);
  return choice;
}

}  // namespace ruvo
