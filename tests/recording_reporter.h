// A reporter for the operations' tests: records every progress call,
// warning and question, and answers the questions from a script. What the
// interactive program draws for each call is screen_reporter_test's.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "report/reporter.h"

namespace ruvo::test {

class RecordingReporter : public Reporter {
 public:
  void progress_begun(Activity activity) override {
    ++begun;
    ++open;
    activities.push_back(activity);
    calls.emplace_back("begun");
  }
  void progress_line(std::string_view words, std::string_view name) override {
    lines.push_back(std::string(words) + std::string(name));
    names.emplace_back(name);
    calls.push_back("line " + lines.back());
  }
  void progress_figure(int64_t percent) override {
    figures.push_back(percent);
    calls.push_back("figure " + std::to_string(percent));
  }
  void progress_done() override {
    ++done;
    calls.emplace_back("done");
  }
  void progress_ended() override {
    --open;
    calls.emplace_back("ended");
  }
  void warning(const Message& message) override {
    warnings.push_back(message);
    calls.push_back("warning " + message.line1);
  }
  bool ask(const Message& question) override {
    questions.push_back(question);
    calls.push_back("ask " + question.line1);
    if (answers.empty()) return false;
    bool answer = answers.front();
    answers.pop_front();
    return answer;
  }

  // The lines of warnings and questions, as a message box echoes them.
  std::vector<std::pair<std::string, std::string>> boxes() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const Message& m : warnings) out.emplace_back(m.line1, m.line2);
    return out;
  }

  // The calls after each of which the interactive program shows the
  // screen: a progress's line, figure and final 100%.
  size_t redraws() const { return lines.size() + figures.size() + static_cast<size_t>(done); }

  int begun = 0;
  int open = 0;  // begun and not yet ended
  int done = 0;
  std::vector<Activity> activities;
  std::vector<std::string> lines;  // words and name together
  std::vector<std::string> names;  // the names alone, as they were given
  std::vector<int64_t> figures;
  std::vector<Message> warnings;
  std::vector<Message> questions;
  // The answers to the questions, in order; once they run out, no.
  std::deque<bool> answers;
  // Every call in order: "begun", "line WORDS NAME", "figure 42", "done",
  // "ended", "warning LINE1", "ask LINE1".
  std::vector<std::string> calls;
};

}  // namespace ruvo::test
