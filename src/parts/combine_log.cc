/*
 * Gathers reports into one result and keeps the worst status beside them. A set's reports are
 * appended in order, ended() closes them and clears what belonged to that set, and finish() hands
 * over the result with its final status. The start of a set and the reports made for now are
 * remembered as positions in the message list, so this code removes none before finish().
 */
#include "parts/combine_log.h"

#include <algorithm>

namespace ruvo {

Message two_line_message(std::string line1, std::string line2, MessageKind kind) {
  if (line2 == "  ") return message_of(std::move(line1), std::move(line2), kind);
  std::string batch = line1;
  // "Can't open " and "A" become "Can't open A" on one line; after a first line that ends in
  // neither a colon nor a space, the second starts a new line.
  if (batch.ends_with(':')) {
    batch += ' ';
  } else if (!batch.ends_with(' ')) {
    batch += '\n';
  }
  batch += line2 + "\n";
  return Message{std::move(line1), std::move(line2), kind, std::move(batch)};
}

bool CombineLog::stop(std::string line1, std::string line2, MessageKind kind) {
  report(two_line_message(std::move(line1), std::move(line2), kind));
  return false;
}

void CombineLog::pass_over(std::string line1, std::string line2, MessageKind kind) {
  report(two_line_message(std::move(line1), std::move(line2), kind));
  worsen(Status::failed);
}

size_t CombineLog::pass_over_for_now(std::string line1, std::string line2, MessageKind kind) {
  report(two_line_message(std::move(line1), std::move(line2), kind));
  const size_t at = result_.messages.size() - 1;
  for_now_[at] = false;
  return at;
}

void CombineLog::withdraw(size_t report) {
  auto it = for_now_.find(report);
  if (it != for_now_.end()) it->second = true;
}

void CombineLog::ended(Status status, bool regular, const char* more) {
  report(message_of(regular ? "Regular End of Combine." : "        End of Combine."));
  if (!written_.empty()) result_.messages.back().notes.push_back(written_note(written_));
  written_.clear();
  std::vector<std::string>& notes = result_.messages.back().notes;
  notes.insert(notes.end(), undone_.begin(), undone_.end());
  undone_.clear();
  if (more != nullptr) report(message_of(more, "  ", MessageKind::caution));
  worsen(status);
  if (status == Status::succeeded) mark_routine(result_.messages, set_first_message_);
  // Reported after the marking, so that this notice is not made routine with the set's other
  // lines.
  if (kept_) report(std::move(*kept_));
  kept_.reset();
}

void CombineLog::worsen(Status status) { worst_ = std::max(worst_, status); }

Outcome CombineLog::finish() {
  // Withdrawn reports go last, so that where the others stand holds until
  // then.
  for (auto it = for_now_.rbegin(); it != for_now_.rend(); ++it) {
    if (it->second) {
      result_.messages.erase(result_.messages.begin() + static_cast<ptrdiff_t>(it->first));
    } else {
      // A report that was not withdrawn counts as a failure from here on.
      worsen(Status::failed);
    }
  }
  for_now_.clear();
  result_.status = worst_;
  return std::move(result_);
}

}  // namespace ruvo
