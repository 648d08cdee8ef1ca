#include "mail/mailbox.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string_view>
#include <utility>

#include "codec/kernels.h"
#include "platform/file_stream.h"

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

// Whether name a comes before b when runs of digits are compared as
// numbers: a message's name begins with its delivery time, and what makes
// it unique (microseconds, a count) need not be padded, so "M999" comes
// before "M1000".
bool delivered_before(const std::string& a, const std::string& b) {
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const bool digit_a = std::isdigit(static_cast<unsigned char>(a[i])) != 0;
    const bool digit_b = std::isdigit(static_cast<unsigned char>(b[j])) != 0;
    if (!digit_a || !digit_b) {
      if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
      ++i;
      ++j;
      continue;
    }
    size_t end_a = i;
    size_t end_b = j;
    while (end_a < a.size() && std::isdigit(static_cast<unsigned char>(a[end_a]))) ++end_a;
    while (end_b < b.size() && std::isdigit(static_cast<unsigned char>(b[end_b]))) ++end_b;
    // Leading zeros aside, the longer run is the larger number.
    size_t from_a = i;
    size_t from_b = j;
    while (from_a + 1 < end_a && a[from_a] == '0') ++from_a;
    while (from_b + 1 < end_b && b[from_b] == '0') ++from_b;
    if (end_a - from_a != end_b - from_b) return end_a - from_a < end_b - from_b;
    const int order = a.compare(from_a, end_a - from_a, b, from_b, end_b - from_b);
    if (order != 0) return order < 0;
    i = end_a;
    j = end_b;
  }
  if (a.size() - i != b.size() - j) return a.size() - i < b.size() - j;
  return a < b;
}

// The names of the plain files in one folder.
std::vector<std::string> files_in(FileSystem& files, const std::string& folder) {
  std::vector<std::string> names;
  FindData found;
  for (int status = files.find_first(folder + "/*.*", 0, found); status == error_none;
       status = files.find_next(found)) {
    if ((found.attribute & (ATTR_DIRECTORY | ATTR_SYSTEM | ATTR_HIDDEN)) == 0) {
      names.push_back(found.name);
    }
  }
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

// The header lines of one message, as they come a block at a time.
class HeaderSection {
 public:
  // Takes bytes up to the end of the headers (the empty line after them);
  // their count. done() tells whether the end was among them.
  size_t take(const uint8_t* data, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      const auto c = static_cast<char>(data[i]);
      text_ += c;
      const size_t k = text_.size();
      if (c == '\n' && (text_.ends_with("\n\n") || text_.ends_with("\n\r\n") || k == 1 ||
                        (k == 2 && text_[0] == '\r'))) {
        done_ = true;
        return i + 1;
      }
    }
    return n;
  }
  bool done() const { return done_; }
  const std::string& text() const { return text_; }
  void clear() {
    text_.clear();
    done_ = false;
  }

 private:
  std::string text_;
  bool done_ = false;
};

// Headers longer than this are not given to the parser.
constexpr size_t HEADER_SECTION_LIMIT = 256 * 1024;
constexpr std::string_view MESSAGE_START = "\nFrom ";

}  // namespace

bool headers_need_reading(std::string_view headers) {
  std::string lower(headers);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (std::string_view word : {"multipart", "message/", "quoted-printable", "base64", "flowed"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

std::optional<bool> bodies_stand(FileSystem& files, const std::string& path, MailboxKind kind) {
  const int handle = files.open_read(path);
  if (handle < 0) return false;
  FileReader reader(files, handle);
  HeaderSection headers;
  // The file begins with the first message's headers (an mbox's with its
  // "From " line).
  bool in_headers = true;
  // The last bytes of a block that ended inside a body, where a message
  // start cut by the block's end begins.
  std::string carry;
  bool needed = false;
  while (!needed) {
    // data() refills the reader when it is empty.
    const char* data = reinterpret_cast<const char*>(reader.data());
    const auto n = static_cast<size_t>(reader.available());
    if (n == 0) break;
    const std::string_view block(data, n);
    size_t at = 0;
    while (at < n && !needed) {
      if (in_headers) {
        at += headers.take(reinterpret_cast<const uint8_t*>(block.data()) + at, n - at);
        if (headers.text().size() > HEADER_SECTION_LIMIT) {
          // The parser would hold such headers many times over: the file
          // is searched as it stands, and its texts are found as they are.
          files.close(handle);
          return true;
        }
        if (headers.done()) {
          needed = headers_need_reading(headers.text());
          headers.clear();
          in_headers = false;
          if (kind == MailboxKind::message) {
            files.close(handle);
            return !needed;
          }
        }
        continue;
      }
      if (!carry.empty()) {
        const size_t kept = carry.size();
        const std::string seam = carry + std::string(block.substr(at, MESSAGE_START.size()));
        carry.clear();
        const size_t start = seam.find(MESSAGE_START);
        if (start != std::string::npos && start < kept) {
          // The message begins at the 'F', in the carry or in the block.
          const size_t from = start + 1;
          if (from < kept) {
            headers.take(reinterpret_cast<const uint8_t*>(seam.data()) + from, kept - from);
          } else {
            at += from - kept;
          }
          in_headers = true;
          continue;
        }
      }
      const auto* bytes = reinterpret_cast<const uint8_t*>(data);
      const uint8_t* hit = kernels().find_bytes(
          bytes + at, bytes + n, reinterpret_cast<const uint8_t*>(MESSAGE_START.data()),
          MESSAGE_START.size());
      const size_t found =
          hit == nullptr ? std::string_view::npos : static_cast<size_t>(hit - bytes);
      if (found == std::string_view::npos) {
        const size_t tail = std::min(n - at, MESSAGE_START.size() - 1);
        carry.assign(block.substr(n - tail));
        at = n;
      } else {
        at = found + 1;
        in_headers = true;
      }
    }
    reader.consume(static_cast<int64_t>(n));
  }
  const bool failed = reader.failed();
  files.close(handle);
  if (failed) return std::nullopt;
  if (!needed && in_headers) needed = headers_need_reading(headers.text());
  return !needed;
}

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
  // In the order of delivery, read ones (moved to cur) and new ones alike.
  std::vector<std::pair<std::string, const char*>> messages;
  for (const char* sub : {"cur", "new"}) {
    for (std::string& name : files_in(files, folder + "/" + sub)) {
      messages.emplace_back(std::move(name), sub);
    }
  }
  std::sort(messages.begin(), messages.end(), [](const auto& a, const auto& b) {
    return delivered_before(a.first, b.first) ||
           (a.first == b.first && std::string_view(a.second) < b.second);
  });
  std::vector<std::string> paths;
  for (const auto& [name, sub] : messages) paths.push_back(folder + "/" + sub + "/" + name);
  return paths;
}

}  // namespace ruvo
