#include "parts/split.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "codec/crc32.h"
#include "codec/encoded_format.h"
#include "codec/progress.h"
#include "partfile/part_format.h"
#include "platform/dos_time.h"
#include "platform/file_stream.h"
#include "platform/mapped_read.h"
#include "platform/worker_thread.h"

namespace ruvo {

namespace {

// The input is read through a FileReader: its megabyte blocks are
// page-aligned, and bodies are written straight from them without another
// copy. They may be the pages of a mapped file, so that a body's bytes are
// read (folded and written) inside read_mapped: the part in which the file
// shrank is the one that fails.

// A part's header and trailer go through a buffer that holds either line
// whole (the name in them is no longer than the host allows), so that each
// reaches the platform in one write, as the body's stretches do.
constexpr int64_t PART_LINE_BUFFER = 4096;

// Below this a stretch is folded into the checksum before it is written;
// above it the helper folds it while the kernel copies it.
constexpr int64_t OVERLAP_MIN = 64 * 1024;

// The bytes of the available ones that go into the body, and whether the
// body ends with them.
struct BodyStretch {
  int64_t length;
  bool ends_body;
};

BodyStretch next_stretch(const uint8_t* data, int64_t available, int64_t copied,
                         const SplitOptions& options) {
  const int64_t block_size = options.block_size;
  if (options.byte_mode) {
    if (block_size - copied <= available) return {block_size - copied, true};
    return {available, false};
  }
  // The count is compared only after a line feed: the body ends at the
  // first line feed that brings it to the block size or more, so the
  // search starts at the byte that would bring it there.
  int64_t from = std::max<int64_t>(0, block_size - copied - 1);
  if (from < available) {
    const void* line_feed = std::memchr(data + from, '\n', static_cast<size_t>(available - from));
    if (line_feed != nullptr) return {static_cast<const uint8_t*>(line_feed) - data + 1, true};
  }
  return {available, false};
}

// Copies the next body from the input into the part; its checksum. An
// exhausted input gives an empty body. whole turns false when the bytes
// copied faulted, on either thread.
uint32_t copy_body(FileReader& input, FileWriter& part, const SplitOptions& options, Helper& helper,
                   bool& whole) {
  uint32_t checksum = 0;
  int64_t copied = 0;
  for (;;) {
    const uint8_t* data = input.data();
    int64_t available = input.available();
    if (available == 0) return checksum;
    BodyStretch stretch = next_stretch(data, available, copied, options);
    int64_t take = stretch.length;
    bool folded = true;
    auto fold = [&checksum, &folded, data, take] {
      folded =
          read_mapped([&] { checksum = crc32_update(checksum, data, static_cast<size_t>(take)); });
    };
    bool written = read_mapped([&] {
      if (take >= OVERLAP_MIN) {
        helper.start(fold);
        part.write_block(data, take);
        helper.wait();
      } else {
        fold();
        part.write_block(data, take);
      }
    });
    whole = whole && folded && written;
    input.consume(take);
    copied += take;
    if (stretch.ends_body) return checksum;
  }
}

// How the writing of one part ended.
enum class PartEnd { written, not_created, not_written, input_failed };

// Writes the parts one after another from the input's blocks.
class PartWriter {
 public:
  PartWriter(FileSystem& platform, Reporter& reporter, int input, std::string_view name,
             int64_t size, int count, const SplitOptions& options)
      : platform_(platform),
        reporter_(reporter),
        input_(platform, input),
        file_name_(header_name(name)),
        count_(count),
        options_(options) {
    input_.expect_length(size);
    // One date and time for every trailer, read before the first part.
    DosDateTime stamp{};
    platform.get_date_time(input, stamp);
    date_time_ = dos_date_time_value(stamp);
  }

  PartEnd write(int number, const std::string& part_name, Progress& progress) {
    int handle = platform_.create_output(part_name);
    if (handle < 0) {
      reporter_.warning(message_of("Can't open ", part_name));
      return PartEnd::not_created;
    }
    progress.show_label(format_text("File n\xF8%d of %d", {number, count_}));
    FileWriter part(platform_, handle, PART_LINE_BUFFER);
    part.write(part_header(number, count_, file_name_));
    part.flush();
    bool whole = true;
    uint32_t checksum = copy_body(input_, part, options_, helper_, whole);
    part.write(part_trailer(number, count_, file_name_, FORMAT_VERSION,
                            static_cast<int32_t>(checksum), date_time_));
    part.flush();
    // The close is where the part takes its real name; a failure there is
    // a failed write like any other. A part that did not come out whole
    // never replaces a file that was already there, but is kept beside it.
    ClosedOutput closed =
        platform_.close_output(handle, whole && !part.failed() && !input_.failed());
    if (closed.kept_beside(part_name)) {
      kept_.push_back(kept_beside_message(part_name, closed.name));
    }
    // Bytes that faulted fail the write made from them too: the input is
    // what failed.
    if (!whole) return PartEnd::input_failed;
    if (part.failed() || !closed.ok) return PartEnd::not_written;
    // A read that fails ends the input early: the parts still to come
    // would be empty and the split short, so it stops here.
    if (input_.failed()) return PartEnd::input_failed;
    return PartEnd::written;
  }

  // Where parts were kept beside a file of their name: the part that
  // failed, and parts that met a file this run wrote or must still read.
  const std::vector<Message>& kept() const { return kept_; }

 private:
  FileSystem& platform_;
  Reporter& reporter_;
  FileReader input_;
  // The name goes into the lines as one word, as in the encoder's header,
  // so that combine reads it back whole.
  std::string file_name_;
  int count_;
  SplitOptions options_;
  int32_t date_time_ = 0;
  Helper helper_;
  std::vector<Message> kept_;
};

Outcome split_end(PartEnd end, const std::string& part_name, std::string_view input_name) {
  switch (end) {
    case PartEnd::written:
      break;
    case PartEnd::not_created:
    case PartEnd::not_written:
      return disk_error_outcome(part_name);
    case PartEnd::input_failed:
      return read_error_outcome(std::string(input_name));
  }
  return make_outcome(Status::succeeded, Message{"Regular End of Split.", "  ", MessageKind::result,
                                                 "Regular End of Split\n"});
}

Outcome refusal(std::string line1, std::string line2, std::string batch_text) {
  return make_outcome(Status::failed, Message{std::move(line1), std::move(line2),
                                              MessageKind::result, std::move(batch_text)});
}

// Why a split of size bytes in blocks of block_size into the parts of
// base_name cannot be made, or nullopt when it can.
std::optional<Outcome> refusal_of(FileSystem& platform, int input, std::string_view base_name,
                                  int64_t size, int32_t block_size) {
  // Zero, a negative number or no number at all: no part count can be made
  // of it.
  if (block_size < 1) {
    return refusal("  Block size must be 1 or more.", "  ",
                   "Block Size Not Valid:  Check command line.\n");
  }
  // So every split yields at least two parts, and an empty input is always
  // refused.
  if (block_size > size / 2) {
    return refusal("      Nothing to do!", "  ", "Block Size Too Large:  Check command line.\n");
  }
  const int64_t count = part_count(size, block_size);
  if (count > MAX_PARTS) {
    return refusal(
        "  Too many parts: at most 999.", format_text("  %ld would be needed.", {count}),
        format_text("Too Many Parts (%ld, at most 999):  Check command line.\n", {count}));
  }
  // Every part name has the same length; one beyond the host's limit could
  // not be created, and the host would not shorten it as DOS did.
  std::string last_name = part_file_name(base_name, static_cast<int>(count));
  if (last_name.size() > host_name_max()) return cant_open_outcome(last_name);
  // The input may itself bear a part's name (DATA.002 split in its own
  // directory); creating that part would destroy it while it is read.
  for (int number = 1; number <= count; ++number) {
    std::string part_name = part_file_name(base_name, number);
    if (platform.same_file(input, part_name)) {
      return refusal("Part would replace the input:", part_name,
                     "Part would replace the input: " + part_name + "\n");
    }
  }
  return std::nullopt;
}

}  // namespace

Outcome split_file(FileSystem& platform, Reporter& reporter, int input, std::string_view name,
                   int64_t size, const SplitOptions& options) {
  const int count = static_cast<int>(part_count(size, options.block_size));
  PartWriter parts(platform, reporter, input, name, size, count, options);
  Progress progress(reporter, size);
  progress.begin();
  PartEnd end = PartEnd::written;
  std::string part_name;
  for (int number = 1; number <= count && end == PartEnd::written; ++number) {
    part_name = part_file_name(name, number);
    end = parts.write(number, part_name, progress);
  }
  progress.end();
  platform.close(input);
  Outcome outcome = split_end(end, part_name, name);
  if (outcome.succeeded()) mark_routine(outcome.messages);
  for (const Message& kept : parts.kept()) outcome.then(kept);
  return outcome;
}

Outcome split_driver(FileSystem& platform, Reporter& reporter, int input, const DerivedNames& names,
                     int64_t file_size, const SplitOptions& options,
                     const BlockSizeSource& choose_block_size) {
  SplitOptions chosen = options;
  if (choose_block_size) {
    chosen.block_size = choose_block_size(file_size);
    if (chosen.block_size == 0) {
      platform.close(input);
      return Outcome{};
    }
  }
  if (std::optional<Outcome> refused =
          refusal_of(platform, input, names.base_name, file_size, chosen.block_size)) {
    platform.close(input);
    return *refused;
  }
  return split_file(platform, reporter, input, names.base_name, file_size, chosen);
}

}  // namespace ruvo
