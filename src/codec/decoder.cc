#include "codec/decoder.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "codec/candidate_readings.h"
#include "codec/encoded_fields.h"
#include "codec/encoded_format.h"
#include "codec/group_decoder.h"
#include "codec/names.h"
#include "codec/progress.h"
#include "codec/text_fields.h"
#include "platform/dos_time.h"

namespace ruvo {

namespace {

Outcome not_encoded_outcome() {
  return make_outcome(Status::failed, message_of("File is not a ruvo file"));
}

Outcome truncated_outcome() {
  // Printed as a line of its own, so that an empty line follows.
  return make_outcome(Status::failed,
                      Message{"Warning!!! Input file is truncate.", "  ", MessageKind::result,
                              "Warning!!! Input file is truncate.\n\n"});
}

// The end of the data: the trailer's fields against what was written.
Outcome end_of_data(const Trailer& trailer, uint32_t checksum) {
  std::string line1 = trailer.regular ? "Regular End of File," : "File NOT terminated regularly!";
  bool checksum_ok = static_cast<uint32_t>(trailer.checksum) == checksum;
  std::string line2 =
      checksum_ok ? "Checksum OK!" : "Warning! Bad checksum. File MAY BE corrupted!";
  return make_outcome(trailer.regular && checksum_ok ? Status::succeeded : Status::unverified,
                      Message{line1, line2, MessageKind::detail, line1 + "\n" + line2 + "\n"});
}

// The trailer after the closing group. A line that begins with a header
// there means that the trailer is missing, and that header begins the next
// text: it is left to be read.
Trailer trailer_after_data(TextInput& in) {
  fields::skip_space(in);
  if (in.at_line_start() && header_ahead(in)) return Trailer{};
  return read_trailer(in);
}

Outcome decode_reading(FileSystem& platform, Reporter& reporter, int input,
                       const DecodeOptions& options, DecodeDetails& details, UndoneSource source);

// The outcome of a text read with changes undone, each of its messages
// noting them for a verbose run.
Outcome told(Outcome outcome, const std::vector<std::string>& undone) {
  for (Message& message : outcome.messages) {
    message.notes.insert(message.notes.end(), undone.begin(), undone.end());
  }
  return outcome;
}

// One text of the input, from its header on.
class TextDecode {
 public:
  // marker is where the text's header marker stands in the input, for the
  // candidate readings of a text whose checksum fails; -1 for none.
  TextDecode(FileSystem& platform, Reporter& reporter, int input, TextInput& in,
             const DecodeOptions& options, DecodeDetails& details, int64_t marker = -1)
      : platform_(platform),
        reporter_(reporter),
        input_(input),
        in_(in),
        options_(options),
        details_(details),
        marker_(marker) {}

  Outcome run() {
    const int64_t at = in_.position() - static_cast<int64_t>(START_MARKER.size());
    Header header = read_header(in_);
    details_.name = header.name;
    details_.format_version = header.version;
    details_.header_size = header.size;
    details_.checksum = 0;
    details_.bytes_counted = 0;
    if (header.version < FIRST_CHECKSUM_VERSION) {
      reporter_.warning(message_of("WARNING!!! File is encoded with an old version of ruvo",
                                   "  It's not possible to make the checksum control !",
                                   MessageKind::old_version));
    }
    if (options_.checks != nullptr) return check(header, at);
    OneOutput* one = options_.one_output;
    if (one != nullptr && one->taken()) return compare_with_first(header, *one);
    // The name comes from outside: it may only name a plain file in the
    // current directory, and never the input itself.
    const std::string& name = one != nullptr ? one->name() : header.name;
    if (one == nullptr && !usable_output_name(name)) return cant_open_outcome(visible_name(name));
    to_standard_output_ = one != nullptr && one->to_standard_output();
    if (!to_standard_output_ && platform_.same_file(input_, name)) {
      return replaces_input_outcome(name);
    }
    int output = one != nullptr ? one->open(platform_) : platform_.create_output(name);
    if (output < 0) return cant_open_outcome(name);
    Outcome outcome = decode_data(header, output, name);
    if (one != nullptr) one->first_was(details_.checksum, details_.bytes_counted);
    return outcome;
  }

 private:
  // A text after the first, when the run names one output: decoded and
  // written nowhere, then told apart from the first by its checksum and
  // size.
  Outcome compare_with_first(const Header& header, const OneOutput& one) {
    Outcome outcome = decode_data(header, DISCARDED_OUTPUT, one.name());
    if (outcome.succeeded() && one.same_as_first(details_.checksum, details_.bytes_counted)) {
      return outcome;
    }
    return another_text_outcome(visible_name(header.name));
  }

  // A text of a check: decoded as for an output, written nowhere, and what
  // it came to kept.
  Outcome check(const Header& header, int64_t at) {
    TextCheck found{visible_name(header.name), header.size, at, TextEnding::ok};
    Outcome outcome = decode_data(header, DISCARDED_OUTPUT, header.name);
    found.state = usable_output_name(header.name) ? details_.state : TextEnding::unusable_name;
    options_.checks->push_back(std::move(found));
    return outcome;
  }

  // Decodes the groups into the created output, then reads the trailer.
  // Closes the output and ends the progress.
  Outcome decode_data(const Header& header, int output, const std::string& name) {
    Progress progress(reporter_, header.size);
    // Without a positive size there is no percentage to draw, and the
    // progress draws none; the threshold is put out of reach rather than
    // passed at every symbol, where a negative step would also run it below
    // any bound.
    if (header.size <= 0) progress.never_redraw();
    progress.begin();
    progress.show_label("Decoded     ");

    FileWriter writer(platform_, output, std::max(options_.block_size, MIN_OUTPUT_BLOCK));
    GroupDecoder decoder(in_, writer, progress, *options_.kernels);
    decoder.follow(decode_clean_lines(in_, writer, progress, *options_.kernels, options_.chunked,
                                      header.size));
    int last = decoder.decode_groups();
    decoder.finish();
    details_.checksum = decoder.checksum();
    details_.bytes_counted = progress.counter();

    // Every write counts, the last block and the close included, and a
    // failure to write comes before a truncation.
    if (writer.failed()) {
      progress.end();
      close_output(output, name, false);
      return with_kept(disk_error_outcome(name));
    }
    if (last < 0) {
      details_.state = TextEnding::truncated;
      progress.end();
      bool closed = close_output(output, name, false);
      return with_kept(closed ? truncated_outcome() : disk_error_outcome(name));
    }

    progress.show_done();
    Trailer trailer = trailer_after_data(in_);
    Outcome outcome = end_of_data(trailer, decoder.checksum());
    details_.state = !trailer.regular ? TextEnding::not_terminated
                     : static_cast<uint32_t>(trailer.checksum) != decoder.checksum()
                         ? TextEnding::bad_checksum
                         : TextEnding::ok;
    progress.end();
    // A text that the checksum does not prove may have been changed on its
    // way where the data cannot show it: a reading with that undone which
    // the checksum and size prove takes the place of this output.
    if (!outcome.succeeded() && header.version >= FIRST_CHECKSUM_VERSION && marker_ >= 0) {
      if (std::optional<ProvedReading> reading =
              proved_reading(platform_, input_, marker_, 0, details_.input_lost)) {
        platform_.discard_output(output);
        return told(decode_reading(platform_, reporter_, input_, options_, details_,
                                   UndoneSource(platform_, input_, marker_, reading->changes)),
                    undone_words(reading->changes, ""));
      }
    }
    // A date and time that cannot be set leave the file as it is,
    // unreported; one that is no date (a missing trailer's 0) is not set.
    DosDateTime stamp =
        dos_from_value(static_cast<int32_t>(static_cast<uint32_t>(trailer.date_time)));
    if (header.version >= FIRST_DATED_VERSION && is_real_date(stamp)) {
      platform_.set_date_time(output, stamp);
    }
    if (!close_output(output, name, outcome.succeeded())) {
      return with_kept(disk_error_outcome(name));
    }
    return with_kept(std::move(outcome));
  }

  // Closes the output; one that is not verified never replaces a file that
  // was already there, but is kept beside it. False when it did not reach
  // the disk whole.
  bool close_output(int output, const std::string& name, bool verified) {
    // A text compared with the first was written nowhere; it is in the
    // first one's output.
    if (output == DISCARDED_OUTPUT) {
      written_ = name;
      return true;
    }
    ClosedOutput closed = platform_.close_output(output, verified);
    if (closed.kept_beside(name)) kept_ = {name, closed.name};
    written_ = to_standard_output_ ? name : closed.name;
    return closed.ok;
  }

  // The outcome, with the name its output was written under for a verbose
  // run, and the message that says where a kept output went.
  Outcome with_kept(Outcome outcome) const {
    if (outcome.succeeded()) mark_routine(outcome.messages);
    if (!written_.empty()) outcome.messages.front().notes.push_back(written_note(written_));
    if (!kept_.second.empty()) outcome.then(kept_beside_message(kept_.first, kept_.second));
    return outcome;
  }

  FileSystem& platform_;
  Reporter& reporter_;
  int input_;
  TextInput& in_;
  const DecodeOptions& options_;
  DecodeDetails& details_;
  int64_t marker_;
  // The existing file and the name its would-be replacement was kept under.
  std::pair<std::string, std::string> kept_;
  // The name the output was given, or "" for none.
  std::string written_;
  bool to_standard_output_ = false;
};

// Decodes the text whose marker was just found, keeping nothing of it.
TextProof prove_found_text(FileSystem& platform, TextInput& in, ProvedText* proved) {
  const Header header = read_header(in);
  SilentReporter nobody;
  Progress progress(nobody, header.size);
  progress.never_redraw();
  // A block small enough to stay in the cache, large enough that the
  // decoder seldom stops to hand it over.
  FileWriter nothing(platform, DISCARDED_OUTPUT, 64 * 1024);
  GroupDecoder decoder(in, nothing, progress);
  const int last = decoder.decode_groups();
  decoder.finish();
  if (last < 0) return TextProof::disproved;
  const Trailer trailer = trailer_after_data(in);
  const bool checksum_ok = header.version < FIRST_CHECKSUM_VERSION ||
                           static_cast<uint32_t>(trailer.checksum) == decoder.checksum();
  const bool size_ok = progress.counter() == header.size;
  if (!trailer.regular || !checksum_ok || !size_ok) return TextProof::disproved;
  if (proved != nullptr) *proved = ProvedText{header.name, header.size, decoder.checksum()};
  return TextProof::proved;
}

// Decodes the text of a proved reading of the input, from its marker.
Outcome decode_reading(FileSystem& platform, Reporter& reporter, int input,
                       const DecodeOptions& options, DecodeDetails& details, UndoneSource source) {
  FileReader reader(platform, source, options.block_size);
  TextInput in(reader);
  if (!find_header(in, true)) return truncated_outcome();
  return TextDecode(platform, reporter, input, in, options, details).run();
}

}  // namespace

TextProof prove_text(FileSystem& platform, FileReader& input, ProvedText* proved) {
  TextInput in(input);
  if (!header_ahead(in) || !find_header(in, true)) return TextProof::no_text;
  return prove_found_text(platform, in, proved);
}

bool holds_proved_text(FileSystem& platform, FileReader& input) {
  TextInput in(input);
  // The texts are found as a decode finds them.
  for (bool first = true; find_header(in, first); first = false) {
    if (prove_found_text(platform, in, nullptr) == TextProof::proved) return true;
  }
  return false;
}

Outcome check_texts(FileSystem& platform, Reporter& reporter, int input,
                    std::vector<TextCheck>& checks, const DecodeOptions& options) {
  DecodeOptions checking = options;
  checking.checks = &checks;
  checking.one_output = nullptr;
  DecodeDetails details;
  decode_file(platform, reporter, input, checking, details);
  return Outcome{{}, details.read_failed ? Status::failed : Status::succeeded};
}

Outcome decode_file(FileSystem& platform, Reporter& reporter, int input,
                    const DecodeOptions& options) {
  DecodeDetails details;
  return decode_file(platform, reporter, input, options, details);
}

Outcome decode_file(FileSystem& platform, Reporter& reporter, int input,
                    const DecodeOptions& options, DecodeDetails& details) {
  FileReader reader(platform, input, options.block_size);
  TextInput in(reader);
  Outcome all{{}, Status::succeeded};
  details.texts = 0;
  // Where a marker stands on its line is read from the input again, which
  // standard input cannot be; there only the rule below applies.
  const bool seekable = platform.seek(input, 0, SeekFrom::current) >= 0;
  std::vector<ProvedText> written;
  bool look_failed = false;
  details.input_lost = false;
  // After the first text a marker counts only at the start of a line, so
  // that a header quoted in a reply is no new text.
  while (find_header(in, details.texts == 0 || seekable)) {
    const int64_t marker = in.position() - static_cast<int64_t>(START_MARKER.size());
    const LinePlace place = seekable ? line_place(platform, input, marker) : LinePlace{};
    look_failed = look_failed || place.read_failed;
    details.input_lost = details.input_lost || place.lost;
    if (details.input_lost) break;
    Outcome one;
    if (place.quote_depth > 0) {
      // A text quoted in a reply is written only when a reading without
      // its quote prefixes is proved and is no copy of a text already
      // written; otherwise it is passed over without a word.
      std::optional<ProvedReading> reading =
          proved_reading(platform, input, marker, place.quote_depth, details.input_lost);
      if (details.input_lost) break;
      if (!reading || std::find(written.begin(), written.end(), reading->text) != written.end()) {
        continue;
      }
      ++details.texts;
      one = told(decode_reading(
                     platform, reporter, input, options, details,
                     UndoneSource(platform, input, marker, reading->changes, place.quote_depth)),
                 undone_words(reading->changes, place.quote_prefix));
    } else {
      if (details.texts > 0 && seekable && !place.at_line_start) continue;
      ++details.texts;
      one = TextDecode(platform, reporter, input, in, options, details, marker).run();
    }
    if (options.undone_at) one = told(std::move(one), options.undone_at(marker));
    if (one.succeeded()) written.push_back({details.name, details.header_size, details.checksum});
    for (Message& message : one.messages) all.then(std::move(message));
    all.status = std::max(all.status, one.status);
    if (details.input_lost) break;
  }
  platform.close(input);
  details.read_failed = reader.failed();
  if (details.texts == 0) return not_encoded_outcome();
  // A read that failed after a text ended the search for the next: texts
  // after it may have been lost.
  if (reader.failed() || look_failed || details.input_lost) {
    all.status = std::max(all.status, Status::failed);
  }
  return all;
}

}  // namespace ruvo
