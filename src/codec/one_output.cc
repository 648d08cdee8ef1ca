/*
 * Opens the output for the first text and keeps that text's checksum and size, against which later
 * texts are compared.
 */
#include "codec/one_output.h"

namespace ruvo {

// name_ is built from file_name_, not from the moved-from parameter, so file_name_ must stay
// declared first.
OneOutput::OneOutput(std::optional<std::string> file_name)
    : file_name_(std::move(file_name)), name_(file_name_.value_or("standard output")) {}

int OneOutput::open(FileSystem& files) {
  const int handle = file_name_ ? files.create_output(*file_name_) : files.open_standard_output();
  // A failed open leaves the output untaken; handle 0 counts as opened.
  taken_ = handle >= 0;
  return handle;
}

void OneOutput::first_was(uint32_t checksum, int64_t size) {
  checksum_ = checksum;
  size_ = size;
}

// Before first_was(), size_ is -1, which no real size equals.
bool OneOutput::same_as_first(uint32_t checksum, int64_t size) const {
  return checksum == checksum_ && size == size_;
}

Outcome another_text_outcome(const std::string& name) {
  const std::string line1 = "Another text, " + name + ", not written:";
  return make_outcome(Status::failed, Message{line1, "-o takes one", MessageKind::result,
                                              line1 + " -o takes one\n"});
}

}  // namespace ruvo
