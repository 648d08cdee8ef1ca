#include "picker/directory.h"

#include <algorithm>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "text/fit.h"
#include "text/format.h"

namespace ruvo {

namespace {

// A first search step failing with one of these means the directory holds
// nothing to list, not that it could not be read: file not found, path not
// found, no more files, and the network errors that say the same.
bool is_not_found(int error) {
  switch (error) {
    case error_file_not_found:
    case error_path_not_found:
    case error_no_more_files:
    case 0x35:
    case 0x3F:
    case 0x40:
    case 0x43:
      return true;
    default:
      return false;
  }
}

// The cells of one part of a name, at most width of them: a part that does
// not fit keeps what fits and ends in '~', and a character without a cell
// shows as '?', so the columns of the line stay where they belong.
std::string shown_part(std::string_view text, size_t width) {
  std::string out;
  size_t at = 0;
  bool cut = false;
  while (at < text.size()) {
    if (out.size() == width) {
      cut = true;
      break;
    }
    char32_t code = 0;
    size_t length = utf8_character(text, at, code);
    uint8_t cell = length == 0 ? 0 : glyph_cell(code);
    out.push_back(cell != 0 ? static_cast<char>(cell) : '?');
    at += length == 0 ? 1 : length;
  }
  if (cut && !out.empty()) out.back() = '~';
  return out;
}

// A character that may stand in a name that fits the line: one the screen
// draws, and not one that hides where a part ends or begins (a blank, a
// no-break space, a dot).
bool fitting_character(char32_t code) {
  return code != ' ' && code != '.' && code != 0xA0 && glyph_cell(code) != 0;
}

// Whether every character of a part is a fitting one, and how many
// characters it holds.
bool fitting_part(std::string_view text, size_t& characters) {
  characters = 0;
  for (size_t at = 0; at < text.size(); ++characters) {
    char32_t code = 0;
    size_t length = utf8_character(text, at, code);
    if (length == 0 || !fitting_character(code)) return false;
    at += length;
  }
  return true;
}

// Whether a name shows whole and as itself in the eight and three columns,
// so that no other name can look the same there: a name part of one to
// eight characters and, after one dot, an extension of one to three. A dot
// at the end would not show, and a second dot would be taken for the first.
bool fits_columns(std::string_view name) {
  if (name == "..") return true;
  size_t dot = name.find('.');
  std::string_view stem = name.substr(0, dot);
  std::string_view extension =
      dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  size_t stem_length = 0;
  size_t extension_length = 0;
  if (!fitting_part(stem, stem_length) || !fitting_part(extension, extension_length)) return false;
  if (stem_length < 1 || stem_length > 8) return false;
  if (dot != std::string_view::npos && (extension_length < 1 || extension_length > 3)) return false;
  return true;
}

// The cells an alias is made from, at most width of them: blanks and dots
// are dropped, and a character without a cell becomes '_', as DOS put '_'
// for what its names could not hold.
std::string alias_part(std::string_view text, size_t width) {
  std::string out;
  size_t at = 0;
  while (at < text.size() && out.size() < width) {
    char32_t code = 0;
    size_t length = utf8_character(text, at, code);
    at += length == 0 ? 1 : length;
    if (length != 0 && (code == ' ' || code == '.' || code == 0xA0)) continue;
    uint8_t cell = length == 0 ? 0 : glyph_cell(code);
    out.push_back(cell != 0 ? static_cast<char>(cell) : '_');
  }
  return out;
}

// Two lines look alike when their name columns hold the same letters, case
// aside: the key of a line's name part and extension.
std::string look_key(std::string_view stem, std::string_view extension) {
  std::string key;
  key.reserve(stem.size() + extension.size() + 1);
  for (std::string_view part : {stem, std::string_view("."), extension}) {
    for (char c : part) key.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return key;
}

// The eight and three name columns at the start of every line.
std::string name_columns(std::string_view stem, std::string_view extension) {
  return format_text("%-8s %-3s", {stem, extension});
}

constexpr size_t ALIAS_STEM = 6;
constexpr size_t NAME_PART_COLUMNS = 8;
constexpr size_t EXTENSION_COLUMNS = 3;

bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The name part is what stands before the first '.', the extension what
// follows it; ".." is all name part.
void split_name(std::string_view name, std::string_view& stem, std::string_view& extension) {
  size_t dot = name == ".." ? std::string_view::npos : name.find('.');
  stem = name.substr(0, dot);
  extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

// A size in the listing's column of eight: in bytes while they fit, else in
// whole units of 1024 bytes (K), of 1024 K (M), and so on, rounded up, so
// that the date after it stays whole.
std::string size_column(int64_t size) {
  constexpr int64_t BYTES_FIT = 99999999;
  constexpr int64_t UNITS_FIT = 9999999;
  if (size <= BYTES_FIT) return format_text("%8ld", {size});
  constexpr std::string_view UNITS = "KMGTPE";
  int64_t shown = size;
  for (char unit : UNITS) {
    shown = shown / 1024 + (shown % 1024 != 0 ? 1 : 0);
    if (shown <= UNITS_FIT) return format_text("%7ld", {shown}) + unit;
  }
  return format_text("%7ld", {shown}) + 'E';
}

}  // namespace

std::string format_display_line(std::string_view name, uint8_t attribute, int64_t size,
                                uint16_t dos_date) {
  std::string_view stem;
  std::string_view extension;
  split_name(name, stem, extension);
  int day = dos_date & 0x1F;
  int month = (dos_date >> 5) & 0x0F;
  int year = (80 + (dos_date >> 9)) % 100;
  std::string shown_stem = shown_part(stem, NAME_PART_COLUMNS);
  std::string shown_extension = shown_part(extension, EXTENSION_COLUMNS);
  if (attribute == ATTR_DIRECTORY) {
    return format_text("%-8s %-3s <DIR>     %02d/%02d/%02d",
                       {shown_stem, shown_extension, day, month, year});
  }
  return format_text("%-8s %-3s  %s %02d/%02d/%02d",
                     {shown_stem, shown_extension, size_column(size), day, month, year});
}

bool name_before(std::string_view a, std::string_view b) {
  // Bytes compare as signed values and the end of a name as a zero, so a
  // name that begins another comes first, and bytes 80h-FFh come before
  // everything at the first place they stand.
  for (size_t i = 0;; ++i) {
    int x = i < a.size() ? static_cast<signed char>(a[i]) : 0;
    int y = i < b.size() ? static_cast<signed char>(b[i]) : 0;
    if (x != y) return x < y;
    if (x == 0) return false;
  }
}

void DirectoryList::clear() {
  for (int i = 0; i < file_count_; ++i) file_list_[static_cast<size_t>(i)].reset();
  file_count_ = 0;
}

int DirectoryList::read_directory(FileSystem& platform, std::string_view pattern,
                                  std::string_view filter) {
  clear();
  FindData found;
  int error = platform.find_first(std::string(pattern), LISTING_ATTRIBUTE_MASK, found);
  if (error != error_none) return is_not_found(error) ? 0 : -1;

  std::string_view wanted = filter.size() > 2 ? filter.substr(2) : std::string_view();
  bool every_file = !wanted.empty() && wanted[0] == '*';
  do {
    if (found.name == ".") continue;
    if (found.attribute != ATTR_DIRECTORY && !every_file) {
      std::string_view stem;
      std::string_view extension;
      split_name(found.name, stem, extension);
      if (!same_letters(extension, wanted)) continue;
    }
    // A directory with more entries than the list holds, or a heap that
    // gives out, ends the listing with what was found so far.
    if (file_count_ == FILE_LIST_CAPACITY) break;
    try {
      auto entry = std::make_unique<FileEntry>();
      entry->name = found.name;
      entry->attribute = found.attribute;
      entry->display_line =
          format_display_line(found.name, found.attribute, found.size, found.stamp.date);
      entry->selected = 0;
      file_list_[static_cast<size_t>(file_count_)] = std::move(entry);
    } catch (const std::bad_alloc&) {
      break;
    }
    ++file_count_;
  } while (platform.find_next(found) == error_none);
  try {
    give_aliases();
  } catch (const std::bad_alloc&) {
    // Without memory for the aliases the lines keep the names cut to their
    // columns; the entries themselves are whole.
  }
  return file_count_;
}

void DirectoryList::give_aliases() {
  std::vector<FileEntry*> sorted;
  sorted.reserve(static_cast<size_t>(file_count_));
  for (int i = 0; i < file_count_; ++i) sorted.push_back(file_list_[static_cast<size_t>(i)].get());
  std::sort(sorted.begin(), sorted.end(),
            [](const FileEntry* a, const FileEntry* b) { return name_before(a->name, b->name); });

  // Every name that fits is shown as itself, and no alias may look like it.
  std::unordered_set<std::string> taken;
  for (const FileEntry* entry : sorted) {
    if (!fits_columns(entry->name)) continue;
    std::string_view stem;
    std::string_view extension;
    split_name(entry->name, stem, extension);
    taken.insert(
        look_key(shown_part(stem, NAME_PART_COLUMNS), shown_part(extension, EXTENSION_COLUMNS)));
  }

  // The next number to try for the aliases that begin alike, so that a
  // directory of many such names is not searched from 1 for each of them.
  std::unordered_map<std::string, int> next_number;
  for (FileEntry* entry : sorted) {
    if (fits_columns(entry->name)) continue;
    // The extension of an alias is what follows the last dot, as in
    // "archive.tar.gz"; a dot that begins the name marks no extension.
    std::string_view name = entry->name;
    name.remove_prefix(std::min(name.find_first_not_of('.'), name.size()));
    size_t dot = name.rfind('.');
    std::string stem = alias_part(name.substr(0, dot), ALIAS_STEM);
    std::string extension = dot == std::string_view::npos
                                ? std::string()
                                : alias_part(name.substr(dot + 1), EXTENSION_COLUMNS);
    int& number = next_number[look_key(stem, extension)];
    std::string alias;
    do {
      std::string tail(1, '~');
      tail += std::to_string(++number);
      // Numbers of more digits take room from the name part, as in DOS.
      alias = stem.substr(0, NAME_PART_COLUMNS - std::min(tail.size(), NAME_PART_COLUMNS)) + tail;
    } while (!taken.insert(look_key(alias, extension)).second);
    entry->display_line.replace(0, NAME_PART_COLUMNS + 1 + EXTENSION_COLUMNS,
                                name_columns(alias, extension));
    entry->alias = true;
  }
}

void DirectoryList::sort_entries() {
  // Names in one directory are unique, so the order is total and any sort
  // gives the same result; only the references move.
  std::sort(file_list_.begin(), file_list_.begin() + file_count_,
            [](const std::unique_ptr<FileEntry>& a, const std::unique_ptr<FileEntry>& b) {
              return name_before(a->name, b->name);
            });
}

DriveTable probe_drives(FileSystem& platform) {
  DriveTable table{};
  int noted = platform.current_drive();
  for (int drive = 0; drive <= 8; ++drive) {
    platform.select_drive(drive);
    if (platform.current_drive() == drive) table[static_cast<size_t>(drive)] = 1;
  }
  platform.select_drive(noted);
  return table;
}

}  // namespace ruvo
