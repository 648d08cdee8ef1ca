// The directory list behind the file picker: one program-wide table of the
// entries of a directory, each with its ready-made display line and its
// selection mark, filled from a directory search, sorted, and read again by
// combine after the picker has returned.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace ruvo {

constexpr int FILE_LIST_CAPACITY = 1000;

// The attributes a listing asks the directory search for: read-only,
// directory and archive. Hidden and system entries and the volume label are
// never found.
constexpr uint8_t LISTING_ATTRIBUTE_MASK = 0x31;

// The width of a display line as a rule; a size of nine or more digits
// makes its line longer.
constexpr int DISPLAY_LINE_WIDTH = 31;

struct FileEntry {
  // The name exactly as the directory search gave it, the host's full name;
  // paths are built from it and the sort compares it.
  std::string name;
  // The attribute byte; the entry is a directory only when it is exactly
  // ATTR_DIRECTORY.
  uint8_t attribute = 0;
  // The line as the screen's cells. A name that does not fit the line's
  // eight and three columns shows a short alias there instead (see
  // read_directory), and alias is set.
  std::string display_line;
  // 1 when marked in the picker's combine mode.
  uint8_t selected = 0;
  bool alias = false;

  bool is_directory() const { return attribute == ATTR_DIRECTORY; }
};

// Byte n stands for drive n (0 = A:): 1 when it exists. Only A: to I: are
// probed; the last byte stays 0.
using DriveTable = std::array<uint8_t, 10>;

// The one directory list of the run. Each entry is a record of its own; the
// table holds references to them, so the sort moves references and never
// copies records. The owner keeps it for the whole run: the picker fills
// it, combine reads its marks afterwards.
class DirectoryList {
 public:
  DirectoryList() = default;
  DirectoryList(const DirectoryList&) = delete;
  DirectoryList& operator=(const DirectoryList&) = delete;

  int file_count() const { return file_count_; }
  FileEntry& entry(int index) { return *file_list_[static_cast<size_t>(index)]; }
  const FileEntry& entry(int index) const { return *file_list_[static_cast<size_t>(index)]; }

  // Replaces the list with the entries that the search pattern finds ("*.*"
  // for the current directory of the current drive, or a directory path
  // ending in '/' followed by "*.*"), in the order the search gives them.
  // From the filter's third character on stands an extension, or '*' for
  // every file; directories are never filtered. Returns the number of
  // entries listed: 0 when the search finds nothing or reports the
  // directory as not found, -1 for any other failure of the first search
  // step, which leaves the list empty.
  //
  // Every entry of one listing shows a line of its own. A name fits the
  // line when it is a name part of one to eight characters and, after one
  // dot, an extension of one to three, each character one the screen draws
  // (no blank, no second dot, no control, nothing that is not UTF-8 or that
  // code page 437 lacks); ".." fits too. Any other name shows a short alias
  // made as DOS made them for long names: up to six of its first characters
  // (leading dots, further dots and blanks dropped, characters without a
  // cell as '_'), '~' and a number, and the first three characters after its
  // last dot. The numbers count from 1 in the order sort_entries gives, and
  // skip every alias that would look like another line of the listing,
  // letter case aside. Letter case stays as the host has it.
  int read_directory(FileSystem& platform, std::string_view pattern, std::string_view filter);

  // Puts the entries in ascending order of their names, compared byte by
  // byte as signed values.
  void sort_entries();

  // Drops every entry.
  void clear();

 private:
  // Puts the aliases of the names that do not fit into their lines.
  void give_aliases();

  std::array<std::unique_ptr<FileEntry>, FILE_LIST_CAPACITY> file_list_{};
  int file_count_ = 0;
};

// The picker's line for one entry: name part, extension, "<DIR>" or the size,
// and the date as day/month/year, in 31 columns as a rule. dos_date is the
// packed DOS date word. The name is UTF-8 and becomes cells; a part too long
// for its columns keeps what fits and ends in '~', and a character without a
// cell shows as '?', so that the columns stay where they belong whatever it
// is given.
std::string format_display_line(std::string_view name, uint8_t attribute, int64_t size,
                                uint16_t dos_date);

// True when name a sorts before name b.
bool name_before(std::string_view a, std::string_view b);

// Which drives exist, found by selecting each in turn; no disk is touched.
// The current drive is left as it was.
DriveTable probe_drives(FileSystem& platform);

}  // namespace ruvo
