#include "shell/result_lines.h"

namespace ruvo {

std::string result_lines(const Outcome& outcome, const ResultLines& choices) {
  std::string text;
  // In a quiet run a heading waits until a line under it is printed.
  const Message* waiting_heading = nullptr;
  for (const Message& message : outcome.messages) {
    if (message.kind == MessageKind::heading && choices.quiet) {
      waiting_heading = &message;
      continue;
    }
    if (choices.quiet && message.routine) continue;
    if (waiting_heading != nullptr) text += waiting_heading->batch_text;
    waiting_heading = nullptr;
    if (choices.verbose) {
      for (const std::string& note : message.notes) text += note + "\n";
    }
    text += message.batch_text;
  }
  return text;
}

}  // namespace ruvo
