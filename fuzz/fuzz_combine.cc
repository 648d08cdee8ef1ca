// Combine on the in-memory platform: the part scanner and the reading of
// part headers and trailers, through whole runs of combine_parts.
//
// - The input, cut at every "~~FILE~~" into up to three marked files, is
//   searched for parts with small reads and with large ones. Both must give
//   the same result, messages and files; neither may write outside the
//   current directory, change a marked file, leave a file open or leave the
//   screen changed.
// - The input, as a file of its own, is split in the mode and block size
//   its first byte chooses, and the parts are combined again: the bytes must
//   come back whole; and with recovery parts, after one data part was lost,
//   cut short or had a line deleted, also when the recovery parts of another
//   split of the same name, count and date (the file changed in one byte)
//   arrive before them.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fake_platform.h"
#include "fuzz_checks.h"
#include "interactive/screen_reporter.h"
#include "parts/combine.h"
#include "parts/split.h"
#include "picker/directory.h"
#include "picker/marked_files.h"
#include "platform/keys.h"
#include "recovery/recovery_writer.h"

namespace ruvo::fuzz {
namespace {

using test::FakePlatform;

constexpr std::string_view FILE_SEPARATOR = "~~FILE~~";

struct CombineResult {
  int result = 0;
  FileTree files;
  std::vector<std::pair<std::string, std::string>> echoed;
};

void prepare(FakePlatform& platform) {
  platform.add_directory("C:/OUT");
  platform.drive(DRIVE_C).current_directory = "OUT";
  platform.add_file("C:/SECRET.TXT", "secret");
}

// Marks every file the listing of directory finds.
void mark_all(FakePlatform& platform, DirectoryList& list, const std::string& directory) {
  list.read_directory(platform, directory + "*.*", "*.*");
  list.sort_entries();
  for (int i = 0; i < list.file_count(); ++i) {
    FileEntry& entry = list.entry(i);
    entry.selected = entry.is_directory() ? 0 : 1;
  }
}

CombineResult combine(const std::vector<std::string>& pieces, const std::string& directory,
                      uint16_t answer, int64_t block) {
  FakePlatform platform;
  prepare(platform);
  platform.fallback_key = answer;
  static const char* const names[3] = {"A.TXT", "B.TXT", "C.TXT"};
  for (size_t i = 0; i < pieces.size(); ++i) platform.add_file(directory + names[i], pieces[i]);
  Screen screen(platform);
  ScreenReporter reporter(screen);
  DirectoryList list;
  mark_all(platform, list, directory);
  const FileTree before = snapshot(platform);
  const TextBuffer cells = platform.cells();

  Outcome outcome = combine_parts(platform, reporter, marked_files(list, directory),
                                  CombineOptions{.block_size = block});
  for (size_t i = 0; i + 1 < outcome.messages.size(); ++i) {
    platform.echoed.emplace_back(outcome.messages[i].line1, outcome.messages[i].line2);
  }
  const int regular = outcome.last().line1 == "Regular End of Combine." ? 1 : -1;
  CombineResult result{regular, {}, platform.echoed};

  require(result.result == 1 || result.result == -1, "combine returned neither 1 nor -1");
  require(platform.open_handles() == 0, "a file was left open");
  require(platform.cells() == cells, "the screen is not as it was");
  result.files = snapshot(platform);
  require_only_current_directory_written(before, result.files, "C:/OUT");
  if (directory != "C:/OUT/") {
    for (const auto& [path, data] : before) {
      require(result.files.at(path) == data, "a marked file changed: " + path);
    }
  }
  for (const auto& [line1, line2] : result.echoed) {
    require_printable(line1, "a message");
    require_printable(line2, "a message");
  }
  // Before a regular end only the old-version warning, or what was
  // rebuilt from recovery parts, is reported for the set joined; the sets
  // before it have ended with lines of their own (the closing line, and
  // where an output was kept).
  size_t own = result.echoed.size();
  while (own > 0 && !result.echoed[own - 1].first.ends_with("End of Combine.")) --own;
  if (own > 0 && own < result.echoed.size() &&
      result.echoed[own].first.starts_with("Kept the existing ")) {
    ++own;
  }
  if (result.result == 1 && own < result.echoed.size()) {
    const auto& [line1, line2] = result.echoed.back();
    // A part never ended is reported by the search, before any set is
    // joined: its set may still end regularly through another copy. So is
    // a header the search passes over, which no set is made of.
    const bool passed_over = line1.ends_with(" out of range") ||
                             line1.starts_with("File name too long in part ") ||
                             line1.starts_with("Duplicate of part 0 of ");
    require(line1 == "WARNING!!! File is split with an old version of ruvo" ||
                line2.ends_with(" from recovery data") || line1.starts_with("Problems in part ") ||
                passed_over,
            "a regular end after a report: " + line1 + line2);
  }
  return result;
}

// Changes a part file as a mail system may: 0 loses it (false), 1 cuts it
// short in its body, 2 deletes a line (up to an LF) from its body. A change
// that would leave the end marker's letters in the body loses it too.
bool damage_part(FakePlatform& platform, const std::string& path, int how) {
  std::string part = platform.file_text(path);
  const size_t body = part.find('\n') + 1;
  const size_t end = part.rfind(PART_END_MARKER);
  if (how == 0 || body >= end) return false;
  if (how == 1) {
    part.erase(body + (end - body) / 2);
  } else {
    const size_t line = part.find('\n', body + (end - body) / 3);
    if (line >= end) return false;
    part.erase(line, std::min(part.find('\n', line + 1), end) - line);
  }
  if (part.find(PART_END_MARKER.substr(0, 5), body) < part.rfind(PART_END_MARKER)) return false;
  platform.add_file(path, part);
  return true;
}

// Recovery parts of another split of the same name, count and date: the
// file changed in one byte, split again in C:/OTHER. None when the change
// touches the part to be damaged (the two descriptions would then agree
// with as many parts, and neither is used) or moves a part boundary.
std::vector<PartSource> foreign_recovery(FakePlatform& platform, Reporter& reporter,
                                         std::vector<uint8_t> bytes, size_t at, int damaged,
                                         const SplitOptions& options, int recovery) {
  bytes[at] ^= 0x20;
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (text.find(PART_END_MARKER.substr(0, PART_END_MARKER.size() - 1)) != std::string_view::npos) {
    return {};
  }
  platform.add_directory("C:/OTHER");
  platform.add_file("C:/OTHER/IN/DATA.BIN", bytes);
  platform.drive(DRIVE_C).current_directory = "OTHER";
  int input = platform.open_read("C:/OTHER/IN/DATA.BIN");
  Outcome split = split_driver(platform, reporter, input, derive_names("C:/OTHER/IN/DATA.BIN"),
                               static_cast<int64_t>(bytes.size()), options);
  const bool written =
      split.succeeded() && write_recovery_parts(platform, reporter, "C:/OTHER/IN/DATA.BIN",
                                                "DATA.BIN", RecoveryAmount{recovery, 0})
                               .succeeded();
  platform.drive(DRIVE_C).current_directory = "OUT";
  require(written && platform.open_handles() == 0, "the other split was not written");
  const int count =
      static_cast<int>(part_count(static_cast<int64_t>(bytes.size()), options.block_size));
  int differ = 0;
  for (int k = 1; k <= count; ++k) {
    const std::string name = part_file_name("DATA.BIN", k);
    const std::string own = platform.file_text("C:/OUT/" + name);
    const std::string theirs = platform.file_text("C:/OTHER/" + name);
    if (own == theirs) continue;
    if (k == damaged) return {};
    ++differ;
  }
  // More than one part changed: a part boundary moved.
  if (differ != 1) return {};
  std::vector<PartSource> parts;
  for (int index = 1; index <= recovery; ++index) {
    const std::string name = "DATA.R0" + std::to_string(index);
    parts.push_back(PartSource{"C:/OTHER/" + name, name});
  }
  return parts;
}

void split_and_combine(const uint8_t* data, size_t size) {
  if (size < 2) return;
  // The format cannot carry a body that holds the end marker, or ends in
  // all of it but its last "_": the marker is found where it first stands.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (text.find(PART_END_MARKER.substr(0, PART_END_MARKER.size() - 1)) != std::string_view::npos) {
    return;
  }
  const std::vector<uint8_t> bytes(data, data + size);
  const bool byte_mode = (data[0] & 1) != 0;
  // From two parts up to the most a split may write.
  const auto parts = static_cast<int64_t>(2 + (data[0] >> 1) % 40);
  const auto block_size = static_cast<int32_t>((static_cast<int64_t>(size) + parts - 1) / parts);
  if (block_size > static_cast<int64_t>(size) / 2) return;

  FakePlatform platform;
  prepare(platform);
  platform.add_file("C:/IN/DATA.BIN", bytes);
  Screen screen(platform);
  ScreenReporter reporter(screen);
  int input = platform.open_read("C:/IN/DATA.BIN");
  Outcome split = split_driver(platform, reporter, input, derive_names("C:/IN/DATA.BIN"),
                               static_cast<int64_t>(size), SplitOptions{byte_mode, block_size});
  require(split.batch_text() == "Regular End of Split\n", "split did not end regularly");
  require(platform.open_handles() == 0, "split left a file open");

  DirectoryList list;
  mark_all(platform, list, "C:/OUT/");
  require(combine_parts(platform, reporter, marked_files(list, "C:/OUT/")).succeeded(),
          "the parts did not combine");
  require(platform.file_data("C:/OUT/DATA.BIN") == bytes, "the bytes did not come back");

  // With recovery parts beside them, any one data part may be lost, cut
  // short or lose a line on the way: combine rebuilds it and the bytes
  // come back all the same.
  const int recovery = 1 + data[size - 1] % 3;
  require(write_recovery_parts(platform, reporter, "C:/IN/DATA.BIN", "DATA.BIN",
                               RecoveryAmount{recovery, 0})
              .succeeded(),
          "the recovery parts were not written");
  const int count = static_cast<int>(part_count(static_cast<int64_t>(size), block_size));
  const int lost_number = 1 + data[size / 2] % count;
  const std::string lost = part_file_name("DATA.BIN", lost_number);
  // Sometimes the recovery parts of another split come first: combine sets
  // them aside and repairs from this split's own.
  std::vector<PartSource> arrived;
  if (count >= 3 && data[size / 4] % 2 == 1) {
    arrived = foreign_recovery(platform, reporter, bytes, (size / 4 + 1) % size, lost_number,
                               SplitOptions{byte_mode, block_size}, recovery);
  }
  mark_all(platform, list, "C:/OUT/");
  const bool kept = damage_part(platform, "C:/OUT/" + lost, data[size / 3] % 3);
  for (const PartSource& file : marked_files(list, "C:/OUT/")) {
    if ((kept || file.name != lost) && file.name != "DATA.BIN") arrived.push_back(file);
  }
  platform.add_directory("C:/JOIN");
  platform.drive(DRIVE_C).current_directory = "JOIN";
  // A part cut short is searched again from its header line on, so that
  // markers the data itself holds may make sets of their own, which then
  // cannot be joined: the data's own set is rebuilt all the same.
  const bool markers_inside = text.find("_begin_of_") != std::string_view::npos;
  require(combine_parts(platform, reporter, arrived).succeeded() || markers_inside,
          "the parts were not rebuilt");
  require(platform.file_data("C:/JOIN/DATA.BIN") == bytes, "the rebuilt bytes did not come back");
  require(platform.open_handles() == 0 && platform.scratches_left() == 0,
          "a file was left open or a scratch file behind");
}

}  // namespace
}  // namespace ruvo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ruvo::fuzz;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> pieces;
  size_t from = 0;
  while (pieces.size() < 2) {
    size_t cut = text.find(FILE_SEPARATOR, from);
    if (cut == std::string_view::npos) break;
    pieces.emplace_back(text.substr(from, cut - from));
    from = cut + FILE_SEPARATOR.size();
  }
  pieces.emplace_back(text.substr(from));

  // The marked files sometimes lie in the current directory, where the
  // output could take the place of one of them.
  const std::string directory = size % 4 == 0 ? "C:/OUT/" : "C:/IN/";
  const uint16_t answer =
      ruvo::keys::key_for_character(static_cast<uint8_t>(size % 2 == 0 ? 'y' : 'n'));
  const int64_t small_block = 1 + static_cast<int64_t>(size % 17);
  CombineResult plain = combine(pieces, directory, answer, small_block);
  CombineResult fast = combine(pieces, directory, answer, 4096);
  require(plain.result == fast.result, "the result depends on the size of the reads");
  require(plain.echoed == fast.echoed, "the messages depend on the size of the reads");
  require(plain.files == fast.files, "the output depends on the size of the reads");

  split_and_combine(data, size);
  return 0;
}
