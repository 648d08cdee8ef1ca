#include "mail/flowed.h"

namespace ruvo {

void FlowedSink::take(const uint8_t* data, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = data[i];
    if (line_start_) {
      line_start_ = false;
      if (c == ' ') continue;
    }
    if (c == '\n') {
      // A soft break joins the next line to this one; the stuffing of
      // the next is removed all the same.
      if (spaces_ > 0) {
        put_spaces(delete_space_ ? spaces_ - 1 : spaces_);
      } else if (cr_) {
        put('\r');
      }
      if (spaces_ == 0) put('\n');
      spaces_ = 0;
      cr_ = false;
      line_start_ = true;
      continue;
    }
    if (cr_) {
      // A CR of its own is no line end.
      put_held();
    }
    if (c == '\r') {
      cr_ = true;
    } else if (c == ' ') {
      ++spaces_;
    } else {
      put_spaces(spaces_);
      spaces_ = 0;
      put(c);
    }
  }
}

void FlowedSink::put_spaces(int64_t n) {
  for (; n > 0; --n) put(' ');
}

void FlowedSink::put_held() {
  put_spaces(spaces_);
  spaces_ = 0;
  if (cr_) put('\r');
  cr_ = false;
}

void FlowedSink::finish() {
  put_held();
  flush();
}

void FlowedSink::flush() {
  if (!out_.empty()) next_.take(out_.data(), out_.size());
  out_.clear();
}

}  // namespace ruvo
