// The one output that a run names for what it decodes (-o FILE, or
// standard output): the first text decoded is written there; each later one
// is decoded without being written, and told apart from the first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/file_system.h"
#include "report/result.h"

namespace ruvo {

class OneOutput {
 public:
  // A bare name in the output directory, or nothing for standard output.
  explicit OneOutput(std::optional<std::string> file_name);

  bool to_standard_output() const { return !file_name_; }
  // The name that results and notes give it.
  const std::string& name() const { return name_; }

  // Whether the first text has taken the output.
  bool taken() const { return taken_; }
  // Opens the output for the first text, which takes it; -1 when it cannot
  // be opened.
  int open(FileSystem& files);
  // What the first text came to once decoded: the checksum and the number
  // of its bytes.
  void first_was(uint32_t checksum, int64_t size);
  // Whether a later text, decoded whole to this checksum and size, is the
  // first one again.
  bool same_as_first(uint32_t checksum, int64_t size) const;

 private:
  std::optional<std::string> file_name_;
  std::string name_;
  bool taken_ = false;
  uint32_t checksum_ = 0;
  int64_t size_ = -1;
};

// A later text, not the first one again, which was therefore not written.
Outcome another_text_outcome(const std::string& name);

}  // namespace ruvo
