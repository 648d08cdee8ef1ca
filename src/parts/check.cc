/*
 * Turns two readings of the same files into one report. The survey of part sets comes first,
 * because the byte ranges of its part bodies decide which texts from the second reading are
 * dropped. Each remaining text, and then each set, becomes an outcome with a single message; these
 * are gathered in order while the highest status is kept. Read problems from both passes are
 * collected apart, without repeats, and put after the items.
 */
#include "parts/check.h"

#include <algorithm>
#include <string>

#include "codec/decoder.h"
#include "parts/set_survey.h"
#include "text/format.h"

namespace ruvo {

namespace {

// The columns: the name, then the size or count, each padded so that the
// words after them line up while names stay short.
constexpr size_t NAME_COLUMN = 12;
// "12345 bytes" and "set of 10+2" both fill these 11 characters exactly; anything longer pushes
// its state to the right.
constexpr size_t SIZE_COLUMN = 11;

// Text already at or over the width comes back uncut, so a long name costs alignment but no
// characters.
std::string padded(std::string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

std::string joined(const std::vector<std::string>& words, const char* between) {
  std::string text;
  for (const std::string& word : words) {
    if (!text.empty()) text += between;
    text += word;
  }
  return text;
}

std::string plural(int n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The detail line carries the padded columns, while the first string keeps name and size two
// spaces apart without padding.
Outcome item(const std::string& name, const std::string& size, const std::string& state,
             Status status, const std::vector<std::string>& files) {
  Message message{
      name + "  " + size, state, MessageKind::detail,
      padded(name, NAME_COLUMN) + "  " + padded(size, SIZE_COLUMN) + "  " + state + "\n"};
  message.routine = status == Status::succeeded;
  message.notes.push_back("Found in " + joined(files, ", "));
  return make_outcome(status, std::move(message));
}

// The state's numeric value picks the row in STATES, so the rows must stay in the order of its
// enumerators, and a new state needs a row of its own.
Outcome text_item(const TextCheck& text, const std::string& file) {
  static const struct {
    const char* words;
    Status status;
  } STATES[] = {
      {"ok", Status::succeeded},
      {"bad checksum", Status::unverified},
      {"not terminated", Status::unverified},
      {"truncated", Status::failed},
      {"no usable name", Status::failed},
  };
  const auto& state = STATES[static_cast<size_t>(text.state)];
  return item(text.name, std::to_string(text.size) + " bytes", state.words, state.status, {file});
}

// What a set lacks, then what becomes of it.
Outcome set_item(const SetCheck& set) {
  // Findings are gathered in reading order and joined by semicolons, as in "missing 3; damaged 5;
  // rebuildable from 2 recovery parts".
  std::vector<std::string> found;
  if (!set.missing.empty()) found.push_back("missing " + set.missing);
  std::vector<std::string> damaged;
  for (int number : set.damaged) damaged.push_back(std::to_string(number));
  if (!damaged.empty()) found.push_back("damaged " + joined(damaged, ", "));
  // Verdicts that set no status below, such as a duplicate or a set short of parts, keep this one.
  Status status = Status::failed;
  switch (set.verdict) {
    case SetVerdict::complete:
      found.push_back("complete");
      status = Status::succeeded;
      break;
    case SetVerdict::unchecked:
      found.push_back("complete; no checksums to check");
      status = Status::unverified;
      break;
    case SetVerdict::rebuildable:
      found.push_back("rebuildable from " +
                      plural(set.recovery_used, "recovery part", "recovery parts"));
      status = Status::succeeded;
      break;
    case SetVerdict::short_of_parts:
      // With recovery parts, any of the parts still out helps, and so do
      // recovery parts made later from the same file.
      found.push_back("needs " + plural(set.more_needed, "more part", "more parts") +
                      (set.recovery_found == 0 ? ""
                       : set.more_needed == 1  ? " (any data part or new recovery part)"
                                               : " (any data parts or new recovery parts)"));
      break;
    case SetVerdict::duplicate:
      found.push_back(format_text("two different copies of part %d", {set.duplicate}));
      break;
    case SetVerdict::unusable_name:
      found.push_back("no usable name");
      break;
    case SetVerdict::not_one_text:
      found.push_back("the parts do not make one text");
      break;
  }
  // Five parts with two recovery parts found read "set of 5+2"; without recovery parts the plus is
  // left out.
  std::string size = "set of " + std::to_string(set.count);
  if (set.recovery_found > 0) {
    size += '+';
    size += std::to_string(set.recovery_found);
  }
  return item(set.name, size, joined(found, "; "), status, set.files);
}

// Takes the first message only, so the item must hold one. Keeping the larger status relies on
// worse values of Status comparing greater.
void append_item(Outcome& all, Outcome item) {
  all.then(std::move(item.messages.front()));
  all.status = std::max(all.status, item.status);
}

// The end is exclusive: for a body from 100 to 200, a text at 199 is inside and one at 200 is not.
bool inside_a_body(const std::vector<BodyRange>& bodies, const std::string& path, int64_t at) {
  return std::any_of(bodies.begin(), bodies.end(), [&](const BodyRange& body) {
    return body.path == path && at >= body.start && at < body.end;
  });
}

// A file's problem said once, whichever reading met it first.
void add_unread(Outcome& unread, const Message& message) {
  // Messages count as the same when their batch text is equal, so a file that fails in both passes
  // is named once.
  for (const Message& said : unread.messages) {
    if (said.batch_text == message.batch_text) return;
  }
  unread.then(message);
  unread.status = Status::failed;
}

}  // namespace

Outcome check_files(FileSystem& platform, Reporter& reporter, const std::vector<PartSource>& files,
                    int64_t block_size) {
  SetSurvey survey = survey_sets(platform, reporter, files, block_size);
  Outcome all{{}, Status::succeeded};
  // Only this member is moved out; the survey's bodies and sets are still needed below.
  Outcome unread = std::move(survey.unread);
  DecodeOptions options;
  options.block_size = block_size;
  for (const PartSource& file : files) {
    const int input = platform.open_read(file.path);
    if (input < 0) {
      add_unread(unread, cant_open_outcome(file.name).last());
      continue;
    }
    std::vector<TextCheck> texts;
    // A failed reading does not discard the texts already put in the list: they are still reported
    // below, beside the read error.
    if (!check_texts(platform, reporter, input, texts, options).succeeded()) {
      add_unread(unread, read_error_outcome(file.name).last());
    }
    // The text that a part's body carries is the set's.
    for (const TextCheck& text : texts) {
      if (!inside_a_body(survey.bodies, file.path, text.at))
        append_item(all, text_item(text, file.name));
    }
  }
  for (const SetCheck& set : survey.sets) append_item(all, set_item(set));
  // With a read problem on record this answer is skipped, since the problem itself explains why
  // nothing was listed.
  if (all.messages.empty() && unread.messages.empty()) {
    return make_outcome(Status::failed, message_of("File is not a ruvo file"));
  }
  for (const Message& message : unread.messages) all.then(message);
  all.status = std::max(all.status, unread.status);
  return all;
}

}  // namespace ruvo
