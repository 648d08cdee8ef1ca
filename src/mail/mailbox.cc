#include "mail/mailbox.h"

#include <algorithm>
#include <cstdint>

namespace ruvo {

namespace {

// A header field's name: printable characters other than the colon, then
// the colon (blanks before it are tolerated, as old mail has them).
bool is_field_line(std::string_view line) {
  size_t colon = line.find(':');
  if (colon == 0 || colon == std::string_view::npos) return false;
  size_t name_end = line.find_last_not_of(" \t", colon - 1);
  if (name_end == std::string_view::npos) return false;
  for (size_t i = 0; i <= name_end; ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c <= ' ' || c > '~') return false;
  }
  return true;
}

// Whether the bytes begin with header lines (fields and their folded
// continuations) ended by an empty line.
bool begins_with_headers(std::string_view text) {
  bool first = true;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) return false;
    std::string_view line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) return !first;
    const bool continued = line[0] == ' ' || line[0] == '\t';
    if (continued ? first : !is_field_line(line)) return false;
    first = false;
    at = end + 1;
  }
  return false;
}

// The names of the plain files in one folder, in order.
std::vector<std::string> files_in(FileSystem& files, const std::string& folder) {
  std::vector<std::string> names;
  FindData found;
  for (int status = files.find_first(folder + "/*.*", 0, found); status == error_none;
       status = files.find_next(found)) {
    if ((found.attribute & (ATTR_DIRECTORY | ATTR_SYSTEM | ATTR_HIDDEN)) == 0) {
      names.push_back(found.name);
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool is_maildir(FileSystem& files, const std::string& path) {
  bool cur = false;
  bool fresh = false;
  FindData found;
  for (int status = files.find_first(path + "/*.*", ATTR_DIRECTORY, found); status == error_none;
       status = files.find_next(found)) {
    if ((found.attribute & ATTR_DIRECTORY) == 0) continue;
    cur = cur || found.name == "cur";
    fresh = fresh || found.name == "new";
  }
  return cur && fresh;
}

}  // namespace

MailboxKind kind_of_beginning(std::string_view beginning) {
  if (beginning.starts_with("From ")) return MailboxKind::mbox;
  return begins_with_headers(beginning) ? MailboxKind::message : MailboxKind::none;
}

std::optional<MailboxKind> mailbox_kind(FileSystem& files, const std::string& path) {
  const int handle = files.open_read(path);
  if (handle < 0) return is_maildir(files, path) ? MailboxKind::maildir : MailboxKind::none;
  std::string beginning(MESSAGE_HEADER_REACH, '\0');
  int64_t filled = 0;
  int64_t got = 0;
  while (filled < static_cast<int64_t>(beginning.size())) {
    got = files.read(handle, reinterpret_cast<uint8_t*>(beginning.data()) + filled,
                     static_cast<int64_t>(beginning.size()) - filled);
    if (got <= 0) break;
    filled += got;
  }
  files.close(handle);
  if (got < 0) return std::nullopt;
  beginning.resize(static_cast<size_t>(filled));
  return kind_of_beginning(beginning);
}

std::vector<std::string> maildir_messages(FileSystem& files, const std::string& folder) {
  std::vector<std::string> paths;
  for (const char* sub : {"cur", "new"}) {
    const std::string dir = folder + "/" + sub;
    for (const std::string& name : files_in(files, dir)) paths.push_back(dir + "/" + name);
  }
  return paths;
}

}  // namespace ruvo
