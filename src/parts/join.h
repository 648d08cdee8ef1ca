// The join of one set whose every part is there: the checks made before
// the output is created, the copy of every body in part order (in the form
// that matched its checksum), the proof that a joined text decodes whole,
// and the close that decides whether the output may replace a file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "partfile/part_record.h"
#include "parts/body_checks.h"
#include "parts/combine.h"
#include "parts/combine_log.h"
#include "parts/join_proof.h"
#include "parts/part_sets.h"
#include "platform/file_system.h"
#include "platform/worker_thread.h"
#include "report/reporter.h"

namespace ruvo {

class Join {
 public:
  Join(FileSystem& platform, Reporter& reporter, CombineLog& log, BodyChecks& checks,
       const CombineOptions& options, int64_t block_size)
      : platform_(platform),
        reporter_(reporter),
        log_(log),
        checks_(checks),
        options_(options),
        block_size_(block_size) {}

  // Joins the set, whose table holds every part, and ends its lines.
  void run(const PartSet& set, PartTable& table);

 private:
  enum class Copy { done, open_failed, read_failed, write_failed };

  bool may_join(const PartSet& set, PartTable& table, const std::string& output_name);
  std::optional<bool> prove(int output, const std::string& output_name, const PartTable& table,
                            bool checksum_error);
  std::optional<bool> copy_parts(int output, const PartSet& set, PartTable& table,
                                 const std::string& output_name);
  Copy copy_body(int output, const PartRecord& record, BodyForm form,
                 std::optional<uint32_t> expected);
  bool write_checked(int output, const uint8_t* data, int64_t n, uint32_t& checksum);
  bool go_on_after_checksum_error(int k, const std::string& file_name);
  bool close_output(int output, const std::string& name, bool verified);
  void ended(Status status, bool regular, const char* more = nullptr) {
    log_.ended(status, regular, more);
  }

  FileSystem& platform_;
  Reporter& reporter_;
  CombineLog& log_;
  BodyChecks& checks_;
  const CombineOptions& options_;
  int64_t block_size_;
  // The first bytes written of the set being joined: whether it is a text.
  std::string joined_head_;
  // The name the last output closed was given.
  std::string closed_name_;
  // The proof of the set being joined.
  ProofBeside* proof_ = nullptr;
  // Folds checksums beside the join's writes; made for the first join.
  std::optional<Helper> helper_;
};

}  // namespace ruvo
