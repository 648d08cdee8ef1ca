// Combine's repair step: before a set of data parts is joined, its missing
// and damaged parts are rebuilt from the set's recovery parts, when enough
// of them survive. Damaged parts are located slice by slice with the checks
// that the recovery parts carry, in the line-end form of the body that
// matches most of them, also in the reading of a body that a mail system
// changed (parts/body_reading.h); the slices of the same byte range in
// every part are rebuilt together, stripe after stripe, into a scratch
// file; every rebuilt part is checked against its checksum, and the file
// against its own, before the join may use them.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "partfile/part_record.h"
#include "platform/file_system.h"
#include "recovery/recovery_scan.h"
#include "report/reporter.h"
#include "report/result.h"

namespace ruvo {

// The scratch file that holds rebuilt bodies, closed (and so gone) with
// its holder.
class ScratchFile {
 public:
  ScratchFile(FileSystem& platform, FileSystem::Scratch scratch)
      : platform_(platform), scratch_(std::move(scratch)) {}
  ~ScratchFile() {
    if (scratch_.handle >= 0) platform_.close(scratch_.handle);
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  int handle() const { return scratch_.handle; }
  const std::string& path() const { return scratch_.path; }

 private:
  FileSystem& platform_;
  FileSystem::Scratch scratch_;
};

struct RepairRequest {
  // The name word of the set's parts, and as reports show it.
  std::string name;
  std::string shown_name;
  int count = 0;
  // Every part found, by number - 1, each checked (its verdict and form
  // set) before the call; a part never ended (cut) counts as damaged.
  std::span<const std::optional<PartRecord>> parts;
  std::span<const RecoveryPartRecord> recovery;
  // Only to learn whether the parts can be rebuilt: the rebuild runs and
  // checks every part it makes, and nothing is written, not even a
  // scratch file; the result holds no records.
  bool rehearse = false;
};

struct RepairedParts {
  // Every part of the set is good once the records below take the place
  // of those it had (or the place of none).
  bool repaired = false;
  // The rebuilt and the repaired parts, by number - 1, as records of their
  // bodies in the scratch file.
  std::vector<std::pair<int, PartRecord>> records;
  std::unique_ptr<ScratchFile> scratch;
  // The recovery parts of the description repaired from, and, when there
  // were too few, how many more parts one slice needed.
  int recovery_parts = 0;
  int more_needed = 0;
};

// Rebuilds what the set lacks, showing its progress lines before the set's
// name, and adds to result what was rebuilt, or why it could not be. Call
// only for a set with recovery parts whose data parts carry checksums, and
// with at least one part missing or found damaged.
RepairedParts repair_parts(FileSystem& platform, Reporter& reporter, const RepairRequest& request,
                           Outcome& result);

}  // namespace ruvo
