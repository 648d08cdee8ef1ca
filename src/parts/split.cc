#include "parts/split.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "codec/crc32.h"
#include "codec/progress.h"
#include "parts/part_format.h"
#include "platform/dos_time.h"
#include "platform/file_stream.h"
#include "platform/worker_thread.h"

namespace ruvo {

namespace {

// The input is read through a FileReader: its megabyte blocks are
// page-aligned, and bodies are written straight from them without another
// copy.

// One part file being written. Every write is checked, so that a part that
// did not reach the disk whole is never counted as written.
struct PartOutput {
  Platform& platform;
  int handle;
  bool failed = false;

  void write(const uint8_t* data, int64_t n) {
    if (n > 0 && platform.write(handle, data, n) != n) failed = true;
  }
  void write(std::string_view text) {
    write(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int64_t>(text.size()));
  }
};

// Below this a stretch is folded into the checksum before it is written;
// above it the helper folds it while the kernel copies it.
constexpr int64_t OVERLAP_MIN = 64 * 1024;

// Copies the next body from the input into the part and folds it into the
// checksum. An exhausted input gives an empty body.
void copy_body(Session& session, FileReader& input, PartOutput& part, int32_t block_size,
               bool byte_mode, Helper& helper) {
  int64_t copied = 0;
  for (;;) {
    const uint8_t* data = input.data();
    int64_t available = input.available();
    if (available == 0) return;
    int64_t take = available;
    bool body_ends = false;
    if (byte_mode) {
      if (block_size - copied <= available) {
        take = block_size - copied;
        body_ends = true;
      }
    } else {
      // The count is compared only after a line feed: the body ends at the
      // first line feed that brings it to the block size or more, so the
      // search starts at the byte that would bring it there.
      int64_t from = std::max<int64_t>(0, block_size - copied - 1);
      if (from < available) {
        const void* line_feed =
            std::memchr(data + from, '\n', static_cast<size_t>(available - from));
        if (line_feed != nullptr) {
          take = static_cast<const uint8_t*>(line_feed) - data + 1;
          body_ends = true;
        }
      }
    }
    auto fold = [&session, data, take] {
      session.crc_accumulator =
          crc32_update(session.crc_accumulator, data, static_cast<size_t>(take));
    };
    if (take >= OVERLAP_MIN) {
      helper.start(fold);
      part.write(data, take);
      helper.wait();
    } else {
      fold();
      part.write(data, take);
    }
    input.consume(take);
    copied += take;
    if (body_ends) return;
  }
}

Outcome refusal(std::string line1, std::string line2, std::string batch_text) {
  return make_outcome(Status::failed,
                      Message{std::move(line1), std::move(line2), 40, std::move(batch_text)});
}

}  // namespace

int split_file(Session& session, int64_t size, int input, std::string_view name, int32_t block_size,
               bool byte_mode, SplitFailure& failure) {
  Platform& platform = session.platform;
  // One date and time for every trailer, read before the first part.
  DosDateTime stamp{};
  platform.get_date_time(input, stamp);
  const int32_t date_time = dos_date_time_value(stamp);

  Window window = open_progress_window(session);
  const int count = static_cast<int>(part_count(size, block_size));
  // The name goes into the lines as one word, as in the encoder's header,
  // so that combine reads it back whole.
  const std::string file_name = header_name(name);
  FileReader blocks(platform, input);
  Helper helper;
  auto finish = [&](int result) {
    session.screen.close_window(window);
    platform.close(input);
    return result;
  };

  for (int number = 1; number <= count; ++number) {
    session.crc_accumulator = 0;
    std::string part_name = part_file_name(name, number);
    int handle = platform.create_output(part_name);
    if (handle < 0) {
      session.screen.message_box("Can't open ", part_name, 40, 1);
      failure = SplitFailure{part_name, false};
      return finish(-1);
    }
    show_progress_label(session, format_text("File n\xF8%d of %d", {number, count}));
    PartOutput part{platform, handle};
    part.write(part_header(number, count, file_name));
    copy_body(session, blocks, part, block_size, byte_mode, helper);
    part.write(part_trailer(number, count, file_name, session.format_version,
                            static_cast<int32_t>(session.crc_accumulator), date_time));
    // The close is where the part takes its real name; a failure there is
    // a failed write like any other.
    if (!platform.close(handle)) part.failed = true;
    if (part.failed) {
      failure = SplitFailure{part_name, false};
      return finish(-1);
    }
    // A read that fails ends the input early: the parts still to come
    // would be empty and the split short, so it stops here.
    if (blocks.failed()) {
      failure = SplitFailure{std::string(name), true};
      return finish(-1);
    }
  }
  return finish(count);
}

std::optional<Outcome> split_driver(Session& session, int input, const DerivedNames& names,
                                    bool byte_mode, int32_t block_size,
                                    const BlockSizeSource& choose_block_size) {
  Platform& platform = session.platform;
  const int64_t size = session.work.file_size;
  auto refuse = [&](Outcome outcome) {
    platform.close(input);
    return outcome;
  };

  if (!session.batch_mode && choose_block_size) {
    block_size = choose_block_size(session, size);
    if (block_size == 0) {
      platform.close(input);
      return std::nullopt;
    }
  }
  // Zero, a negative number or no number at all: no part count can be made
  // of it.
  if (block_size < 1) {
    return refuse(refusal("  Block size must be 1 or more.", "  ",
                          "Block Size Not Valid:  Check command line.\n"));
  }
  // So every split yields at least two parts, and an empty input is always
  // refused.
  if (block_size > size / 2) {
    return refuse(
        refusal("      Nothing to do!", "  ", "Block Size Too Large:  Check command line.\n"));
  }
  const int64_t count = part_count(size, block_size);
  if (count > MAX_PARTS) {
    return refuse(
        refusal("  Too many parts: at most 999.", format_text("  %ld would be needed.", {count}),
                format_text("Too Many Parts (%ld, at most 999):  Check command line.\n", {count})));
  }
  // Every part name has the same length; one beyond the host's limit could
  // not be created, and the host would not shorten it as DOS did.
  std::string last_name = part_file_name(names.base_name, static_cast<int>(count));
  if (last_name.size() > host_name_max()) return refuse(cant_open_outcome(last_name));
  // The input may itself bear a part's name (DATA.002 split in its own
  // directory); creating that part would destroy it while it is read.
  for (int number = 1; number <= count; ++number) {
    std::string part_name = part_file_name(names.base_name, number);
    if (platform.same_file(input, part_name)) {
      return refuse(refusal("Part would replace the input:", part_name,
                            "Part would replace the input: " + part_name + "\n"));
    }
  }

  SplitFailure failure;
  if (split_file(session, size, input, names.base_name, block_size, byte_mode, failure) < 0) {
    return failure.reading ? read_error_outcome(failure.file) : disk_error_outcome(failure.file);
  }
  return make_outcome(Status::succeeded,
                      Message{"Regular End of Split.", "  ", 40, "Regular End of Split\n"});
}

}  // namespace ruvo
