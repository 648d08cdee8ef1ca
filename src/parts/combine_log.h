// The result of one call of combine as it is made: the lines of each set in
// turn, the worst status so far, and where an output went that could not
// take the place of a file already there.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "report/result.h"

namespace ruvo {

// A message whose second line says more than a blank: a batch run prints
// it too, behind the first where that one leads up to it ("Can't open
// NAME"), as a line of its own otherwise.
Message two_line_message(std::string line1, std::string line2, MessageKind kind);

class CombineLog {
 public:
  void report(Message message) { result_.then(std::move(message)); }
  // Why combine stops, for a set or for the whole run: the reason. False,
  // for the caller to return.
  bool stop(std::string line1, std::string line2, MessageKind kind);
  // A part that cannot be used: reported, and the search goes on without
  // it; the run is no success.
  void pass_over(std::string line1, std::string line2, MessageKind kind);
  // The same for a part that a later step may still put to use: the report,
  // and the failure it makes, stand unless withdraw() is given what this
  // returned.
  size_t pass_over_for_now(std::string line1, std::string line2, MessageKind kind);
  void withdraw(size_t report);
  // A set's lines begin: a set that ends verified has them all routine.
  void set_begun() { set_first_message_ = result_.messages.size(); }
  // The name the set's output was given, for a verbose run.
  void wrote(std::string name) { written_ = std::move(name); }
  // What a reading of a part undid, for a verbose run.
  void undone(std::string note) { undone_.push_back(std::move(note)); }
  // The closing line of one set, and how it ended, after the name its
  // output was written under, for a verbose run, and a line that says more
  // when there is one; then where its output went when it could not take
  // the place of a file already there.
  void ended(Status status, bool regular, const char* more = nullptr);
  void worsen(Status status);
  // Said after the closing line of the set being joined.
  void kept_beside(Message message) { kept_ = std::move(message); }

  // The lines so far, for a step that adds its own.
  Outcome& lines() { return result_; }
  // The whole result, with the worst status of the run.
  Outcome finish();

 private:
  Outcome result_;
  Status worst_ = Status::succeeded;
  std::optional<Message> kept_;
  // The name the set's output was given, until its closing line names it.
  std::string written_;
  std::vector<std::string> undone_;
  // Where the set's messages begin in the result.
  size_t set_first_message_ = 0;
  // The reports given for now, by where they stand, and whether each was
  // withdrawn.
  std::map<size_t, bool> for_now_;
};

}  // namespace ruvo
