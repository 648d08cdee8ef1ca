#include "platform/posix/host_platform.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/dos_time.h"
#include "platform/mapped_read.h"
#include "platform/posix/input_mapping.h"
#include "platform/posix/output_file.h"
#include "platform/posix/run_files.h"
#include "platform/posix/scratch_fill.h"
#include "platform/posix/signals.h"
#include "platform/posix/write_behind.h"

namespace ruvo::posix {

namespace {

// The status the BIOS disk service gives for a drive that does not answer;
// the host has no diskettes, so every sector call gets it.
constexpr int BIOS_NO_SUCH_DRIVE = 0x80;
// How many names an unnamed file made by name may try before it gives up.
constexpr int FALLBACK_NAME_ATTEMPTS = 100;

// The host drive C: is the whole file tree; a drive number of 0 means the
// current drive, which is always C:. The other calls number C: as 3.
bool is_drive_c(int one_based_drive) { return one_based_drive == 0 || one_based_drive == 3; }

// A name an output may have: one file of the current directory.
bool is_bare_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.size() <= NAME_MAX &&
         name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

std::string working_directory() {
  std::string buffer(PATH_MAX, '\0');
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      buffer.resize(std::char_traits<char>::length(buffer.c_str()));
      return buffer;
    }
    if (errno != ERANGE) return "";
    buffer.resize(buffer.size() * 2);
  }
}

// What the paths of files in the current directory begin with: the
// directory itself whenever it can be named with room for any file name, so
// that the paths stay right should the program change directory while an
// output is open; nothing (relative paths) otherwise.
std::string current_directory_prefix() {
  std::string dir = working_directory();
  if (dir.empty() || dir.size() + NAME_MAX + 2 > PATH_MAX) return "";
  return dir == "/" ? dir : dir + "/";
}

// Only the directory part of a search pattern counts: the callers always
// search for "*.*", every name.
std::string searched_directory(const std::string& pattern) {
  std::string path = pattern;
  std::replace(path.begin(), path.end(), '\\', '/');
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

// The root is the directory that is its own parent.
bool is_root(int dfd) {
  struct stat self {};
  struct stat parent {};
  return ::fstat(dfd, &self) == 0 && ::fstatat(dfd, "..", &parent, 0) == 0 &&
         self.st_dev == parent.st_dev && self.st_ino == parent.st_ino;
}

// The DOS attribute a host file stands for.
uint8_t attribute_of(int dfd, const std::string& name, const struct stat& st) {
  uint8_t attribute = ATTR_SYSTEM;
  if (S_ISDIR(st.st_mode)) {
    attribute = ATTR_DIRECTORY;
  } else if (S_ISREG(st.st_mode)) {
    attribute = ATTR_ARCHIVE;
    if (::faccessat(dfd, name.c_str(), W_OK, 0) != 0) attribute |= ATTR_READ_ONLY;
  }
  if (name[0] == '.' && name != "..") attribute |= ATTR_HIDDEN;
  return attribute;
}

// Adds the entries of the open directory that a DOS search with this mask
// finds; 0, or the errno of a failed read.
int list_entries(DIR* d, uint8_t attribute_mask, std::vector<FindData>& results) {
  int dfd = ::dirfd(d);
  // DOS has no ".." in a root.
  bool root = is_root(dfd);
  for (;;) {
    errno = 0;
    dirent* entry = ::readdir(d);
    if (entry == nullptr) return errno;
    std::string name = entry->d_name;
    if (name == ".." && root) continue;
    struct stat st {};
    // Links are followed; one that leads nowhere is not listed.
    if (::fstatat(dfd, entry->d_name, &st, 0) != 0) continue;
    uint8_t attribute = attribute_of(dfd, name, st);
    // DOS always finds ordinary files, and files with the hidden, system or
    // directory bits only when the mask asks for them.
    uint8_t special = attribute & (ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY | ATTR_VOLUME);
    if ((special & ~attribute_mask) != 0) continue;
    results.push_back(
        FindData{attribute, dos_from_time(st.st_mtime), static_cast<int64_t>(st.st_size), name});
  }
}

class HostPlatform final : public Platform {
 public:
  HostPlatform(std::unique_ptr<Display> display, OutputTemporaries temporaries)
      : display_(std::move(display)), temporaries_(temporaries) {
    for (size_t i = 0; i < buffer_.size(); i += 2) {
      buffer_[i] = ' ';
      buffer_[i + 1] = 0x07;
    }
  }

  ~HostPlatform() override {
    for (int fd : spooled_) ::close(fd);
    // An output never closed was never finished: it must not take its
    // real name, and its temporary is of no use to anyone.
    for (auto& [fd, file] : files_) {
      file.behind.reset();
      if (file.output) ruvo::posix::discard_output(file.where);
      ::close(fd);
    }
    display_->end();
  }

  // ---- Where outputs are made.

  OutputDirectoryCheck set_output_directory(const std::string& path) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      return errno == ENOENT || errno == ENOTDIR ? OutputDirectoryCheck::missing
                                                 : OutputDirectoryCheck::not_writable;
    }
    if (!S_ISDIR(st.st_mode)) return OutputDirectoryCheck::not_a_directory;
    // Outputs are made by a name in the directory, so it must be searched
    // as well as written; a read-only mount refuses the write.
    if (::access(path.c_str(), W_OK | X_OK) != 0) return OutputDirectoryCheck::not_writable;
    // Known by its full path, the directory stays the same should the
    // program change its own.
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) return OutputDirectoryCheck::missing;
    output_directory_ = real;
    ::free(real);
    if (output_directory_ != "/") output_directory_ += '/';
    return OutputDirectoryCheck::usable;
  }

  std::string output_path(const std::string& name) override { return in_output_directory(name); }
  void set_never_replace() override { run_files_.never_replace(); }

  // ---- Files.

  int open_standard_output() override {
    int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) return -1;
    files_[fd] = OpenFile{};
    files_[fd].standard_output = true;
    return fd;
  }

  int open_standard_input() override {
    // A copy of descriptor 0, read and closed like any other input.
    int fd = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) return -1;
    files_[fd] = OpenFile{};
    return fd;
  }

  // An unnamed file in the output directory: nothing is left behind,
  // whatever ends the program. Where the file system has none, a named one
  // is made and removed at once, open all the same.
  int unnamed_file(const char* fallback_prefix) const {
    int fd = -1;
#ifdef O_TMPFILE
    fd = ::open(output_directory_.empty() ? "." : output_directory_.c_str(),
                O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
    // A name another file of the process holds for the moment is refused
    // by the exclusive create, and the next is tried.
    for (int attempt = 0; fd < 0 && attempt < FALLBACK_NAME_ATTEMPTS; ++attempt) {
      const std::string name =
          in_output_directory(std::string(fallback_prefix) + std::to_string(::getpid()) + "-" +
                              std::to_string(attempt));
      fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd >= 0) ::unlink(name.c_str());
      if (fd < 0 && errno != EEXIST) return -1;
    }
    return fd;
  }

  Scratch create_scratch() override {
    int fd = unnamed_file(".ruvo-scratch-");
    if (fd < 0) return {};
    files_[fd] = OpenFile{};
    // Opened again by this name, the file reads from its start.
    return Scratch{fd, "/proc/self/fd/" + std::to_string(fd)};
  }

  std::unique_ptr<ScratchFill> fill_scratch(int handle) override {
    OpenFile* file = find(handle);
    struct stat st {};
    if (file == nullptr || file->output || ::fstat(handle, &st) != 0) return nullptr;
    auto state = std::make_shared<FillState>();
    {
      std::lock_guard<std::mutex> lock(fills_mutex_);
      fills_[{st.st_dev, st.st_ino}] = state;
    }
    file->filled = {st.st_dev, st.st_ino};
    return std::make_unique<ScratchFiller>(handle, std::move(state));
  }

  std::string spool_standard_input() override {
    int fd = unnamed_file(".ruvo-input-");
    if (fd < 0) return "";
    uint8_t block[64 * 1024];
    for (;;) {
      ssize_t n = ::read(STDIN_FILENO, block, sizeof block);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || write_all(fd, block, static_cast<size_t>(n)) != 0) {
        if (n == 0) break;
        ::close(fd);
        return "";
      }
    }
    spooled_.push_back(fd);
    // Opened again by this name, the file reads from its start.
    return "/proc/self/fd/" + std::to_string(fd);
  }

  int open_read(const std::string& path) override {
    // Only regular files are read: the callers take the length of the input
    // from a seek to its end, which a pipe or a device cannot give, and
    // opening a FIFO would wait for a writer.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return fail_handle(errno);
    if (!S_ISREG(st.st_mode)) return -1;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return fail_handle(errno);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return -1;
    }
    OpenFile& file = files_[fd] = OpenFile{};
    // A scratch file being filled is read as it is published.
    std::lock_guard<std::mutex> lock(fills_mutex_);
    auto fill = fills_.find({st.st_dev, st.st_ino});
    if (fill != fills_.end()) {
      file.fill = fill->second;
      fill_readers_[fd] = fill->second;
      fill_reader_count_.fetch_add(1);
    }
    return fd;
  }

  int create_output(const std::string& name) override {
    if (!is_bare_name(name)) return -1;
    // An output cannot take the place of a directory; refusing now saves
    // writing the whole output first. A symbolic link, whatever it points
    // to, is never followed: it is replaced, or kept with the output beside
    // it.
    struct stat st {};
    if (::lstat(in_output_directory(name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return -1;
    OutputFile output =
        open_output(output_directory_.empty() ? current_directory_prefix() : output_directory_,
                    name, temporaries_);
    if (output.fd < 0) return fail_handle(errno);
    OpenFile& file = files_[output.fd];
    file.output = true;
    file.behind = std::make_unique<WriteBehind>(output.fd);
    file.where = std::move(output);
    return file.where.fd;
  }

  int64_t read(int handle, uint8_t* buffer, int64_t n) override {
    OpenFile* file = find(handle);
    if (file == nullptr || n < 0) return -1;
    drain(*file);
    if (file->fill) {
      const off_t position = ::lseek(handle, 0, SEEK_CUR);
      if (position < 0) return fail_handle(errno);
      // What a fill that failed did not publish could not be read.
      n = file->fill->wait_for(position, n);
      if (n < 0) return fail_handle(file->fill->error());
      if (n == 0) return 0;
    }
    size_t want = static_cast<size_t>(std::min<int64_t>(n, SSIZE_MAX));
    for (;;) {
      ssize_t got = ::read(handle, buffer, want);
      if (got >= 0) return got;
      if (errno != EINTR) return fail_handle(errno);
    }
  }

  // Regular files are mapped, pipes and terminals are not; the file's
  // position and size are asked for at every view, so that reads, seeks
  // and a file that grows or shrinks meanwhile are seen as read() sees them.
  int64_t read_view(int handle, int64_t n, const uint8_t*& data) override {
    OpenFile* file = find(handle);
    if (file == nullptr || n < 0) return -1;
    // A file still being filled is read, not mapped: its size is not yet
    // what its readers may see of it.
    if (file->output || file->unviewable || file->fill) return NO_VIEW;
    struct stat st {};
    const off_t position = ::lseek(handle, 0, SEEK_CUR);
    // The kernel's own files are regular files whose size is 0 or a page,
    // whatever they hold: a file of size 0 is read until it has a mapping.
    if (position < 0 || ::fstat(handle, &st) != 0 || !S_ISREG(st.st_mode) ||
        (st.st_size == 0 && !file->mapping)) {
      file->unviewable = true;
      return NO_VIEW;
    }
    if (!file->mapping) file->mapping = std::make_unique<InputMapping>(handle);
    const int64_t got = file->mapping->view(position, n, st.st_size, data);
    if (got == NO_VIEW) {
      file->unviewable = true;
      return NO_VIEW;
    }
    // A page that could not be read in is a failed read.
    if (got < 0) return fail_handle(EIO);
    if (got > 0 && ::lseek(handle, position + got, SEEK_SET) < 0) return fail_handle(errno);
    return got;
  }

  // Any thread: the handle is the descriptor, and nothing of the
  // platform's own is looked at. Pipes and terminals have no offsets.
  int64_t read_at(int handle, int64_t offset, uint8_t* buffer, int64_t n) override {
    if (handle < 0 || offset < 0 || n < 0) return -1;
    if (std::shared_ptr<FillState> fill = fill_read_by(handle)) {
      n = fill->wait_for(offset, n);
      if (n <= 0) return n;
    }
    size_t want = static_cast<size_t>(std::min<int64_t>(n, SSIZE_MAX));
    for (;;) {
      ssize_t got = ::pread(handle, buffer, want, static_cast<off_t>(offset));
      if (got >= 0) return got;
      if (errno == ESPIPE) return NO_VIEW;
      if (errno != EINTR) return -1;
    }
  }

  int64_t write(int handle, const uint8_t* data, int64_t n) override {
    return write_output(handle, data, n, false);
  }

  int64_t write_now(int handle, const uint8_t* data, int64_t n) override {
    return write_output(handle, data, n, true);
  }

  int64_t write_output(int handle, const uint8_t* data, int64_t n, bool at_once) {
    OpenFile* file = find(handle);
    if (file == nullptr || n < 0) return -1;
    int err = file->behind ? file->behind->write(data, static_cast<size_t>(n), at_once)
                           : write_all(handle, data, static_cast<size_t>(n));
    if (err == 0) return n;
    // Bytes the kernel could not read are those of a view whose file shrank
    // or failed: a failed read of the input as much as a failed write.
    if (err == EFAULT) note_mapped_fault();
    if (!file->behind) return fail_handle(err);
    report_failure(*file, err);
    return -1;
  }

  int64_t seek(int handle, int64_t offset, SeekFrom from) override {
    OpenFile* file = find(handle);
    if (file == nullptr || tell_failure(*file)) return -1;
    if (file->fill && from == SeekFrom::end) {
      // The file's end is where its fill ends.
      const int64_t end = file->fill->wait_for_end();
      if (end < 0) return fail_handle(file->fill->error());
      offset += end;
      from = SeekFrom::start;
    }
    int whence = from == SeekFrom::start     ? SEEK_SET
                 : from == SeekFrom::current ? SEEK_CUR
                                             : SEEK_END;
    off_t position = ::lseek(handle, static_cast<off_t>(offset), whence);
    if (position < 0) return fail_handle(errno);
    return position;
  }

  bool get_date_time(int handle, DosDateTime& stamp) override {
    struct stat st {};
    OpenFile* file = find(handle);
    if (file == nullptr) return false;
    drain(*file);
    if (::fstat(handle, &st) != 0) {
      fail(errno);
      return false;
    }
    stamp = dos_from_time(st.st_mtime);
    return true;
  }

  bool set_date_time(int handle, DosDateTime stamp) override {
    // Every write must be made first, or it would move the time again.
    OpenFile* file = find(handle);
    // Standard output's date is not the output's to set: it may be the
    // user's terminal.
    if (file == nullptr || file->standard_output || tell_failure(*file)) return false;
    std::time_t t = time_from_dos(stamp);
    if (t == static_cast<std::time_t>(-1)) return false;
    struct timespec times[2] = {};
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = t;
    if (::futimens(handle, times) != 0) {
      fail(errno);
      return false;
    }
    return true;
  }

  bool close(int handle) override { return close_output(handle, true).ok; }

  ClosedOutput close_output(int handle, bool replace) override {
    auto it = files_.find(handle);
    if (it == files_.end()) return {};
    OpenFile file = std::move(it->second);
    files_.erase(it);
    forget_fill(handle, file);
    bool written = finish_writing(file);
    // The output takes a name whatever happened, so that what was written
    // is kept as the file system got it; the result still tells whether it
    // got there whole. An unnamed output must be named before its
    // descriptor closes, or it is gone.
    ClosedOutput closed;
    // An output whose last writes failed did not reach the disk whole: it
    // never takes the place of a file already there.
    if (file.output) closed.name = give_name(file.where, replace && written);
    bool descriptor_closed = ::close(handle) == 0;
    if (!descriptor_closed) fail(errno);
    closed.ok = written && descriptor_closed && (!file.output || !closed.name.empty());
    return closed;
  }

  void discard_output(int handle) override {
    auto it = files_.find(handle);
    if (it == files_.end()) return;
    OpenFile file = std::move(it->second);
    files_.erase(it);
    forget_fill(handle, file);
    file.behind.reset();
    if (file.output) ruvo::posix::discard_output(file.where);
    ::close(handle);
  }

  void keep_unreplaced(const std::string& path) override { run_files_.keep(path); }
  void done_reading(const std::string& path) override { run_files_.release(path); }
  void begin_run() override { run_files_.forget_written(); }

  // The device and inode of an output do not wait for its data, so this
  // needs no drain.
  bool same_file(int handle, const std::string& name) override {
    struct stat open_st {};
    struct stat named_st {};
    if (files_.count(handle) == 0 || ::fstat(handle, &open_st) != 0) return false;
    if (::stat(in_output_directory(name).c_str(), &named_st) != 0) return false;
    return open_st.st_dev == named_st.st_dev && open_st.st_ino == named_st.st_ino;
  }

  // ---- Directory search.

  int find_first(const std::string& pattern, uint8_t attribute_mask, FindData& found) override {
    results_.clear();
    next_result_ = 0;
    DIR* d = ::opendir(searched_directory(pattern).c_str());
    if (d == nullptr) return fail(errno);
    int err = list_entries(d, attribute_mask, results_);
    ::closedir(d);
    if (err != 0) {
      results_.clear();
      return fail(err);
    }
    return find_next(found);
  }

  int find_next(FindData& found) override {
    if (next_result_ >= results_.size()) return error_no_more_files;
    found = results_[next_result_++];
    return error_none;
  }

  // ---- Drives and directories.

  int current_drive() override { return DRIVE_C; }
  void select_drive(int) override {}

  std::string current_directory(int drive) override {
    if (!is_drive_c(drive)) return "";
    std::string cwd = working_directory();
    return cwd.empty() ? cwd : cwd.substr(1);
  }

  std::string drive_root(int) override { return "/"; }

  int64_t free_space(int drive) override {
    struct statvfs vfs {};
    if (!is_drive_c(drive) || ::statvfs(output_directory_or_here(), &vfs) != 0) return -1;
    auto blocks = static_cast<uint64_t>(vfs.f_bavail);
    auto size = static_cast<uint64_t>(vfs.f_frsize);
    if (size != 0 && blocks > static_cast<uint64_t>(INT64_MAX) / size) return INT64_MAX;
    return static_cast<int64_t>(blocks * size);
  }

  int bios_disk(DiskOp, int, int, int, int, uint8_t*) override { return BIOS_NO_SUCH_DRIVE; }

  bool current_drive_write_protected() override {
    struct statvfs vfs {};
    return ::statvfs(output_directory_or_here(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY) != 0;
  }

  // ---- Keyboard and display.

  uint16_t read_key() override {
    present();
    return display_->read_key();
  }
  bool key_ready() override {
    present();
    return display_->key_ready();
  }
  TextBuffer& text_buffer() override { return buffer_; }
  bool color_display() override { return display_->color(); }
  void set_cursor_position(int column, int row) override {
    cursor_.column = column;
    cursor_.row = row;
  }
  void get_cursor_position(int& column, int& row) override {
    column = cursor_.column;
    row = cursor_.row;
  }
  void set_cursor_type(uint8_t first, uint8_t last) override {
    cursor_.first_line = first;
    cursor_.last_line = last;
  }
  void present() override { display_->present(buffer_, cursor_); }
  void end_display() override {
    present();
    display_->end();
  }
  void echo_message(std::string_view line1, std::string_view line2) override {
    display_->echo_message(line1, line2);
  }
  bool headless() override { return display_->headless(); }

  // ---- Standard streams.

  // A stream that cannot be written (closed, or a full disk) has no one to
  // tell, so its failure is dropped.
  void write_stdout(std::string_view text) override {
    write_all(STDOUT_FILENO, text.data(), text.size());
  }
  void write_stderr(std::string_view text) override {
    write_all(STDERR_FILENO, text.data(), text.size());
  }

 private:
  std::vector<int> spooled_;  // spooled copies of standard input

  struct OpenFile {
    bool output = false;
    OutputFile where;                       // outputs: their temporary and name
    std::unique_ptr<WriteBehind> behind;    // outputs: their writes
    bool failure_reported = false;          // outputs: the caller was told
    std::unique_ptr<InputMapping> mapping;  // inputs: once viewed
    bool unviewable = false;                // inputs: read, never mapped
    bool standard_output = false;           // written in place of an output
    std::shared_ptr<FillState> fill;        // inputs: a scratch file being filled
    std::pair<dev_t, ino_t> filled{};       // scratch files handed to a fill
  };

  // The fill whose file the handle reads, if any: any thread.
  std::shared_ptr<FillState> fill_read_by(int handle) {
    // Without a fill, a read on a helper takes no lock.
    if (fill_reader_count_.load() == 0) return nullptr;
    std::lock_guard<std::mutex> lock(fills_mutex_);
    auto it = fill_readers_.find(handle);
    return it == fill_readers_.end() ? nullptr : it->second;
  }

  void forget_fill(int handle, const OpenFile& file) {
    std::lock_guard<std::mutex> lock(fills_mutex_);
    if (file.fill && fill_readers_.erase(handle) != 0) fill_reader_count_.fetch_sub(1);
    if (file.filled != std::pair<dev_t, ino_t>{}) fills_.erase(file.filled);
  }

  // A bare name in the output directory, and the directory itself, as
  // paths the host calls take.
  std::string in_output_directory(const std::string& name) const {
    return output_directory_ + name;
  }
  const char* output_directory_or_here() const {
    return output_directory_.empty() ? "." : output_directory_.c_str();
  }

  OpenFile* find(int handle) {
    auto it = files_.find(handle);
    return it == files_.end() ? nullptr : &it->second;
  }

  // Names a finished output, as close_output asks, unless it would take
  // the place of a file that this run wrote or must still read; the name
  // it took, or "" for none. A copy of what this run wrote under that name
  // goes, and has that name.
  std::string give_name(const OutputFile& where, bool replace) {
    if (replace) {
      switch (run_files_.naming(where.fd, where.directory + where.name)) {
        case RunFiles::Naming::drop:
          ruvo::posix::discard_output(where);
          return where.name;
        case RunFiles::Naming::keep_beside:
          replace = false;
          break;
        case RunFiles::Naming::replace:
          break;
      }
    }
    OutputNaming naming = name_output(where, replace);
    if (naming.err != 0) {
      fail(naming.err);
    } else {
      run_files_.wrote(where.fd);
    }
    return naming.name;
  }

  // Makes the file's real state, that of every write taken so far, the one
  // the next host call sees. Nothing to do for an input.
  static int drain(OpenFile& file) { return file.behind ? file.behind->drain() : 0; }

  // A failed write of an output is told once, to the first call that meets
  // it, through the usual mapping: a device failure reaches the
  // critical-error handler once, on the caller's thread. The calls after it
  // still fail where writing is concerned (write and close), but are not
  // told again.
  void report_failure(OpenFile& file, int err) {
    if (file.failure_reported) return;
    file.failure_reported = true;
    fail(err);
  }

  // The last of an output's writes, which end its thread; false when any
  // of them failed. Nothing to do for an input.
  bool finish_writing(OpenFile& file) {
    if (!file.behind) return true;
    int err = file.behind->drain();
    file.behind.reset();
    if (err == 0) return true;
    report_failure(file, err);
    return false;
  }

  // Drains the output; true when that brought up a failure not yet told,
  // which is then told and fails the call at hand.
  bool tell_failure(OpenFile& file) {
    int err = drain(file);
    if (err == 0 || file.failure_reported) return false;
    report_failure(file, err);
    return true;
  }

  // What every failed host call means to the callers: a device that failed
  // or a file system that cannot be written is a critical error, which the
  // handler hears about (as a disk error on drive C:) before the call fails.
  // The DOS error is read only by the directory search, where what is
  // missing is the directory, hence "path not found".
  int fail(int err) {
    switch (err) {
      case EIO:
      case ENXIO:
      case ENODEV:
#ifdef ENOMEDIUM
      case ENOMEDIUM:
#endif
      case EROFS:
        raise_critical_error(DRIVE_C);
        return error_critical;
      case ENOENT:
      case ENOTDIR:
      case ENAMETOOLONG:
      case ELOOP:
        return error_path_not_found;
      default:
        return error_access_denied;
    }
  }
  // The same for calls whose failure is -1 (or false).
  int fail_handle(int err) {
    fail(err);
    return -1;
  }

  std::unique_ptr<Display> display_;
  TextBuffer buffer_{};
  CursorState cursor_;
  const OutputTemporaries temporaries_;
  // The output directory's full path and a '/', or "" for the current
  // directory.
  std::string output_directory_;
  std::map<int, OpenFile> files_;
  // Scratch files being filled, by identity, and the handles that read
  // them, for reads on any thread.
  std::mutex fills_mutex_;
  std::map<std::pair<dev_t, ino_t>, std::shared_ptr<FillState>> fills_;
  std::map<int, std::shared_ptr<FillState>> fill_readers_;
  std::atomic<int> fill_reader_count_{0};
  RunFiles run_files_;
  std::vector<FindData> results_;
  size_t next_result_ = 0;
};

}  // namespace

std::unique_ptr<Platform> make_host_platform(std::unique_ptr<Display> display,
                                             OutputTemporaries temporaries) {
  if (!display) display = make_headless_display();
  return std::make_unique<HostPlatform>(std::move(display), temporaries);
}

std::unique_ptr<Platform> make_host_platform() {
  std::unique_ptr<Display> display = make_terminal_display();
  if (!display) display = make_headless_display();
  return make_host_platform(std::move(display));
}

}  // namespace ruvo::posix
