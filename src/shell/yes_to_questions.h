// The command line's answer to the questions of an operation: -cy goes on
// after a wrong checksum without asking. Everything else is reported as
// the reporter it wraps reports it.
#pragma once

#include <cstdint>
#include <string_view>

#include "report/reporter.h"

namespace ruvo {

class YesToQuestions : public Reporter {
 public:
  explicit YesToQuestions(Reporter& inner) : inner_(inner) {}

  void progress_begun(Activity activity) override { inner_.progress_begun(activity); }
  void progress_line(std::string_view words, std::string_view name) override {
    inner_.progress_line(words, name);
  }
  void progress_figure(int64_t percent) override { inner_.progress_figure(percent); }
  void progress_done() override { inner_.progress_done(); }
  void progress_ended() override { inner_.progress_ended(); }
  void warning(const Message& message) override { inner_.warning(message); }
  bool ask(const Message&) override { return true; }

 private:
  Reporter& inner_;
};

}  // namespace ruvo
