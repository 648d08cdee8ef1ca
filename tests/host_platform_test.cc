// The host platform on the real file system, each test in a fresh
// temporary directory that is the current directory while it runs. The
// tests of outputs run twice: with unnamed temporaries where the file
// system has them, and with the named temporaries that other hosts get.
#include "platform/posix/host_platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos_time.h"
#include "platform/file_stream.h"
#include "platform/mapped_read.h"
#include "platform/posix/signals.h"
#include "platform/worker_thread.h"
#include "temp_dir.h"

namespace ruvo::posix {
namespace {

namespace fs = std::filesystem;

// Draws nothing and remembers what was asked of it.
class RecordingDisplay : public Display {
 public:
  explicit RecordingDisplay(int* presents = nullptr) : presents_(presents) {}
  uint16_t read_key() override { return 0x1C0D; }
  bool key_ready() override { return false; }
  void present(const TextBuffer&, const CursorState&) override {
    if (presents_ != nullptr) ++*presents_;
  }
  void end() override {}
  void echo_message(std::string_view, std::string_view) override {}
  bool headless() const override { return true; }
  bool color() const override { return false; }

 private:
  int* presents_;
};

std::unique_ptr<Platform> make_platform(
    OutputTemporaries temporaries = OutputTemporaries::unnamed_where_possible) {
  return make_host_platform(std::make_unique<RecordingDisplay>(), temporaries);
}

// Whether the current directory's file system makes unnamed files.
bool unnamed_files_here() {
#ifdef O_TMPFILE
  int fd = open(".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) {
    close(fd);
    return true;
  }
#endif
  return false;
}

mode_t mode_of(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A file size limit for this process while it lives, so that writes fail
// (EFBIG) at a chosen byte, as on a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &saved_), 0);
    struct rlimit limited = saved_;
    limited.rlim_cur = bytes;
    saved_action_ = signal(SIGXFSZ, SIG_IGN);
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, saved_action_);
  }

 private:
  struct rlimit saved_ {};
  void (*saved_action_)(int) = nullptr;
};

void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string read_text(const std::string& path) {
  std::error_code error;
  uintmax_t size = fs::file_size(path, error);
  if (error) return "";
  std::ifstream in(path, std::ios::binary);
  std::string text(static_cast<size_t>(size), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  return text;
}

std::vector<std::string> directory_names(const std::string& dir = ".") {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class HostPlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.enter();
    platform_ = make_platform(temporaries());
  }
  virtual OutputTemporaries temporaries() const {
    return OutputTemporaries::unnamed_where_possible;
  }

  int64_t write(int handle, const std::string& text) {
    return platform_->write(handle, reinterpret_cast<const uint8_t*>(text.data()),
                            static_cast<int64_t>(text.size()));
  }

  // Every entry a search of pattern with mask finds, by name.
  std::map<std::string, FindData> find_all(const std::string& pattern, uint8_t mask,
                                           int* first_result = nullptr) {
    std::map<std::string, FindData> found;
    FindData entry;
    int result = platform_->find_first(pattern, mask, entry);
    if (first_result != nullptr) *first_result = result;
    if (result != error_none) return found;
    while (result == error_none) {
      found[entry.name] = entry;
      result = platform_->find_next(entry);
    }
    EXPECT_EQ(result, error_no_more_files);
    return found;
  }

  // The names the file picker's search (mask 31h) lists, sorted.
  std::vector<std::string> listed_names(const std::string& pattern) {
    std::vector<std::string> names;
    for (const auto& [name, entry] : find_all(pattern, 0x31)) names.push_back(name);
    return names;
  }

  test::TempDir dir_{"ruvo-host"};
  std::unique_ptr<Platform> platform_;
};

// The tests of outputs, once for each kind of temporary.
class HostOutputTest : public HostPlatformTest,
                       public ::testing::WithParamInterface<OutputTemporaries> {
 protected:
  OutputTemporaries temporaries() const override { return GetParam(); }
  // Whether outputs here are written into unnamed files.
  bool unnamed() const {
    return GetParam() == OutputTemporaries::unnamed_where_possible && unnamed_files_here();
  }

  // An output of this name holding text, closed as asked.
  ClosedOutput output(const std::string& name, const std::string& text, bool replace) {
    int out = platform_->create_output(name);
    EXPECT_GE(out, 0) << name;
    EXPECT_EQ(write(out, text), static_cast<int64_t>(text.size()));
    return platform_->close_output(out, replace);
  }
};

INSTANTIATE_TEST_SUITE_P(Temporaries, HostOutputTest,
                         ::testing::Values(OutputTemporaries::unnamed_where_possible,
                                           OutputTemporaries::named),
                         [](const auto& info) {
                           return info.param == OutputTemporaries::named ? "Named" : "Unnamed";
                         });

TEST_P(HostOutputTest, OutputTakesItsNameOnlyWhenClosed) {
  write_text("out.txt", "old contents");
  int out = platform_->create_output("out.txt");
  ASSERT_GE(out, 0);
  ASSERT_EQ(write(out, "new bytes\r\n"), 11);

  // Until it is closed the data sits in an unnamed file or under a hidden
  // temporary, the old file is untouched, and the file picker's search sees
  // neither the temporary nor anything else new.
  std::vector<std::string> names = directory_names();
  if (unnamed()) {
    EXPECT_EQ(names, std::vector<std::string>{"out.txt"});
    EXPECT_EQ(read_text("/proc/self/fd/" + std::to_string(out)), "new bytes\r\n");
  } else {
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0][0], '.');
    EXPECT_EQ(read_text(names[0]), "new bytes\r\n");
  }
  EXPECT_EQ(read_text("out.txt"), "old contents");
  EXPECT_EQ(listed_names("*.*"), (std::vector<std::string>{"..", "out.txt"}));

  ASSERT_TRUE(platform_->close(out));
  EXPECT_EQ(directory_names(), std::vector<std::string>{"out.txt"});
  EXPECT_EQ(read_text("out.txt"), "new bytes\r\n");
  EXPECT_FALSE(platform_->close(out));  // a handle closes once
}

TEST_P(HostOutputTest, OutputReplacesSymbolicLinkAndLeavesItsTarget) {
  write_text("target", "keep me");
  fs::create_symlink("target", "out.txt");
  int out = platform_->create_output("out.txt");
  ASSERT_GE(out, 0);
  ASSERT_EQ(write(out, "replacement"), 11);
  ASSERT_TRUE(platform_->close(out));
  EXPECT_FALSE(fs::is_symlink("out.txt"));
  EXPECT_EQ(read_text("out.txt"), "replacement");
  EXPECT_EQ(read_text("target"), "keep me");
  // The link's own bits (all set) are no file's permissions to hand on.
  EXPECT_EQ(mode_of("out.txt"), mode_of("target"));

  // Kept beside a link, the output leaves it and its target as they were,
  // a link that leads nowhere too.
  fs::create_symlink("target", "kept.txt");
  fs::create_symlink("nowhere", "dangling.txt");
  for (const char* name : {"kept.txt", "dangling.txt"}) {
    ClosedOutput closed = output(name, "beside", false);
    EXPECT_TRUE(closed.ok) << name;
    EXPECT_EQ(closed.name, std::string(name) + ".1");
    EXPECT_TRUE(fs::is_symlink(name)) << name;
    EXPECT_EQ(read_text(closed.name), "beside");
  }
  EXPECT_EQ(read_text("target"), "keep me");
  EXPECT_FALSE(fs::exists("nowhere"));
}

// Without replace, an existing file stays and the output takes the first
// free name of NAME.1, NAME.2, ...; whatever took a name meanwhile, a
// directory included, is passed over. With nothing there, it takes its own.
TEST_P(HostOutputTest, OutputKeptBesideAnExistingFileUnderAFreeName) {
  write_text("DATA.BIN", "the good one");
  ClosedOutput first = output("DATA.BIN", "first", false);
  EXPECT_TRUE(first.ok);
  EXPECT_EQ(first.name, "DATA.BIN.1");
  ClosedOutput second = output("DATA.BIN", "second", false);
  EXPECT_EQ(second.name, "DATA.BIN.2");

  int out = platform_->create_output("DATA.BIN");
  ASSERT_EQ(write(out, "third"), 5);
  fs::create_directory("DATA.BIN.3");
  write_text("DATA.BIN.4", "appeared meanwhile");
  ClosedOutput third = platform_->close_output(out, false);
  EXPECT_TRUE(third.ok);
  EXPECT_EQ(third.name, "DATA.BIN.5");

  EXPECT_EQ(read_text("DATA.BIN"), "the good one");
  EXPECT_EQ(read_text("DATA.BIN.1"), "first");
  EXPECT_EQ(read_text("DATA.BIN.2"), "second");
  EXPECT_EQ(read_text("DATA.BIN.4"), "appeared meanwhile");
  EXPECT_EQ(read_text("DATA.BIN.5"), "third");

  ClosedOutput fresh = output("NEW.BIN", "new", false);
  EXPECT_TRUE(fresh.ok);
  EXPECT_EQ(fresh.name, "NEW.BIN");
  EXPECT_EQ(read_text("NEW.BIN"), "new");

  // A name as long as names go is shortened to leave room for the number.
  const std::string longest(NAME_MAX, 'n');
  write_text(longest, "");
  ClosedOutput beside_longest = output(longest, "x", false);
  EXPECT_TRUE(beside_longest.ok);
  EXPECT_EQ(beside_longest.name, std::string(NAME_MAX - 2, 'n') + ".1");
  EXPECT_EQ(read_text(beside_longest.name), "x");

  EXPECT_EQ(directory_names(), (std::vector<std::string>{"DATA.BIN", "DATA.BIN.1", "DATA.BIN.2",
                                                         "DATA.BIN.3", "DATA.BIN.4", "DATA.BIN.5",
                                                         "NEW.BIN", beside_longest.name, longest}));
  EXPECT_EQ(platform_->close_output(out, false).name, "");  // a handle closes once
}

// A file replaced hands its permission bits on; a new file gets the usual
// ones, and one kept beside an existing file gets them too.
TEST_P(HostOutputTest, ReplacedFileKeepsItsPermissionBits) {
  mode_t mask = umask(022);
  for (mode_t mode : {0600, 0751, 0444}) {
    write_text("old", "before");
    ASSERT_EQ(chmod("old", mode), 0);
    ClosedOutput closed = output("old", "after", true);
    EXPECT_TRUE(closed.ok);
    EXPECT_EQ(closed.name, "old");
    EXPECT_EQ(read_text("old"), "after");
    EXPECT_EQ(mode_of("old"), mode) << std::oct << mode;
    fs::remove("old");
    // Each case is a run of its own: a run keeps what it wrote, and the
    // next "old" may get the inode of the one just removed.
    platform_ = make_platform(GetParam());
  }
  write_text("old", "before");
  ASSERT_EQ(chmod("old", 0600), 0);
  EXPECT_EQ(output("old", "beside", false).name, "old.1");
  EXPECT_EQ(mode_of("old.1"), 0644);
  EXPECT_EQ(mode_of("old"), 0600);
  EXPECT_TRUE(output("new", "", true).ok);
  EXPECT_EQ(mode_of("new"), 0644);
  umask(mask);
}

// An output whose writes failed is still kept, with what reached the disk,
// and without replace it leaves the good file in place.
TEST_P(HostOutputTest, FailedOutputKeptBesideTheGoodFile) {
  write_text("g.bin", "the good file");
  int out = platform_->create_output("g.bin");
  ASSERT_GE(out, 0);
  {
    FileSizeLimit limit(4);
    EXPECT_EQ(write(out, "partial"), -1);
  }
  ClosedOutput closed = platform_->close_output(out, false);
  EXPECT_FALSE(closed.ok);
  EXPECT_EQ(closed.name, "g.bin.1");
  EXPECT_EQ(read_text("g.bin"), "the good file");
  EXPECT_EQ(read_text("g.bin.1"), "part");
  EXPECT_EQ(directory_names(), (std::vector<std::string>{"g.bin", "g.bin.1"}));
}

// Within one run, replace never replaces a file that the run wrote: a
// different output is kept beside it and still ok, a copy goes. What the
// run must still read is known by device and inode, reached by any path or
// link, and is kept as many times as it was named.
TEST_P(HostOutputTest, OneRunNeverReplacesWhatItWroteOrMustStillRead) {
  EXPECT_EQ(output("photo.RVO", "from jpg", true).name, "photo.RVO");
  ClosedOutput other = output("photo.RVO", "from png", true);
  EXPECT_TRUE(other.ok);
  EXPECT_EQ(other.name, "photo.RVO.1");
  ClosedOutput copy = output("photo.RVO", "from jpg", true);
  EXPECT_TRUE(copy.ok);
  EXPECT_EQ(copy.name, "photo.RVO");
  EXPECT_EQ(read_text("photo.RVO"), "from jpg");
  EXPECT_EQ(read_text("photo.RVO.1"), "from png");
  // A copy of the same length that differs in its last byte is no copy.
  EXPECT_EQ(output("photo.RVO", "from jpG", true).name, "photo.RVO.2");

  fs::create_directory("in");
  write_text("in/box2.txt", "parts to read");
  write_text("box2.txt", "parts to read too");
  fs::create_symlink("in/box2.txt", "link.txt");
  fs::create_hard_link("box2.txt", "in/hard.txt");
  platform_->keep_unreplaced("in/../link.txt");
  platform_->keep_unreplaced("in/hard.txt");
  platform_->keep_unreplaced("./in/hard.txt");
  // The link named, the file it leads to, and the file under another name.
  EXPECT_EQ(output("link.txt", "joined", true).name, "link.txt.1");
  EXPECT_TRUE(fs::is_symlink("link.txt"));
  EXPECT_EQ(output("box2.txt", "joined", true).name, "box2.txt.1");
  platform_->done_reading("in/hard.txt");
  EXPECT_EQ(output("box2.txt", "joined", true).name, "box2.txt.2");
  EXPECT_EQ(read_text("box2.txt"), "parts to read too");
  platform_->done_reading("in/hard.txt");
  platform_->done_reading("link.txt");
  EXPECT_EQ(output("box2.txt", "joined", true).name, "box2.txt");
  EXPECT_EQ(output("link.txt", "joined", true).name, "link.txt");
  EXPECT_EQ(read_text("in/box2.txt"), "parts to read");
  platform_->keep_unreplaced("missing");  // nothing to keep
  EXPECT_EQ(output("missing", "new", true).name, "missing");
}

TEST_F(HostPlatformTest, OutputNamesThatAreNotOneFileHereAreRefused) {
  fs::create_directory("sub");
  for (const char* name : {"", ".", "..", "sub/x", "/tmp/x", "sub"}) {
    EXPECT_EQ(platform_->create_output(name), -1) << '"' << name << '"';
  }
  EXPECT_EQ(platform_->create_output(std::string(300, 'n')), -1);
  EXPECT_TRUE(fs::is_empty("sub"));
  EXPECT_EQ(directory_names(), std::vector<std::string>{"sub"});
}

TEST_F(HostPlatformTest, InputsAreRegularFilesOnly) {
  write_text("data.bin", std::string("a\0b\r\n", 5));
  fs::create_directory("sub");
  ASSERT_EQ(mkfifo("pipe", 0600), 0);
  EXPECT_EQ(platform_->open_read("sub"), -1);
  EXPECT_EQ(platform_->open_read("pipe"), -1);  // would wait for a writer
  EXPECT_EQ(platform_->open_read("missing"), -1);

  int in = platform_->open_read("data.bin");
  ASSERT_GE(in, 0);
  EXPECT_EQ(platform_->seek(in, 0, SeekFrom::end), 5);
  EXPECT_EQ(platform_->seek(in, 1, SeekFrom::start), 1);
  uint8_t buffer[16];
  EXPECT_EQ(platform_->read(in, buffer, sizeof buffer), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), std::string("\0b\r\n", 4));
  EXPECT_EQ(platform_->read(in, buffer, sizeof buffer), 0);
  EXPECT_EQ(platform_->write(in, buffer, 1), -1);
  EXPECT_TRUE(platform_->close(in));
}

#ifdef __linux__
// A device failure reaches the critical-error handler as a disk error on C:
// before the call fails. Reading unmapped memory of this process fails
// with EIO, which makes such a failure without any special hardware.
TEST_F(HostPlatformTest, DeviceErrorCallsCriticalErrorHandler) {
  std::vector<uint16_t> raised;
  platform_->set_critical_error_handler([&](uint16_t ax) { raised.push_back(ax); });
  int in = platform_->open_read("/proc/self/mem");
  ASSERT_GE(in, 0);
  uint8_t buffer[16];
  EXPECT_EQ(platform_->read(in, buffer, sizeof buffer), -1);
  EXPECT_EQ(raised, std::vector<uint16_t>{DRIVE_C});
  EXPECT_EQ(platform_->open_read("missing"), -1);  // not found is no critical error
  EXPECT_EQ(raised.size(), 1u);
  platform_->close(in);
}
#endif

// Bytes that tell every offset apart, for checking what reached a file.
std::string pattern_bytes(size_t n) {
  std::string bytes(n, '\0');
  uint64_t state = 0x9E3779B97F4A7C15u;
  for (size_t at = 0; at < n; at += 8) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    uint64_t word = state ^ (state >> 29);
    std::memcpy(bytes.data() + at, &word, std::min<size_t>(8, n - at));
  }
  return bytes;
}

constexpr int64_t MIB = 1 << 20;

std::string view_text(const uint8_t* view, int64_t n) {
  return std::string(reinterpret_cast<const char*>(view), static_cast<size_t>(n));
}

// Regular files are read in place: each view holds the bytes read() would
// give, follows the one before in memory, stays readable while the file is
// open, and moves the position as read() does, so that views, reads and
// seeks mix.
TEST_F(HostPlatformTest, RegularFilesAreViewedInPlace) {
  const std::string bytes = pattern_bytes(6 * MIB + 5);
  write_text("data.bin", bytes);
  int in = platform_->open_read("data.bin");
  ASSERT_GE(in, 0);
  const uint8_t* view = nullptr;
  const uint8_t* first = nullptr;
  const uint8_t* previous_end = nullptr;
  int64_t at = 0;
  for (int64_t n; (n = platform_->read_view(in, MIB, view)) > 0; at += n) {
    ASSERT_EQ(view_text(view, n), bytes.substr(static_cast<size_t>(at), static_cast<size_t>(n)));
    if (previous_end != nullptr) {
      EXPECT_EQ(view, previous_end);
    }
    if (first == nullptr) first = view;
    previous_end = view + n;
  }
  EXPECT_EQ(at, static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(view_text(first, MIB), bytes.substr(0, MIB));
  EXPECT_EQ(platform_->seek(in, 0, SeekFrom::current), at);

  EXPECT_EQ(platform_->seek(in, 10, SeekFrom::start), 10);
  uint8_t buffer[6];
  EXPECT_EQ(platform_->read(in, buffer, sizeof buffer), 6);
  ASSERT_EQ(platform_->read_view(in, 100, view), 100);
  EXPECT_EQ(view_text(view, 100), bytes.substr(16, 100));
  EXPECT_EQ(platform_->read(in, buffer, 4), 4);
  EXPECT_EQ(view_text(buffer, 4), bytes.substr(116, 4));

  // Reads at an offset leave the position where it was.
  const auto size = static_cast<int64_t>(bytes.size());
  std::vector<uint8_t> at_offset(100);
  EXPECT_EQ(platform_->read_at(in, 3 * MIB + 1, at_offset.data(), 100), 100);
  EXPECT_EQ(view_text(at_offset.data(), 100), bytes.substr(3 * MIB + 1, 100));
  EXPECT_EQ(platform_->read_at(in, size - 30, at_offset.data(), 100), 30);
  EXPECT_EQ(view_text(at_offset.data(), 30), bytes.substr(bytes.size() - 30));
  EXPECT_EQ(platform_->read_at(in, size, at_offset.data(), 100), 0);
  EXPECT_EQ(platform_->seek(in, 0, SeekFrom::current), 120);
  EXPECT_TRUE(platform_->close(in));
}

// What cannot be mapped is read: a pipe on standard input, and the kernel's
// files, whose size says nothing of what they hold.
TEST_F(HostPlatformTest, PipesAndKernelFilesAreReadNotViewed) {
  const uint8_t* view = nullptr;
  int status = platform_->open_read("/proc/self/status");
  ASSERT_GE(status, 0);
  EXPECT_EQ(platform_->read_view(status, MIB, view), NO_VIEW);
  FileReader status_reader(*platform_, status);
  EXPECT_EQ(status_reader.get(), 'N');  // "Name:"
  platform_->close(status);

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int saved = dup(STDIN_FILENO);
  ASSERT_EQ(dup2(fds[0], STDIN_FILENO), STDIN_FILENO);
  int in = platform_->open_standard_input();
  dup2(saved, STDIN_FILENO);
  close(saved);
  close(fds[0]);
  ASSERT_GE(in, 0);
  ASSERT_EQ(::write(fds[1], "piped", 5), 5);
  close(fds[1]);
  uint8_t none[1];
  EXPECT_EQ(platform_->read_at(in, 0, none, 1), NO_VIEW);
  FileReader reader(*platform_, in, 2);
  std::string text;
  for (int c = reader.get(); c >= 0; c = reader.get()) text += static_cast<char>(c);
  EXPECT_EQ(text, "piped");
  EXPECT_FALSE(reader.failed());
  platform_->close(in);
}

// A file that grows is viewed to its new end, while the view before stays
// readable; one that shrinks ends where it ends now.
TEST_F(HostPlatformTest, ViewsFollowAFileThatGrowsOrShrinks) {
  const std::string bytes = pattern_bytes(2 * MIB);
  write_text("data.bin", bytes.substr(0, MIB));
  int in = platform_->open_read("data.bin");
  const uint8_t* first = nullptr;
  ASSERT_EQ(platform_->read_view(in, 2 * MIB, first), MIB);
  std::ofstream("data.bin", std::ios::binary | std::ios::app) << bytes.substr(MIB);
  const uint8_t* second = nullptr;
  ASSERT_EQ(platform_->read_view(in, MIB / 2, second), MIB / 2);
  EXPECT_EQ(view_text(second, MIB / 2), bytes.substr(MIB, MIB / 2));
  EXPECT_EQ(view_text(first, MIB), bytes.substr(0, MIB));
  ASSERT_EQ(truncate("data.bin", MIB * 3 / 2 + 7), 0);
  const uint8_t* last = nullptr;
  EXPECT_EQ(platform_->read_view(in, MIB, last), 7);
  EXPECT_EQ(platform_->read_view(in, MIB, last), 0);
  platform_->close(in);
}

// A scratch file filled on another thread is read as it is published: a
// reader on the program's thread and one on a helper get every byte in
// order and never an early end, whatever the writer's pace; the file ends
// where the fill ends, whatever else was written; and a fill that fails
// leaves what it published, then fails the read as a disk does.
TEST_F(HostPlatformTest, AScratchBeingFilledIsReadAsItIsPublished) {
  std::vector<uint16_t> raised;
  platform_->set_critical_error_handler([&](uint16_t ax) { raised.push_back(ax); });
  const std::string bytes = pattern_bytes(MIB + 123);
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  for (const bool ok : {true, false}) {
    const FileSystem::Scratch scratch = platform_->create_scratch();
    ASSERT_GE(scratch.handle, 0);
    std::unique_ptr<ScratchFill> fill = platform_->fill_scratch(scratch.handle);
    ASSERT_NE(fill, nullptr);
    const int in = platform_->open_read(scratch.path);
    ASSERT_GE(in, 0);
    const uint8_t* view = nullptr;
    EXPECT_EQ(platform_->read_view(in, MIB, view), NO_VIEW);
    // What the fill ends at, or for a failed one publishes last.
    const int64_t end = ok ? static_cast<int64_t>(bytes.size()) : MIB / 2;
    std::thread writer([&] {
      // Written ahead of what is published, in steps of uneven size; a
      // tail beyond the end is never seen.
      for (int64_t at = 0; at < static_cast<int64_t>(bytes.size());) {
        const int64_t n = std::min<int64_t>(1 + at % 7919, bytes.size() - at);
        ASSERT_TRUE(fill->write_at(at, data + at, n));
        fill->publish(std::min(at, end));
        at += n;
      }
      ASSERT_TRUE(fill->write_at(bytes.size(), data, 4096));
      fill->finish(end, ok);
    });
    std::string from_helper;
    std::thread helper([&] {
      uint8_t block[50000];
      for (int64_t got;
           (got = platform_->read_at(in, from_helper.size(), block, sizeof block)) > 0;) {
        from_helper.append(reinterpret_cast<const char*>(block), static_cast<size_t>(got));
      }
    });
    std::string read;
    uint8_t block[65536];
    int64_t got = 0;
    while ((got = platform_->read(in, block, sizeof block)) > 0) {
      read.append(reinterpret_cast<const char*>(block), static_cast<size_t>(got));
    }
    writer.join();
    helper.join();
    EXPECT_EQ(got, ok ? 0 : -1);
    EXPECT_TRUE(read == bytes.substr(0, end)) << read.size();
    EXPECT_TRUE(from_helper == bytes.substr(0, end)) << from_helper.size();
    EXPECT_EQ(platform_->seek(in, 0, SeekFrom::end), ok ? end : -1);
    EXPECT_EQ(raised.size(), ok ? 0u : 2u);
    raised.clear();
    fill.reset();
    platform_->close(in);
    platform_->close(scratch.handle);
  }
}

// A file cut short under a view no longer has the pages the view stood on:
// they read as zeros instead of killing the program, and the next view
// fails as a read from a failing disk does.
TEST_F(HostPlatformTest, AFileCutShortUnderAViewFailsTheNextView) {
  std::vector<uint16_t> raised;
  platform_->set_critical_error_handler([&](uint16_t ax) { raised.push_back(ax); });
  write_text("data.bin", pattern_bytes(2 * MIB));
  int in = platform_->open_read("data.bin");
  const uint8_t* view = nullptr;
  ASSERT_EQ(platform_->read_view(in, MIB, view), MIB);
  ASSERT_EQ(truncate("data.bin", 0), 0);
  EXPECT_EQ(view_text(view, MIB), std::string(MIB, '\0'));
  EXPECT_EQ(platform_->read_view(in, MIB, view), -1);
  EXPECT_EQ(raised, std::vector<uint16_t>{DRIVE_C});
  platform_->close(in);
}

// Wherever the bytes of a view cut short are read, on the program's thread,
// on a helper thread (whose fault must reach the handler there), or by the
// kernel in a write made from them, the reader hears of it from
// read_mapped, and the input's next view fails.
TEST_F(HostPlatformTest, AFileCutShortUnderAViewFailsItsReaderOnAnyThread) {
  struct Reader {
    const char* where;
    std::function<bool(const uint8_t*)> read;
    int64_t next_view;  // the kernel's fault leaves the mapping as it was
  };
  const Reader readers[] = {
      {"this thread",
       [](const uint8_t* view) {
         return read_mapped([&] { EXPECT_EQ(view_text(view, MIB), std::string(MIB, '\0')); });
       },
       -1},
      {"a helper thread",
       [](const uint8_t* view) {
         bool whole = true;
         std::string seen;
         std::thread helper = start_worker_thread(
             [&] { whole = read_mapped([&] { seen = view_text(view, MIB); }); });
         helper.join();
         EXPECT_EQ(seen, std::string(MIB, '\0'));
         return whole;
       },
       -1},
      {"a write from it",
       [this](const uint8_t* view) {
         int out = platform_->create_output("copy.bin");
         int64_t written = 0;
         bool whole = read_mapped([&] { written = platform_->write(out, view, MIB); });
         EXPECT_EQ(written, -1);
         platform_->close_output(out, false);
         return whole;
       },
       0},
  };
  for (const auto& [where, read, next_view] : readers) {
    SCOPED_TRACE(where);
    write_text("data.bin", pattern_bytes(2 * MIB));
    int in = platform_->open_read("data.bin");
    const uint8_t* view = nullptr;
    ASSERT_EQ(platform_->read_view(in, MIB, view), MIB);
    ASSERT_EQ(truncate("data.bin", 0), 0);
    EXPECT_FALSE(read(view));
    EXPECT_EQ(platform_->read_view(in, MIB, view), next_view);
    platform_->close(in);
  }
}

#ifdef __linux__
// The file pages of this process now resident, in KiB.
int64_t resident_file_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("RssFile:", 0) == 0) return std::stoll(line.substr(8));
  }
  return -1;
}

// However large the input, the pages the reader has passed are given back:
// what stays resident is a view or two.
TEST_F(HostPlatformTest, ViewsOfALargeFileKeepLittleOfItResident) {
  {
    std::ofstream out("data.bin", std::ios::binary);
    const std::string block = pattern_bytes(MIB);
    for (int i = 0; i < 48; ++i) out << block;
  }
  const int64_t before = resident_file_kib();
  ASSERT_GE(before, 0);
  int in = platform_->open_read("data.bin");
  FileReader reader(*platform_, in);
  int64_t most = 0;
  uint64_t sum = 0;
  int64_t total = 0;
  while (reader.data(), reader.available() > 0) {
    const uint8_t* p = reader.data();
    for (int64_t i = 0; i < reader.available(); i += 512) sum += p[i];
    total += reader.available();
    reader.consume(reader.available());
    most = std::max(most, resident_file_kib() - before);
  }
  EXPECT_EQ(total, 48 * MIB);
  EXPECT_NE(sum, 0u);
  EXPECT_LT(most, 6 * 1024);
  platform_->close(in);
}
#endif

// Writes of every size, from one byte to several of the platform's blocks,
// reach the file in order. Whatever looks at the file meanwhile sees every
// write made before it, and a date set last is not moved by writes still
// under way.
TEST_P(HostOutputTest, OutputWritesOfMixedSizesArriveInOrder) {
  const std::vector<size_t> sizes{1,       100,     65535,   65536, 1 << 20, (1 << 20) + 1,
                                  7,       3 << 20, 4096,    12,    300000,  (5 << 20) - 3,
                                  1 << 20, 2,       1 << 19, 65537, 99};
  size_t total = 0;
  for (size_t n : sizes) total += n;
  const std::string data = pattern_bytes(total);
  auto bytes_at = [&](size_t at) { return reinterpret_cast<const uint8_t*>(data.data() + at); };

  int out = platform_->create_output("mixed");
  ASSERT_GE(out, 0);
  size_t at = 0;
  for (size_t i = 0; i < sizes.size(); ++i) {
    ASSERT_EQ(platform_->write(out, bytes_at(at), static_cast<int64_t>(sizes[i])), sizes[i]);
    at += sizes[i];
    if (i == 8) {
      // Over 5 MiB so far. The position is that after every write, and a
      // read just after writing over the start reads where they ended.
      EXPECT_EQ(platform_->seek(out, 0, SeekFrom::current), static_cast<int64_t>(at));
      ASSERT_EQ(platform_->seek(out, 0, SeekFrom::start), 0);
      ASSERT_EQ(platform_->write(out, bytes_at(0), 2 << 20), 2 << 20);
      uint8_t next[3];
      ASSERT_EQ(platform_->read(out, next, sizeof next), 3);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(next), 3), data.substr(2 << 20, 3));
      EXPECT_EQ(platform_->seek(out, 0, SeekFrom::end), static_cast<int64_t>(at));
    }
  }
  const DosDateTime stamp = make_dos_date_time(2001, 9, 8, 7, 6, 4);
  ASSERT_TRUE(platform_->set_date_time(out, stamp));
  ASSERT_TRUE(platform_->close(out));
  EXPECT_TRUE(read_text("mixed") == data) << "the file differs from what was written";

  int in = platform_->open_read("mixed");
  DosDateTime got;
  ASSERT_TRUE(platform_->get_date_time(in, got));
  EXPECT_EQ(got.date, stamp.date);
  EXPECT_EQ(got.time, stamp.time);
  platform_->close(in);
}

// A write that fails behind the caller ends the output: the caller hears of
// it from a later write or at the latest from close, nothing after it is
// written, and the file keeps exactly the bytes before it. A file size limit
// makes the failure (EFBIG) at a chosen byte, as a full disk would.
TEST_P(HostOutputTest, OutputFailureBehindTheCallerIsReportedLater) {
  constexpr size_t LIMIT = (3 << 20) + 12345;
  const std::string data = pattern_bytes(8 << 20);
  std::vector<uint16_t> raised;
  platform_->set_critical_error_handler([&](uint16_t ax) { raised.push_back(ax); });
  int out = platform_->create_output("limited");
  ASSERT_GE(out, 0);

  std::vector<int64_t> results;
  bool closed = true;
  {
    FileSizeLimit limit(LIMIT);
    // Whole blocks, then small writes that queue behind them.
    for (size_t at = 0; at < data.size();) {
      size_t n = at < (6 << 20) ? size_t{1} << 20 : 1000;
      n = std::min(n, data.size() - at);
      results.push_back(platform_->write(out, reinterpret_cast<const uint8_t*>(data.data() + at),
                                         static_cast<int64_t>(n)));
      at += n;
    }
    closed = platform_->close(out);
  }

  EXPECT_FALSE(closed);
  // Accepted writes first, then only failures: none is taken after one fails.
  auto first_failure = std::find(results.begin(), results.end(), -1);
  EXPECT_TRUE(std::all_of(first_failure, results.end(), [](int64_t r) { return r == -1; }));
  EXPECT_TRUE(raised.empty());  // a file too large is no device failure
  EXPECT_TRUE(read_text("limited") == data.substr(0, LIMIT))
      << "the file holds " << fs::file_size("limited") << " bytes";
}

#ifdef __linux__
// A device failure met by the output's own thread reaches the critical-error
// handler on the caller's thread, once. Writing unmapped memory of this
// process through /proc/self/mem fails with EIO; the output's handle is its
// descriptor, so the test puts that file in its place before writing.
TEST_F(HostPlatformTest, OutputDeviceFailureRaisesHandlerOnCallersThread) {
  std::vector<std::thread::id> raised_on;
  platform_->set_critical_error_handler([&](uint16_t ax) {
    EXPECT_EQ(ax, DRIVE_C);
    raised_on.push_back(std::this_thread::get_id());
  });
  int out = platform_->create_output("device");
  ASSERT_GE(out, 0);
  int mem = open("/proc/self/mem", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(mem, 0);
  ASSERT_EQ(dup2(mem, out), out);
  close(mem);

  // Writes this large always go through the output's thread; whichever of
  // them (or close) hears of the failure, the handler runs once, here.
  const std::string data = pattern_bytes(1 << 20);
  for (int i = 0; i < 4; ++i) {
    platform_->write(out, reinterpret_cast<const uint8_t*>(data.data()), 1 << 20);
  }
  EXPECT_FALSE(platform_->close(out));
  EXPECT_EQ(raised_on, std::vector<std::thread::id>{std::this_thread::get_id()});
}
#endif

TEST_F(HostPlatformTest, SameFileFindsTheInputUnderAnyName) {
  write_text("input.txt", "x");
  write_text("other.txt", "x");
  fs::create_symlink("input.txt", "alias");
  int in = platform_->open_read("input.txt");
  ASSERT_GE(in, 0);
  EXPECT_TRUE(platform_->same_file(in, "input.txt"));
  EXPECT_TRUE(platform_->same_file(in, "alias"));
  EXPECT_FALSE(platform_->same_file(in, "other.txt"));
  EXPECT_FALSE(platform_->same_file(in, "missing"));
  platform_->close(in);
}

TEST_P(HostOutputTest, DateAndTimeRoundTripAndClamp) {
  const DosDateTime stamp = make_dos_date_time(1991, 3, 5, 14, 30, 58);
  int out = platform_->create_output("dated");
  ASSERT_GE(out, 0);
  ASSERT_TRUE(platform_->set_date_time(out, stamp));
  ASSERT_TRUE(platform_->close(out));  // the stamp survives the rename

  int in = platform_->open_read("dated");
  ASSERT_GE(in, 0);
  DosDateTime got;
  ASSERT_TRUE(platform_->get_date_time(in, got));
  EXPECT_EQ(got.date, stamp.date);
  EXPECT_EQ(got.time, stamp.time);
  platform_->close(in);

  write_text("old", "");
  struct timespec times[2] = {{0, UTIME_OMIT}, {86400 * 365, 0}};  // 1971
  ASSERT_EQ(utimensat(AT_FDCWD, "old", times, 0), 0);
  in = platform_->open_read("old");
  ASSERT_TRUE(platform_->get_date_time(in, got));
  EXPECT_EQ(got.date, make_dos_date_time(1980, 1, 1, 0, 0, 0).date);
  EXPECT_EQ(got.time, 0);
  platform_->close(in);
}

TEST_F(HostPlatformTest, SearchReportsDosAttributes) {
  fs::create_directory("sub");
  write_text("file.txt", "12345");
  write_text("locked.txt", "");
  fs::permissions("locked.txt", fs::perms::owner_read);
  write_text(".hidden", "");
  fs::create_symlink("file.txt", "link");
  fs::create_symlink("nowhere", "broken");
  ASSERT_EQ(mkfifo("pipe", 0600), 0);

  // Everything the host has, hidden and system entries included.
  std::map<std::string, FindData> all = find_all("*.*", 0x37);
  EXPECT_EQ(all["sub"].attribute, ATTR_DIRECTORY);
  EXPECT_EQ(all["file.txt"].attribute, ATTR_ARCHIVE);
  EXPECT_EQ(all["file.txt"].size, 5);
  EXPECT_EQ(all["link"].attribute, ATTR_ARCHIVE);
  EXPECT_EQ(all["link"].size, 5);
  EXPECT_EQ(all[".hidden"].attribute, ATTR_ARCHIVE | ATTR_HIDDEN);
  EXPECT_EQ(all["."].attribute, ATTR_DIRECTORY | ATTR_HIDDEN);
  EXPECT_EQ(all[".."].attribute, ATTR_DIRECTORY);
  EXPECT_EQ(all["pipe"].attribute, ATTR_SYSTEM);
  EXPECT_EQ(all.count("broken"), 0u);
  // The superuser may write anything, so only others see read-only files.
  if (geteuid() != 0) {
    EXPECT_EQ(all["locked.txt"].attribute, ATTR_ARCHIVE | ATTR_READ_ONLY);
  }

  // The file picker's mask leaves out hidden and system entries.
  EXPECT_EQ(listed_names("*.*"),
            (std::vector<std::string>{"..", "file.txt", "link", "locked.txt", "sub"}));
}

TEST_F(HostPlatformTest, SearchOfOtherDirectoriesAndItsFailures) {
  fs::create_directories("a/b");
  write_text("a/b/x.txt", "");
  write_text("a/b/.dot", "");

  const std::vector<std::string> expected{"..", "x.txt"};
  EXPECT_EQ(listed_names((dir_ / "a/b/*.*").string()), expected);
  EXPECT_EQ(listed_names("a\\b\\*.*"), expected);
  EXPECT_EQ(find_all("/*.*", 0x31).count(".."), 0u);  // the root has no parent

  int result = 0;
  find_all("missing/*.*", 0x31, &result);
  EXPECT_EQ(result, error_path_not_found);
  find_all("a/b/x.txt/*.*", 0x31, &result);
  EXPECT_EQ(result, error_path_not_found);
  // Without the directory bit ".." is left out; the dot file is hidden.
  fs::remove("a/b/x.txt");
  find_all("a/b/*.*", 0x21, &result);
  EXPECT_EQ(result, error_no_more_files);

  if (geteuid() != 0) {
    fs::create_directory("locked");
    fs::permissions("locked", fs::perms::none);
    find_all("locked/*.*", 0x31, &result);
    EXPECT_EQ(result, error_access_denied);
  }
}

TEST_F(HostPlatformTest, DrivesAndDisplay) {
  EXPECT_EQ(platform_->current_drive(), DRIVE_C);
  platform_->select_drive(0);
  EXPECT_EQ(platform_->current_drive(), DRIVE_C);
  std::string cwd = fs::current_path().string();
  EXPECT_EQ(platform_->current_directory(0), cwd.substr(1));
  EXPECT_EQ(platform_->current_directory(3), cwd.substr(1));
  EXPECT_EQ(platform_->drive_root(DRIVE_C), "/");
  EXPECT_GE(platform_->free_space(0), 0);
  EXPECT_EQ(platform_->free_space(1), -1);  // there is no A:
  uint8_t sector[512];
  EXPECT_NE(platform_->bios_disk(DiskOp::verify, 0, 0, 0, 1, sector), 0);

  int presents = 0;
  auto platform = make_host_platform(std::make_unique<RecordingDisplay>(&presents));
  EXPECT_EQ(platform->text_buffer()[0], ' ');
  EXPECT_EQ(platform->text_buffer()[TEXT_BUFFER_SIZE - 1], 0x07);
  int column = 0, row = 0;
  platform->get_cursor_position(column, row);
  EXPECT_EQ(column * 100 + row, 101);
  EXPECT_EQ(platform->read_key(), 0x1C0D);
  EXPECT_EQ(presents, 1);  // a key read shows the screen first
  platform->end_display();
  EXPECT_EQ(presents, 2);
}

// A run killed by a signal leaves no half-written output behind and gives
// the terminal back.
TEST_P(HostOutputTest, SignalRemovesTemporaryOutputAndRestoresTerminal) {
  int restore_pipe[2];
  ASSERT_EQ(pipe(restore_pipe), 0);
  write_text("out.txt", "previous");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    install_signal_handlers();
    set_terminal_restore(restore_pipe[1], termios{}, "RESTORE");
    auto platform = make_platform(GetParam());
    int out = platform->create_output("out.txt");
    if (out < 0 || platform->write(out, reinterpret_cast<const uint8_t*>("half"), 4) != 4) {
      _exit(1);
    }
    raise(SIGTERM);
    _exit(2);
  }
  close(restore_pipe[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(directory_names(), std::vector<std::string>{"out.txt"});
  EXPECT_EQ(read_text("out.txt"), "previous");
  char restored[16] = {};
  EXPECT_EQ(read(restore_pipe[0], restored, sizeof restored), 7);
  EXPECT_STREQ(restored, "RESTORE");
  close(restore_pipe[0]);
}

// A run killed outright, where no handler runs, leaves nothing behind
// either when its output is an unnamed file.
TEST_F(HostPlatformTest, KilledRunLeavesNoTemporary) {
  if (!unnamed_files_here()) GTEST_SKIP() << "no unnamed files here; named ones outlive a SIGKILL";
  write_text("out.txt", "previous");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto platform = make_platform();
    int out = platform->create_output("out.txt");
    const std::string data = pattern_bytes(3 << 20);
    if (out < 0 || platform->write(out, reinterpret_cast<const uint8_t*>(data.data()),
                                   static_cast<int64_t>(data.size())) != 3 << 20) {
      _exit(1);
    }
    raise(SIGKILL);
    _exit(2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(directory_names(), std::vector<std::string>{"out.txt"});
  EXPECT_EQ(read_text("out.txt"), "previous");
}

}  // namespace
}  // namespace ruvo::posix
