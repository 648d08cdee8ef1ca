// The result of an operation, one shape for encode, decode, split and
// combine: the messages it ends with, each in its two forms (a message box
// for the interactive program, printed lines for a batch run) and its kind,
// and how it ended. The shell alone turns a result into boxes, lines and an
// exit status; how wide a box is, is the interactive side's business.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace ruvo {

// How an operation ended.
enum class Status {
  succeeded,   // everything was written and verified
  unverified,  // the output was written but could not be verified (a bad
               // checksum, a text not terminated regularly, old-version parts)
  failed,      // the operation stopped, or wrote nothing usable
};

// What sort of message it is; the interactive side gives each kind its box.
enum class MessageKind {
  result,       // how an operation or a file ended, or why it stopped: short lines
  detail,       // what was found on the way, in longer lines: checksums, parts, recovery
  question,     // asked while the run goes on: combine's checksum question
  old_version,  // the warning that a text or a split has no checksums to check
  caution,      // a warning of one long line: parts that do not make the text they claim
  heading,      // a batch run's heading before one file's lines; never shown in a box
};

// One message: a box's two lines, its kind, and exactly what a batch run
// prints for it, line ends included.
struct Message {
  std::string line1;
  std::string line2 = "  ";
  MessageKind kind = MessageKind::result;
  std::string batch_text;
  // The message says only that an output was made and verified: a quiet
  // run leaves it out.
  bool routine = false;
  // What a verbose run prints before the message, a line each: the name its
  // output was written under, what the reading of the input undid.
  std::vector<std::string> notes = {};
};

struct Outcome {
  std::vector<Message> messages;
  Status status = Status::failed;

  bool succeeded() const { return status == Status::succeeded; }
  // The message that closes the operation.
  const Message& last() const { return messages.back(); }
  // What a batch run prints for the whole result.
  std::string batch_text() const {
    std::string text;
    for (const Message& m : messages) text += m.batch_text;
    return text;
  }
  // Adds a message after the others, keeping the status.
  Outcome& then(Message message) {
    messages.push_back(std::move(message));
    return *this;
  }
};

// The one place results are built.
inline Outcome make_outcome(Status status, Message message) {
  return Outcome{{std::move(message)}, status};
}
// A message whose batch form is its first line alone.
inline Message message_of(std::string line1, std::string line2 = "  ",
                          MessageKind kind = MessageKind::result) {
  std::string batch = line1 + "\n";
  return Message{std::move(line1), std::move(line2), kind, std::move(batch)};
}

// An output that failed or could not be verified, kept beside the file of
// its name that was already there.
inline Message kept_beside_message(const std::string& existing, const std::string& kept) {
  return Message{"Kept the existing " + existing + ";", "this output is " + kept,
                 MessageKind::detail,
                 "Kept the existing " + existing + "; this output is " + kept + "\n"};
}

// Outcomes that several operations share.
inline Outcome cant_open_outcome(const std::string& name) {
  return make_outcome(Status::failed, Message{"Can't open ", name, MessageKind::result,
                                              "Can't open " + name + "\n"});
}
// An output that would take the place of its own input, and destroy it.
inline Outcome replaces_input_outcome(const std::string& name) {
  return make_outcome(
      Status::failed,
      Message{"Can't open " + name, "The output would replace its input.", MessageKind::result,
              "Can't open " + name + "\nThe output would replace its input.\n"});
}
inline Outcome disk_error_outcome(const std::string& name) {
  return make_outcome(Status::failed, Message{"Disk error while writing", name, MessageKind::result,
                                              "Disk error while writing " + name + "\n"});
}
// An input that could not be read to its end.
inline Outcome read_error_outcome(const std::string& name) {
  return make_outcome(Status::failed, Message{"Disk error while reading", name, MessageKind::result,
                                              "Disk error while reading " + name + "\n"});
}

}  // namespace ruvo
