#include "codec/decoder.h"

#include <algorithm>
#include <string>

#include "codec/encoded_fields.h"
#include "codec/encoded_format.h"
#include "codec/group_decoder.h"
#include "codec/marker_search.h"
#include "codec/names.h"
#include "codec/progress.h"
#include "platform/dos_time.h"

namespace ruvo {

namespace {

// The widths of the decoder's own boxes.
constexpr int OLD_VERSION_WIDTH = 60;
constexpr int END_OF_DATA_WIDTH = 50;

Outcome not_encoded_outcome() {
  return make_outcome(Status::failed, message_of("File is not a ruvo file"));
}

Outcome truncated_outcome() {
  // Printed as a line of its own, so that an empty line follows.
  return make_outcome(Status::failed, Message{"Warning!!! Input file is truncate.", "  ", 40,
                                              "Warning!!! Input file is truncate.\n\n"});
}

// The files of a decode once the output is created.
struct Files {
  Platform& platform;
  Screen& screen;
  int input;
  int output;
};

// The end of the data: the trailer's fields against what was written.
Outcome end_of_data(const Trailer& trailer, uint32_t checksum) {
  std::string line1 = trailer.regular ? "Regular End of File," : "File NOT terminated regularly!";
  bool checksum_ok = static_cast<uint32_t>(trailer.checksum) == checksum;
  std::string line2 =
      checksum_ok ? "Checksum OK!" : "Warning! Bad checksum. File MAY BE corrupted!";
  return make_outcome(trailer.regular && checksum_ok ? Status::succeeded : Status::unverified,
                      Message{line1, line2, END_OF_DATA_WIDTH, line1 + "\n" + line2 + "\n"});
}

// Decodes the groups into the created output, then reads the trailer.
// Closes both files and the progress window.
Outcome decode_data(const Files& files, TextInput& in, const Header& header,
                    const DecodeOptions& options, DecodeDetails& details) {
  Platform& platform = files.platform;
  Progress progress(files.screen, header.size);
  // Without a positive size there is no percentage to draw, and the
  // progress draws none; the threshold is put out of reach rather than
  // passed at every symbol, where a negative step would also run it below
  // any bound.
  if (header.size <= 0) progress.never_redraw();
  Window window = progress.open_window();
  progress.show_label("Decoded     ");

  FileWriter writer(platform, files.output, std::max(options.block_size, MIN_OUTPUT_BLOCK));
  GroupDecoder decoder(in, writer, progress);
  int last = decoder.decode_groups();
  decoder.finish();
  details.checksum = decoder.checksum();
  details.bytes_counted = progress.counter();

  // Every write counts, the last block and the close included, and a
  // failure to write comes before a truncation.
  const std::string& name = header.name;
  if (writer.failed()) {
    files.screen.close_window(window);
    platform.close(files.output);
    platform.close(files.input);
    return disk_error_outcome(name);
  }
  if (last < 0) {
    files.screen.close_window(window);
    bool closed = platform.close(files.output);
    platform.close(files.input);
    return closed ? truncated_outcome() : disk_error_outcome(name);
  }

  progress.show_done();
  Trailer trailer = read_trailer(in);
  Outcome outcome = end_of_data(trailer, decoder.checksum());
  files.screen.close_window(window);
  platform.close(files.input);
  // A date and time that cannot be set leave the file as it is, unreported.
  if (header.version >= FIRST_DATED_VERSION) {
    platform.set_date_time(
        files.output,
        dos_from_value(static_cast<int32_t>(static_cast<uint32_t>(trailer.date_time))));
  }
  if (!platform.close(files.output)) return disk_error_outcome(name);
  return outcome;
}

}  // namespace

Outcome decode_file(Platform& platform, Screen& screen, int input, const DecodeOptions& options) {
  DecodeDetails details;
  return decode_file(platform, screen, input, options, details);
}

Outcome decode_file(Platform& platform, Screen& screen, int input, const DecodeOptions& options,
                    DecodeDetails& details) {
  FileReader reader(platform, input, options.block_size);
  if (!find_marker(reader)) {
    platform.close(input);
    return not_encoded_outcome();
  }
  TextInput in(reader);
  Header header = read_header(in);
  details.format_version = header.version;
  details.header_size = header.size;
  if (header.version < FIRST_CHECKSUM_VERSION) {
    screen.message_box("WARNING!!! File is encoded with an old version of ruvo",
                       "  It's not possible to make the checksum control !", OLD_VERSION_WIDTH, Prompt::press_any_key);
  }
  // The name comes from outside: it may only name a plain file in the
  // current directory, and never the input itself.
  const std::string& name = header.name;
  if (!usable_output_name(name) || platform.same_file(input, name)) {
    platform.close(input);
    return cant_open_outcome(visible_name(name));
  }
  int output = platform.create_output(name);
  if (output < 0) {
    platform.close(input);
    return cant_open_outcome(name);
  }
  Files files{platform, screen, input, output};
  return decode_data(files, in, header, options, details);
}

}  // namespace ruvo
