#include "platform/posix/run_files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace ruvo::posix {

namespace {

// Reads n bytes at offset; false when the file holds fewer or the read
// fails.
bool read_at(int fd, char* buffer, size_t n, off_t offset) {
  while (n > 0) {
    ssize_t got = ::pread(fd, buffer, n, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    buffer += got;
    n -= static_cast<size_t>(got);
    offset += got;
  }
  return true;
}

// Whether the two open files, of size bytes each, hold the same bytes. A
// read that fails counts as a difference, which keeps both.
bool same_bytes(int a, int b, off_t size) {
  constexpr size_t BLOCK = 64 * 1024;
  std::vector<char> left(BLOCK);
  std::vector<char> right(BLOCK);
  for (off_t at = 0; at < size;) {
    size_t n = static_cast<size_t>(std::min<off_t>(size - at, BLOCK));
    if (!read_at(a, left.data(), n, at) || !read_at(b, right.data(), n, at)) return false;
    if (std::memcmp(left.data(), right.data(), n) != 0) return false;
    at += static_cast<off_t>(n);
  }
  return true;
}

// Whether the regular file at path holds what the output open on fd holds.
bool same_contents(int fd, const std::string& path, const struct stat& named) {
  struct stat own {};
  if (!S_ISREG(named.st_mode) || ::fstat(fd, &own) != 0 || own.st_size != named.st_size) {
    return false;
  }
  int other = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (other < 0) return false;
  bool same = same_bytes(fd, other, own.st_size);
  ::close(other);
  return same;
}

}  // namespace

// What reading path depends on: the file it leads to and, when the path
// ends in a symbolic link, the link too, since an output replacing the link
// would change what the path reads.
std::vector<RunFiles::Identity> RunFiles::identities_of(const std::string& path) {
  std::vector<Identity> identities;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) identities.emplace_back(st.st_dev, st.st_ino);
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    identities.emplace_back(st.st_dev, st.st_ino);
  }
  return identities;
}

void RunFiles::keep(const std::string& path) {
  for (const Identity& identity : identities_of(path)) ++kept_[identity];
}

void RunFiles::release(const std::string& path) {
  for (const Identity& identity : identities_of(path)) {
    auto it = kept_.find(identity);
    if (it != kept_.end() && --it->second == 0) kept_.erase(it);
  }
}

void RunFiles::wrote(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) == 0) written_.insert({st.st_dev, st.st_ino});
}

RunFiles::Naming RunFiles::naming(int fd, const std::string& path) const {
  // What the name itself stands for: a link is replaced, never followed,
  // so only a file of that very name is in the way.
  struct stat named {};
  if (::lstat(path.c_str(), &named) != 0) return Naming::replace;
  const Identity identity{named.st_dev, named.st_ino};
  if (kept_.count(identity) != 0) return Naming::keep_beside;
  if (written_.count(identity) == 0) return never_replace_ ? Naming::keep_beside : Naming::replace;
  return same_contents(fd, path, named) ? Naming::drop : Naming::keep_beside;
}

}  // namespace ruvo::posix
