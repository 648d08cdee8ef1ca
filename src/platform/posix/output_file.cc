#include "platform/posix/output_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "platform/posix/signals.h"

namespace ruvo::posix {

namespace {

// How many names are tried before giving up on finding a free temporary
// name.
constexpr int TEMPORARY_NAME_ATTEMPTS = 1000;

// Room kept in a temporary name for its prefix and suffix, so that the
// temporary of a name of NAME_MAX bytes still fits in NAME_MAX.
constexpr size_t TEMPORARY_NAME_ROOM = 40;

// How many of NAME.1, NAME.2, ... are tried before an output is given up as
// having no free name: far more than any directory holds of one name.
constexpr int KEPT_NAME_ATTEMPTS = 100000;

// The name of an open file that linkat() can give it a name from, unnamed
// or not.
std::string proc_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

int link_open_file(int fd, const std::string& path) {
  if (::linkat(AT_FDCWD, proc_path(fd).c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    return 0;
  }
  return errno;
}

// A temporary name beside the output, the attempt-th of this process; the
// leading dot keeps it out of the file picker's list. A name that another
// output of the process has taken is refused by the exclusive create, and
// the next attempt is made.
std::string temporary_path(const OutputFile& output, int attempt) {
  std::string stem =
      output.name.substr(0, std::min(output.name.size(), size_t{NAME_MAX} - TEMPORARY_NAME_ROOM));
  return output.directory + "." + stem + ".ruvo-" + std::to_string(::getpid()) + "-" +
         std::to_string(attempt);
}

// Makes a file under a fresh temporary name with make, which answers 0 or
// an errno (EEXIST when the name is taken), and registers it with the
// signal handler in the same step, so that a signal finds it either absent
// or registered. 0 and the path, or the errno of the failure.
template <typename Make>
int make_temporary(const OutputFile& output, Make make, std::string& made) {
  for (int attempt = 0; attempt < TEMPORARY_NAME_ATTEMPTS; ++attempt) {
    std::string temp = temporary_path(output, attempt);
    SignalsDeferred deferred;
    int err = make(temp);
    if (err == 0) {
      register_temporary_file(temp);
      made = temp;
      return 0;
    }
    if (err != EEXIST) return err;
  }
  return EEXIST;
}

// Removes a named temporary that did not become the output.
void remove_temporary(const std::string& temp) {
  ::unlink(temp.c_str());
  forget_temporary_file(temp);
}

// An unnamed file in the directory; -1 with errno set when the host refuses.
int open_unnamed(const std::string& directory) {
#ifdef O_TMPFILE
  int fd =
      ::open(directory.empty() ? "." : directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  // It is named through /proc in the end; without /proc it never could be.
  if (::access(proc_path(fd).c_str(), F_OK) != 0) {
    ::close(fd);
    errno = EOPNOTSUPP;
    return -1;
  }
  return fd;
#else
  (void)directory;
  errno = EOPNOTSUPP;
  return -1;
#endif
}

// How a host says that it has no unnamed files there: a file system
// without them, a kernel that does not know the flag (EISDIR, as it opens
// a directory for writing), or none at all.
bool unnamed_refused(int err) {
  return err == EOPNOTSUPP || err == EISDIR || err == EINVAL || err == ENOENT;
}

// The k-th name an output may be kept under beside a file of its own name:
// NAME.k, with NAME shortened (never inside a UTF-8 character) when the
// whole would not fit in a name.
std::string kept_name(const std::string& name, int k) {
  std::string suffix(1, '.');
  suffix += std::to_string(k);
  size_t keep = std::min(name.size(), size_t{NAME_MAX} - suffix.size());
  while (keep > 0 && keep < name.size() &&
         (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) {
    --keep;
  }
  return name.substr(0, keep) + suffix;
}

// Moves a named temporary to path unless something is there already
// (EEXIST). Each way below is tried when the file system refuses the one
// before.
int move_without_replacing(const std::string& from, const std::string& to) {
#ifdef RENAME_NOREPLACE
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
#endif
  // link() refuses an existing name too; the temporary's name then goes.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  if (errno != EPERM && errno != EOPNOTSUPP) return errno;
  // A file system with neither: look, then rename. A file that appears
  // between the two is replaced, the one race left, where nothing else
  // closes it.
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// A replaced regular file hands its permission bits on. A failure leaves
// the output with its own, which loses no data.
void keep_permissions(const OutputFile& output) {
  struct stat st {};
  if (::lstat((output.directory + output.name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    ::fchmod(output.fd, st.st_mode & 0777);
  }
}

// An unnamed output takes its own name directly when that is free. Only
// rename() replaces a name in one step, and it moves a name: when a file is
// there, the output gets a temporary name for a moment.
int link_replacing(const OutputFile& output, const std::string& final_path) {
  int err = link_open_file(output.fd, final_path);
  if (err != EEXIST) return err;
  std::string temp;
  err = make_temporary(
      output, [&](const std::string& path) { return link_open_file(output.fd, path); }, temp);
  if (err != 0) return err;
  err = ::rename(temp.c_str(), final_path.c_str()) == 0 ? 0 : errno;
  if (err != 0) ::unlink(temp.c_str());
  forget_temporary_file(temp);
  return err;
}

OutputNaming take_own_name(const OutputFile& output) {
  keep_permissions(output);
  std::string final_path = output.directory + output.name;
  int err = 0;
  if (output.temp_path.empty()) {
    err = link_replacing(output, final_path);
  } else {
    // A symbolic link of the name is replaced, never followed.
    err = ::rename(output.temp_path.c_str(), final_path.c_str()) == 0 ? 0 : errno;
    if (err != 0) ::unlink(output.temp_path.c_str());
    forget_temporary_file(output.temp_path);
  }
  return err == 0 ? OutputNaming{0, output.name} : OutputNaming{err, ""};
}

OutputNaming take_free_name(const OutputFile& output) {
  OutputNaming naming{EEXIST, ""};
  for (int k = 0; k <= KEPT_NAME_ATTEMPTS && naming.err == EEXIST; ++k) {
    std::string candidate = k == 0 ? output.name : kept_name(output.name, k);
    std::string path = output.directory + candidate;
    naming.err = output.temp_path.empty() ? link_open_file(output.fd, path)
                                          : move_without_replacing(output.temp_path, path);
    if (naming.err == 0) naming.name = candidate;
  }
  if (!output.temp_path.empty()) {
    if (naming.err != 0) ::unlink(output.temp_path.c_str());
    forget_temporary_file(output.temp_path);
  }
  return naming;
}

}  // namespace

OutputFile open_output(const std::string& directory, const std::string& name,
                       OutputTemporaries temporaries) {
  OutputFile output{-1, directory, name, ""};
  if (temporaries == OutputTemporaries::unnamed_where_possible) {
    output.fd = open_unnamed(directory);
    if (output.fd >= 0 || !unnamed_refused(errno)) return output;
  }
  // Opened for reading and writing, as DOS creates files.
  int err = make_temporary(
      output,
      [&](const std::string& path) {
        output.fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        return output.fd >= 0 ? 0 : errno;
      },
      output.temp_path);
  if (err != 0) {
    output.fd = -1;
    errno = err;
  }
  return output;
}

OutputNaming name_output(const OutputFile& output, bool replace) {
  return replace ? take_own_name(output) : take_free_name(output);
}

void discard_output(const OutputFile& output) {
  if (!output.temp_path.empty()) remove_temporary(output.temp_path);
}

}  // namespace ruvo::posix
