#include "picker/directory.h"

#include <algorithm>
#include <new>

#include "screen/format.h"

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

// Host names are longer than the eight and three columns of the line and may
// hold any byte. A part that does not fit keeps what fits and ends in '~',
// and every byte that is not printable ASCII shows as '?', so the columns of
// the line stay where they belong.
std::string shown_part(std::string_view text, size_t width) {
  std::string out;
  for (size_t i = 0; i < text.size() && i < width; ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    out.push_back(byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '?');
  }
  if (text.size() > width) out.back() = '~';
  return out;
}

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

}  // namespace

std::string format_display_line(std::string_view name, uint8_t attribute, int64_t size,
                                uint16_t dos_date) {
  std::string_view stem;
  std::string_view extension;
  split_name(name, stem, extension);
  int day = dos_date & 0x1F;
  int month = (dos_date >> 5) & 0x0F;
  int year = (80 + (dos_date >> 9)) % 100;
  std::string shown_stem = shown_part(stem, 8);
  std::string shown_extension = shown_part(extension, 3);
  if (attribute == ATTR_DIRECTORY) {
    return format_text("%-8s %-3s <DIR>     %02d/%02d/%02d",
                       {shown_stem, shown_extension, day, month, year});
  }
  return format_text("%-8s %-3s  %8ld %02d/%02d/%02d",
                     {shown_stem, shown_extension, size, day, month, year});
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

int DirectoryList::read_directory(Platform& platform, std::string_view pattern,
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
      entry->dos_name = found.name;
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
  return file_count_;
}

void DirectoryList::sort_entries() {
  // Names in one directory are unique, so the order is total and any sort
  // gives the same result; only the references move.
  std::sort(file_list_.begin(), file_list_.begin() + file_count_,
            [](const std::unique_ptr<FileEntry>& a, const std::unique_ptr<FileEntry>& b) {
              return name_before(a->dos_name, b->dos_name);
            });
}

DriveTable probe_drives(Platform& platform) {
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
