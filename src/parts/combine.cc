#include "parts/combine.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "codec/crc32.h"
#include "codec/names.h"
#include "codec/text_fields.h"
#include "platform/dos_time.h"

#if !defined(__GLIBC__) && !defined(__APPLE__) && !defined(__FreeBSD__) && \
    !defined(__OpenBSD__) && !defined(__NetBSD__)
#define RUVO_NO_MEMMEM 1
#endif

namespace ruvo {

namespace {

// The progress window and where its line goes. Its line is held to the
// window's inside, so that a long name cannot run over the frame onto cells
// that closing the window would not give back.
constexpr int LABEL_COLUMN = 19;
constexpr int LABEL_ROW = 10;
constexpr size_t LABEL_ROOM = 56 - LABEL_COLUMN + 1;
constexpr int PROGRESS_FOREGROUND = 14;  // yellow
constexpr int PROGRESS_BACKGROUND = 5;   // magenta

// Bytes kept before the read area at each refill: a marker that began in
// the previous block, and the characters that reading a field puts back.
constexpr int64_t KEEP_BEHIND = 64;
static_assert(KEEP_BEHIND >= static_cast<int64_t>(PART_BEGIN_MARKER.size()) + 2);
constexpr int64_t PAGE = 4096;

// The longest name word taken from a part's header or trailer: a path of
// the host, drive and directories included. Only the part after its last
// separator names the output, and that must fit the host's names.
#ifdef PATH_MAX
constexpr size_t NAME_WORD_LIMIT = PATH_MAX;
#else
constexpr size_t NAME_WORD_LIMIT = 4096;
#endif

// The first occurrence of marker in [from, to), wherever it stands.
const uint8_t* find_bytes(const uint8_t* from, const uint8_t* to, std::string_view marker) {
#ifdef RUVO_NO_MEMMEM
  const char* first = reinterpret_cast<const char*>(from);
  const char* last = reinterpret_cast<const char*>(to);
  const char* hit =
      std::search(first, last, std::boyer_moore_horspool_searcher(marker.begin(), marker.end()));
  return hit == last ? nullptr : reinterpret_cast<const uint8_t*>(hit);
#else
  if (to - from < static_cast<ptrdiff_t>(marker.size())) return nullptr;
  return static_cast<const uint8_t*>(
      memmem(from, static_cast<size_t>(to - from), marker.data(), marker.size()));
#endif
}

// One marked file, read in large blocks: the markers are found with a
// block search, the fields after them read character by character, and
// every position is known as an offset in the file. Each refill keeps the
// last few bytes of the block before, so that a marker cut by the block's
// end is still found and a field may put back what ended it.
class PartScanner {
 public:
  PartScanner(Platform& platform, int64_t block_size)
      : platform_(platform), block_size_(std::max<int64_t>(block_size, 1)),
        storage_(make_stream_buffer(PAGE + block_size_)), area_(storage_.get() + PAGE) {}

  void start(int handle) {
    handle_ = handle;
    begin_ = pos_ = end_ = area_;
    area_offset_ = 0;
    at_end_ = false;
  }

  int64_t tell() const { return area_offset_ + (pos_ - area_); }

  // Reads up to and including the next marker; marker_offset is where it
  // begins. False when the file ends first.
  bool find(std::string_view marker, int64_t& marker_offset) {
    const auto tail = static_cast<ptrdiff_t>(marker.size() - 1);
    for (;;) {
      const uint8_t* hit = find_bytes(pos_, end_, marker);
      if (hit != nullptr) {
        pos_ = hit;
        marker_offset = tell();
        pos_ = hit + marker.size();
        return true;
      }
      // A match can only begin among the last bytes, which the refill keeps.
      if (end_ - pos_ > tail) pos_ = end_ - tail;
      if (!refill()) {
        pos_ = end_;
        return false;
      }
    }
  }

  // The next byte, or -1 at the end of the file.
  int get() {
    if (pos_ == end_ && !refill()) return -1;
    return *pos_++;
  }
  // Puts back the byte just read (at most two in a row).
  void unget(int c) {
    if (c >= 0) --pos_;
  }

  // The fields after a marker, as %d and %s read them.
  bool read_number(int64_t& value) { return fields::read_number(*this, value); }
  // Only the first limit + 1 characters of the word are kept, enough to
  // tell that it is too long. False when the file ends first.
  bool read_word(std::string& word, size_t limit) {
    word.clear();
    return fields::read_word(*this, [&](char c) {
      if (word.size() <= limit) word += c;
    });
  }
  bool skip_word() {
    return fields::read_word(*this, [](char) {});
  }

 private:
  // Reads the next block behind the last bytes of this one. False at the
  // end of the file (a failed read ends it too, as DOS would); the kept
  // bytes stay readable behind the position.
  bool refill() {
    if (at_end_) return false;
    const int64_t keep = std::min<int64_t>(KEEP_BEHIND, end_ - begin_);
    const int64_t behind = end_ - pos_;  // the kept bytes not yet read
    const int64_t end_offset = area_offset_ + (end_ - area_);
    std::memmove(area_ - keep, end_ - keep, static_cast<size_t>(keep));
    begin_ = area_ - keep;
    pos_ = area_ - behind;
    area_offset_ = end_offset;
    end_ = area_;
    int64_t n = platform_.read(handle_, area_, block_size_);
    if (n <= 0) {
      at_end_ = true;
      return false;
    }
    end_ = area_ + n;
    return true;
  }

  Platform& platform_;
  int handle_ = -1;
  int64_t block_size_;
  StreamBuffer storage_;
  uint8_t* area_;  // where each block is read, a page into the storage
  const uint8_t* begin_ = nullptr;
  const uint8_t* pos_ = nullptr;
  const uint8_t* end_ = nullptr;
  int64_t area_offset_ = 0;  // the file offset of area_[0]
  bool at_end_ = false;
};

int clamp_to_int(int64_t value) {
  return static_cast<int>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// The values of the set, replaced by every header or trailer read.
struct SetValues {
  int count = 0;
  std::string name;
  int version = 0;
  std::optional<int32_t> date_time;
};

// The fields of a part header, read as "%d %*s %d %*s %*s %s" reads them.
struct HeaderFields {
  bool readable = false;
  int number = 0;
  int count = 0;
  std::string name;
};

HeaderFields read_header(PartScanner& in) {
  HeaderFields header;
  int64_t number = 0;
  int64_t count = 0;
  header.readable = in.read_number(number) && in.skip_word() && in.read_number(count) &&
                    in.skip_word() && in.skip_word() && in.read_word(header.name, NAME_WORD_LIMIT);
  header.number = clamp_to_int(number);
  header.count = clamp_to_int(count);
  return header;
}

// A name word that no output could be made of on this host, however its
// directory parts are dropped.
bool name_too_long(std::string_view name) {
  return name.size() > NAME_WORD_LIMIT || base_name_of(name).size() > host_name_max();
}

// The fields of a part trailer, " %d %*s %d %*s %*s %s %d" and, from
// version 2 on, "%ld %ld". The version, checksum and date and time go into
// the set's values and the record as far as they can be read.
bool read_trailer(PartScanner& in, const HeaderFields& header, SetValues& set, uint32_t& checksum) {
  int64_t number = 0;
  int64_t count = 0;
  std::string name;
  bool fields = in.read_number(number) && in.skip_word() && in.read_number(count) &&
                in.skip_word() && in.skip_word() && in.read_word(name, NAME_WORD_LIMIT);
  if (!fields) return false;
  int64_t version = 0;
  if (in.read_number(version)) {
    set.version = static_cast<int>(std::clamp<int64_t>(version, INT16_MIN, INT16_MAX));
    int64_t value = 0;
    if (version >= 2 && in.read_number(value)) {
      // The checksum and the date and time are 32-bit values; only their
      // bits count.
      checksum = static_cast<uint32_t>(value);
      if (in.read_number(value)) set.date_time = static_cast<int32_t>(static_cast<uint32_t>(value));
    }
  }
  return clamp_to_int(number) == header.number && clamp_to_int(count) == header.count &&
         name == header.name;
}

// One call of combine: its window, its records and its result.
class Combine {
 public:
  Combine(Platform& platform, Screen& screen, const std::vector<PartSource>& files,
          const CombineOptions& options)
      : platform_(platform), screen_(screen), files_(files), options_(options),
        block_size_(std::max<int64_t>(options.block_size, 1)), part_table_(PART_TABLE_SIZE) {}

  Outcome run() {
    window_ = screen_.open_window(17, 9, 57, 11, PROGRESS_FOREGROUND, PROGRESS_BACKGROUND);
    if (screen_.color_display()) {
      screen_.set_foreground(PROGRESS_FOREGROUND);
      screen_.set_background(PROGRESS_BACKGROUND);
    }
    if (!find_parts()) return ended(Status::failed);
    return join_parts();
  }

 private:
  // The result with the closing line: a regular end once the file has been
  // joined with every checksum right, or without checksums to compare.
  Outcome ended(Status status) {
    screen_.close_window(window_);
    const bool regular = status == Status::succeeded || (status == Status::unverified && !checked_);
    result_.status = status;
    result_.then(message_of(regular ? "Regular End of Combine." : "        End of Combine."));
    return std::move(result_);
  }

  // Why combine stops, as the message before the closing line.
  Outcome stop(std::string line1, std::string line2, int width) {
    result_.then(message_of(std::move(line1), std::move(line2), width));
    return ended(Status::failed);
  }
  // The same while searching: false, so that the search ends.
  bool stopped(std::string line1, std::string line2, int width) {
    result_.then(message_of(std::move(line1), std::move(line2), width));
    return false;
  }

  void show_label(const std::string& text) {
    screen_.move_cursor(LABEL_COLUMN, LABEL_ROW);
    screen_.put_text(std::string_view(text).substr(0, LABEL_ROOM));
    screen_.present();
  }

  std::string shown(const std::string& name) const { return visible_name(name); }

  // ---- Finding the parts. False once combine is to stop, its reason in
  // the result.
  bool find_parts() {
    PartScanner scanner(platform_, block_size_);
    for (const PartSource& file : files_) {
      int handle = platform_.open_read(file.path);
      if (handle < 0) return stopped("Can't open ", file.name, 40);
      scanner.start(handle);
      std::optional<bool> outcome = search_file(scanner, file);
      platform_.close(handle);
      if (outcome) return *outcome;
    }
    if (set_.count != 0) {
      return stopped(
          format_text("Found only %d block of %d of %s", {found_, set_.count, shown(set_.name)}),
          "  ", 50);
    }
    return stopped("           No block found!", "  ", 50);
  }

  // Searches one file for parts. Nothing when the file has been searched
  // to its end; true once all parts have been found, false once combine
  // is to stop. The caller closes the file.
  std::optional<bool> search_file(PartScanner& scanner, const PartSource& file) {
    int64_t marker_at = 0;
    while (scanner.find(PART_BEGIN_MARKER, marker_at)) {
      HeaderFields header = read_header(scanner);
      // The body begins behind the CR LF that ends the header line.
      const int64_t data_start = scanner.tell() + 2;
      if (!header.readable) return stopped("Unreadable part header in ", file.name, 40);
      if (name_too_long(header.name)) {
        return stopped(
            format_text("File name too long in part %d of %d", {header.number, header.count}),
            file.name, 50);
      }
      set_.count = header.count;
      set_.name = header.name;
      const std::string name = shown(header.name);
      // Part 0 is never a part split writes; it is refused as a duplicate,
      // as every free slot of a table of found numbers would hold it.
      if (header.number == 0 || (header.number >= 1 && header.number <= PART_TABLE_SIZE &&
                                 part_table_[static_cast<size_t>(header.number - 1)])) {
        return stopped(
            format_text("Duplicate of part %d of %d of %s", {header.number, header.count, name}),
            "  ", 50);
      }
      // Only numbers the table has room for can be recorded, and a count
      // beyond them could never be completed.
      if (header.number < 1 || header.number > PART_TABLE_SIZE || header.count < 1 ||
          header.count > PART_TABLE_SIZE) {
        return stopped(
            format_text("Part %d of %d of %s out of range", {header.number, header.count, name}),
            file.name, 50);
      }

      int64_t data_end = 0;
      uint32_t checksum = 0;
      if (!scanner.find(PART_END_MARKER, data_end) ||
          !read_trailer(scanner, header, set_, checksum)) {
        return stopped(
            format_text("Problems in part %d of %d of %s", {header.number, header.count, name}),
            "  ", 50);
      }

      show_label(format_text("Found block %d of %d of %s", {header.number, header.count, name}));
      // A header line ended by a lone LF puts the body's start one byte
      // late; behind an empty body that is past its end, and the body is
      // taken as empty.
      part_table_[static_cast<size_t>(header.number - 1)] =
          PartRecord{file.path, file.name, data_start,
                     std::max<int64_t>(0, data_end - data_start), checksum};
      ++found_;
      if (found_ >= set_.count) return true;
    }
    return std::nullopt;
  }

  // ---- Joining the parts.

  // The checks made before the output is created; the reason to stop, if
  // any.
  std::optional<Outcome> refuse_join(const std::string& output_name) {
    // Headers that disagree on the count can leave a number without a part
    // although as many parts as the last count were found.
    for (int k = 1; k <= set_.count; ++k) {
      if (!record(k)) {
        return stop(format_text("Missing part %d of %d of %s", {k, set_.count, shown(set_.name)}),
                    "  ", 50);
      }
    }
    // The name comes from outside: only its last component is used, and
    // only when it can name a plain file in the current directory.
    if (!usable_output_name(output_name)) return stop("Can't open ", shown(output_name), 40);
    // The join still has to read every file that holds a part; the output
    // must not take the place of one of them.
    std::set<std::pair<std::string, std::string>> part_files;
    for (int k = 1; k <= set_.count; ++k) part_files.insert({record(k)->path, record(k)->file_name});
    for (const auto& [path, name] : part_files) {
      int handle = platform_.open_read(path);
      if (handle < 0) return stop("Can't open ", name, 40);
      bool same = platform_.same_file(handle, output_name);
      platform_.close(handle);
      if (same) return stop("Output would replace a part file:", shown(output_name), 40);
    }
    return std::nullopt;
  }

  Outcome join_parts() {
    const std::string output_name(base_name_of(set_.name));
    if (std::optional<Outcome> refused = refuse_join(output_name)) return std::move(*refused);

    checked_ = set_.version >= 2;
    if (!checked_) {
      screen_.message_box("WARNING!!! File is split with an old version of ruvo",
                          "  It's not possible to make the checksum control !", 60, 1);
    }
    int output = platform_.create_output(output_name);
    if (output < 0) return stop("Can't open ", shown(output_name), 40);

    StreamBuffer buffer = make_stream_buffer(block_size_);
    bool checksum_error = false;
    for (int k = 1; k <= set_.count; ++k) {
      const PartRecord& part_record = *record(k);
      int part = platform_.open_read(part_record.path);
      if (part < 0) {
        platform_.close(output);
        return stop("Can't open ", part_record.file_name, 40);
      }
      show_label(
          format_text("Join block %d of %d of %s  ", {k, set_.count, shown(set_.name)}));
      uint32_t crc = 0;
      Copy copy = copy_body(part, output, part_record, buffer.get(), crc);
      if (copy != Copy::done) {
        platform_.close(output);
        platform_.close(part);
        if (copy == Copy::write_failed) return stop("Error writing in ", shown(output_name), 40);
        return stop("Error reading ", part_record.file_name, 40);
      }
      platform_.close(part);
      if (checked_ && crc != part_record.checksum) {
        checksum_error = true;
        if (!go_on_after_checksum_error(k, part_record.file_name)) {
          // The answer stops the join; a close that fails too still says
          // that what was written did not reach the disk.
          if (!platform_.close(output)) return stop("Error writing in ", shown(output_name), 40);
          return ended(Status::failed);
        }
      }
    }
    // A date and time that cannot be set leave the file as it is.
    if (checked_ && set_.date_time) platform_.set_date_time(output, dos_from_value(*set_.date_time));
    if (!platform_.close(output)) return stop("Error writing in ", shown(output_name), 40);
    return ended(checksum_error || !checked_ ? Status::unverified : Status::succeeded);
  }

  const std::optional<PartRecord>& record(int k) const {
    return part_table_[static_cast<size_t>(k - 1)];
  }

  enum class Copy { done, read_failed, write_failed };

  // Copies one body to the output, through the checksum when it is to be
  // checked. Every write is checked at once, so that a failure stops the
  // join at the part in which it happened.
  Copy copy_body(int part, int output, const PartRecord& record, uint8_t* buffer, uint32_t& crc) {
    if (platform_.seek(part, record.data_start, SeekFrom::start) != record.data_start) {
      return Copy::read_failed;
    }
    int64_t remaining = record.data_length;
    while (remaining > 0) {
      int64_t n = platform_.read(part, buffer, std::min(remaining, block_size_));
      // The file has become shorter since it was searched, or cannot be
      // read: what is missing would be missing from the output too.
      if (n <= 0) return Copy::read_failed;
      if (checked_) crc = crc32_update(crc, buffer, static_cast<size_t>(n));
      if (platform_.write(output, buffer, n) != n) return Copy::write_failed;
      remaining -= n;
    }
    return Copy::done;
  }

  // Whether to go on after part k's checksum was wrong. Without anyone to
  // ask, the answer is no: nothing unverified is made silently.
  bool go_on_after_checksum_error(int k, const std::string& file_name) {
    if (!options_.ask) return false;
    return options_.ask(format_text("!!! Checksum error in part %d - File: %s", {k, file_name}),
                        "    Continue? (y/n)   ", 55);
  }

  Platform& platform_;
  Screen& screen_;
  const std::vector<PartSource>& files_;
  const CombineOptions& options_;
  int64_t block_size_;
  Window window_;
  // Indexed by part number - 1; a record once its part has been found.
  std::vector<std::optional<PartRecord>> part_table_;
  int found_ = 0;
  SetValues set_;
  bool checked_ = true;
  Outcome result_;
};

}  // namespace

std::vector<PartSource> marked_files(const DirectoryList& list, const std::string& directory) {
  std::vector<PartSource> files;
  for (int i = 0; i < list.file_count(); ++i) {
    const FileEntry& entry = list.entry(i);
    if (entry.selected != 0) files.push_back(PartSource{directory + entry.dos_name, entry.dos_name});
  }
  return files;
}

Outcome combine_parts(Platform& platform, Screen& screen, const std::vector<PartSource>& files,
                      const CombineOptions& options) {
  return Combine(platform, screen, files, options).run();
}

}  // namespace ruvo
