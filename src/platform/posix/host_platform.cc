#include "platform/posix/host_platform.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/dos_time.h"
#include "platform/posix/signals.h"

namespace ruvo::posix {

namespace {

// The status the BIOS disk service gives for a drive that does not answer;
// the host has no diskettes, so every sector call gets it.
constexpr int BIOS_NO_SUCH_DRIVE = 0x80;

// How many names create_output tries before it gives up on finding a free
// temporary name.
constexpr int TEMPORARY_NAME_ATTEMPTS = 100;

// Room kept in a temporary name for its prefix and suffix, so that the
// temporary of a name of NAME_MAX bytes still fits in NAME_MAX.
constexpr size_t TEMPORARY_NAME_ROOM = 40;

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

// Writes all n bytes to fd; 0 when they were written, the errno of the
// failure otherwise. A write that makes no progress is a full disk.
int write_all(int fd, const uint8_t* data, size_t n) {
  while (n > 0) {
    ssize_t done = ::write(fd, data, std::min<size_t>(n, SSIZE_MAX));
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) return errno;
    if (done == 0) return ENOSPC;
    data += done;
    n -= static_cast<size_t>(done);
  }
  return 0;
}

// The write-behind of one output: the caller's bytes are copied into a few
// large blocks, and a thread of the output's own hands them to the kernel in
// order, so that the program computes the next block while the last one is
// being written. Memory stays bounded: when every block is taken, the
// caller waits for the thread to give one back.
//
// The first failure is kept and ends the output: every byte after it is
// dropped, so that the file holds exactly what was written before it, as a
// full disk leaves it. The thread only records the failure; the caller
// learns of it from error() on its own thread, where the critical-error
// handler may run.
class WriteBehind {
 public:
  // Four blocks of a megabyte: the writers above hand over a megabyte at a
  // time. Two blocks already hide the writes of a large encoding; the
  // others ride out a moment in which the disk is slow.
  static constexpr size_t BLOCK_SIZE = size_t{1} << 20;
  static constexpr size_t BLOCK_COUNT = 4;
  // A small write with nothing ahead of it is cheaper made at once than
  // copied, and it leaves the file as the caller sees it.
  static constexpr size_t DIRECT_WRITE_LIMIT = size_t{64} << 10;
  // The first megabytes of every output are written at once too: a thread
  // and its blocks pay off only for large outputs, and a split writes many
  // outputs of a megabyte or so.
  static constexpr size_t WARM_UP_BYTES = size_t{8} << 20;

  explicit WriteBehind(int fd) : fd_(fd) {}
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  // Anything not yet written is dropped: a caller that wants it written
  // drains first.
  ~WriteBehind() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      ready_.clear();
    }
    work_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

  // Takes n bytes, to be written after everything taken before. Returns 0,
  // or the errno of the output's first failure, which may be this write's
  // own or one the thread met earlier.
  int write(const uint8_t* data, size_t n) {
    bool direct = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (error_ != 0) return error_;
      // With nothing pending the thread is idle, and it stays so until the
      // caller, which is here, hands it more.
      direct = (n < DIRECT_WRITE_LIMIT || taken_ < WARM_UP_BYTES) && filling_.size == 0 &&
               ready_.empty() && !writing_;
    }
    taken_ += n;
    // Without a thread (the system would give none) every write is made at
    // once, as it would be without write-behind.
    if (!direct && !thread_.joinable() && !start()) direct = true;
    if (!direct) return queue(data, n);
    int err = write_all(fd_, data, n);
    if (err != 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      error_ = err;
    }
    return err;
  }

  // Waits until every byte taken has reached the kernel (or been dropped by
  // a failure), so that the file's position, size and times are its real
  // ones. Returns the errno of the first failure, or 0.
  int drain() {
    if (filling_.size > 0) submit();
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return ready_.empty() && !writing_; });
    return error_;
  }

 private:
  struct Block {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
  };

  // Copies the bytes into blocks, handing each one over as it fills. The
  // copying runs without the lock, as only the caller touches filling_.
  int queue(const uint8_t* data, size_t n) {
    while (n > 0) {
      if (!filling_.bytes && !take_block()) break;
      size_t take = std::min(n, BLOCK_SIZE - filling_.size);
      std::memcpy(filling_.bytes.get() + filling_.size, data, take);
      filling_.size += take;
      data += take;
      n -= take;
      if (filling_.size == BLOCK_SIZE) submit();
    }
    return error();
  }

  // Gives filling_ an empty block, waiting for the thread to free one when
  // all are taken; false when the output failed meanwhile.
  bool take_block() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return error_ != 0 || !free_.empty() || blocks_ < BLOCK_COUNT; });
    if (error_ != 0) return false;
    if (!free_.empty()) {
      filling_ = std::move(free_.back());
      free_.pop_back();
    } else {
      filling_.bytes = std::make_unique_for_overwrite<uint8_t[]>(BLOCK_SIZE);
      ++blocks_;
    }
    filling_.size = 0;
    return true;
  }

  // Hands filling_ to the thread; after a failure its bytes are dropped.
  void submit() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (error_ != 0) {
        recycle(std::move(filling_));
      } else {
        ready_.push_back(std::move(filling_));
      }
    }
    filling_ = Block{};
    work_.notify_one();
  }

  void recycle(Block block) {
    block.size = 0;
    free_.push_back(std::move(block));
  }

  int error() {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
  }

  // The thread starts with the signals the program handles held back, and
  // keeps them so: the handler then always runs on the program's own
  // thread, where SignalsDeferred can keep it out of a step half made.
  bool start() {
    SignalsDeferred deferred;
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      work_.wait(lock, [this] { return stopping_ || !ready_.empty(); });
      if (ready_.empty()) return;
      Block block = std::move(ready_.front());
      ready_.pop_front();
      writing_ = true;
      lock.unlock();
      int err = write_all(fd_, block.bytes.get(), block.size);
      lock.lock();
      writing_ = false;
      recycle(std::move(block));
      if (err != 0 && error_ == 0) error_ = err;
      if (error_ != 0) {
        while (!ready_.empty()) {
          recycle(std::move(ready_.front()));
          ready_.pop_front();
        }
      }
      done_.notify_all();
    }
  }

  const int fd_;
  std::thread thread_;
  size_t taken_ = 0;  // bytes handed to write() in all
  std::mutex mutex_;
  std::condition_variable work_;  // the thread waits here for blocks
  std::condition_variable done_;  // the caller waits here for room or an end
  Block filling_;                 // the caller's alone
  std::deque<Block> ready_;
  std::vector<Block> free_;
  size_t blocks_ = 0;
  bool writing_ = false;
  bool stopping_ = false;
  int error_ = 0;
};

class HostPlatform final : public Platform {
 public:
  explicit HostPlatform(std::unique_ptr<Display> display) : display_(std::move(display)) {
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
      ::close(fd);
      if (file.output) {
        ::unlink(file.temp_path.c_str());
        forget_temporary_file(file.temp_path);
      }
    }
    display_->end();
  }

  // ---- Files.

  int open_standard_input() override {
    // A copy of descriptor 0, read and closed like any other input.
    int fd = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) return -1;
    files_[fd] = OpenFile{};
    return fd;
  }

  std::string spool_standard_input() override {
    // An unnamed file in the current directory: nothing is left behind,
    // whatever ends the program. Where the file system has none, a named
    // one is made and removed at once, open all the same.
    int fd = -1;
#ifdef O_TMPFILE
    fd = ::open(".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
    if (fd < 0) {
      const std::string name = ".ruvo-input-" + std::to_string(::getpid());
      fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0) return "";
      ::unlink(name.c_str());
    }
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
    files_[fd] = OpenFile{};
    return fd;
  }

  int create_output(const std::string& name) override {
    if (!is_bare_name(name)) return -1;
    // rename() cannot put a file in the place of a directory; refusing now
    // saves writing the whole output first. A symbolic link, whatever it
    // points to, is replaced.
    struct stat st {};
    if (::lstat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return -1;
    std::string prefix = current_directory_prefix();
    std::string stem =
        name.substr(0, std::min(name.size(), size_t{NAME_MAX} - TEMPORARY_NAME_ROOM));
    for (int attempt = 0; attempt < TEMPORARY_NAME_ATTEMPTS; ++attempt) {
      // The leading dot keeps the temporary out of the file picker's list.
      std::string temp = prefix + "." + stem + ".ruvo-" + std::to_string(::getpid()) + "-" +
                         std::to_string(++temporary_counter_);
      // Opened for reading and writing, as DOS creates files. The file is
      // registered in the same step as it is made, so that a signal finds
      // it either absent or registered.
      SignalsDeferred deferred;
      int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd < 0) {
        if (errno == EEXIST) continue;
        return fail_handle(errno);
      }
      register_temporary_file(temp);
      OpenFile& file = files_[fd];
      file.output = true;
      file.temp_path = temp;
      file.final_path = prefix + name;
      file.behind = std::make_unique<WriteBehind>(fd);
      return fd;
    }
    return -1;
  }

  int64_t read(int handle, uint8_t* buffer, int64_t n) override {
    OpenFile* file = find(handle);
    if (file == nullptr || n < 0) return -1;
    drain(*file);
    size_t want = static_cast<size_t>(std::min<int64_t>(n, SSIZE_MAX));
    for (;;) {
      ssize_t got = ::read(handle, buffer, want);
      if (got >= 0) return got;
      if (errno != EINTR) return fail_handle(errno);
    }
  }

  int64_t write(int handle, const uint8_t* data, int64_t n) override {
    OpenFile* file = find(handle);
    if (file == nullptr || n < 0) return -1;
    int err = file->behind ? file->behind->write(data, static_cast<size_t>(n))
                           : write_all(handle, data, static_cast<size_t>(n));
    if (err == 0) return n;
    if (!file->behind) return fail_handle(err);
    report_failure(*file, err);
    return -1;
  }

  int64_t seek(int handle, int64_t offset, SeekFrom from) override {
    OpenFile* file = find(handle);
    if (file == nullptr || tell_failure(*file)) return -1;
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
    if (file == nullptr || tell_failure(*file)) return false;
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

  bool close(int handle) override {
    auto it = files_.find(handle);
    if (it == files_.end()) return false;
    OpenFile file = std::move(it->second);
    files_.erase(it);
    // The data goes first, and the output's thread ends with it; the file
    // is kept with whatever reached it.
    bool written = true;
    if (file.behind) {
      int err = file.behind->drain();
      file.behind.reset();
      if (err != 0) {
        report_failure(file, err);
        written = false;
      }
    }
    bool closed = ::close(handle) == 0;
    if (!closed) fail(errno);
    if (!file.output) return closed;
    // The output takes its real name whatever happened, so that what was
    // written is kept as the file system got it; the result still tells
    // whether it got there whole.
    bool renamed = ::rename(file.temp_path.c_str(), file.final_path.c_str()) == 0;
    if (!renamed) {
      fail(errno);
      ::unlink(file.temp_path.c_str());
    }
    forget_temporary_file(file.temp_path);
    return written && closed && renamed;
  }

  // The device and inode of an output do not wait for its data, so this
  // needs no drain.
  bool same_file(int handle, const std::string& name) override {
    struct stat open_st {};
    struct stat named_st {};
    if (files_.count(handle) == 0 || ::fstat(handle, &open_st) != 0) return false;
    if (::stat(name.c_str(), &named_st) != 0) return false;
    return open_st.st_dev == named_st.st_dev && open_st.st_ino == named_st.st_ino;
  }

  // ---- Directory search.

  int find_first(const std::string& pattern, uint8_t attribute_mask, FindData& found) override {
    results_.clear();
    next_result_ = 0;
    // Only the directory part of the pattern counts: the callers always
    // search for "*.*", every name.
    std::string path = pattern;
    std::replace(path.begin(), path.end(), '\\', '/');
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);

    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return fail(errno);
    int dfd = ::dirfd(d);
    // The root is the directory that is its own parent; its ".." is not
    // listed, as DOS has none in a root.
    struct stat self {};
    struct stat parent {};
    bool root = ::fstat(dfd, &self) == 0 && ::fstatat(dfd, "..", &parent, 0) == 0 &&
                self.st_dev == parent.st_dev && self.st_ino == parent.st_ino;
    for (;;) {
      errno = 0;
      dirent* entry = ::readdir(d);
      if (entry == nullptr) {
        int err = errno;
        ::closedir(d);
        if (err != 0) {
          results_.clear();
          return fail(err);
        }
        break;
      }
      std::string name = entry->d_name;
      if (name == ".." && root) continue;
      struct stat st {};
      // Links are followed; one that leads nowhere is not listed.
      if (::fstatat(dfd, entry->d_name, &st, 0) != 0) continue;
      uint8_t attribute = attribute_of(dfd, name, st);
      // DOS always finds ordinary files, and files with the hidden, system
      // or directory bits only when the mask asks for them.
      uint8_t special = attribute & (ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY | ATTR_VOLUME);
      if ((special & ~attribute_mask) != 0) continue;
      results_.push_back(
          FindData{attribute, dos_from_time(st.st_mtime), static_cast<int64_t>(st.st_size), name});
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
    if (!is_drive_c(drive) || ::statvfs(".", &vfs) != 0) return -1;
    auto blocks = static_cast<uint64_t>(vfs.f_bavail);
    auto size = static_cast<uint64_t>(vfs.f_frsize);
    if (size != 0 && blocks > static_cast<uint64_t>(INT64_MAX) / size) return INT64_MAX;
    return static_cast<int64_t>(blocks * size);
  }

  int bios_disk(DiskOp, int, int, int, int, uint8_t*) override { return BIOS_NO_SUCH_DRIVE; }

  bool current_drive_write_protected() override {
    struct statvfs vfs {};
    return ::statvfs(".", &vfs) == 0 && (vfs.f_flag & ST_RDONLY) != 0;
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

  void write_stdout(std::string_view text) override { write_stream(STDOUT_FILENO, text); }
  void write_stderr(std::string_view text) override { write_stream(STDERR_FILENO, text); }

 private:
  std::vector<int> spooled_;  // spooled copies of standard input

  struct OpenFile {
    bool output = false;
    std::string temp_path;   // outputs: where the data goes until closed
    std::string final_path;  // outputs: the name it takes when closed
    std::unique_ptr<WriteBehind> behind;  // outputs: their writes
    bool failure_reported = false;        // outputs: the caller was told
  };

  OpenFile* find(int handle) {
    auto it = files_.find(handle);
    return it == files_.end() ? nullptr : &it->second;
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

  // The DOS attribute a host file stands for.
  static uint8_t attribute_of(int dfd, const std::string& name, const struct stat& st) {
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

  static void write_stream(int fd, std::string_view text) {
    const char* data = text.data();
    size_t left = text.size();
    while (left > 0) {
      ssize_t done = ::write(fd, data, left);
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) return;
      data += done;
      left -= static_cast<size_t>(done);
    }
  }

  std::unique_ptr<Display> display_;
  TextBuffer buffer_{};
  CursorState cursor_;
  std::map<int, OpenFile> files_;
  unsigned temporary_counter_ = 0;
  std::vector<FindData> results_;
  size_t next_result_ = 0;
};

}  // namespace

std::unique_ptr<Platform> make_host_platform(std::unique_ptr<Display> display) {
  if (!display) display = make_headless_display();
  return std::make_unique<HostPlatform>(std::move(display));
}

std::unique_ptr<Platform> make_host_platform() {
  std::unique_ptr<Display> display = make_terminal_display();
  if (!display) display = make_headless_display();
  return make_host_platform(std::move(display));
}

}  // namespace ruvo::posix
