// The directory listing and the picker on the real file system, through
// the host platform.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <climits>
#include <deque>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "picker/directory.h"
#include "picker/picker.h"
#include "platform/display.h"
#include "platform/dos_time.h"
#include "platform/keys.h"
#include "platform/posix/host_platform.h"
#include "temp_dir.h"

namespace ruvo {
namespace {

// Draws nothing and answers the keys it is given, then Esc.
class ScriptedDisplay : public Display {
 public:
  explicit ScriptedDisplay(std::deque<uint16_t>& keys) : keys_(keys) {}
  uint16_t read_key() override {
    if (keys_.empty()) return keys::ESC;
    uint16_t key = keys_.front();
    keys_.pop_front();
    return key;
  }
  bool key_ready() override { return false; }
  void present(const TextBuffer&, const CursorState&) override {}
  void end() override {}
  void echo_message(std::string_view, std::string_view) override {}
  bool headless() const override { return true; }
  bool color() const override { return true; }

 private:
  std::deque<uint16_t>& keys_;
};

class HostDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.enter();
    platform_ = posix::make_host_platform(std::make_unique<ScriptedDisplay>(keys_));
  }

  void write_file(const std::string& name, const std::string& text) {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
    // 15 June 2021, noon, local time.
    std::time_t when = time_from_dos(make_dos_date_time(2021, 6, 15, 12, 0, 0));
    struct timeval times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimes((dir_ + "/" + name).c_str(), times), 0);
  }

  // Files, a link to one, subdirectories, names beginning with '.', a link
  // that leads nowhere, a FIFO and a directory nobody may read.
  void make_tree() {
    write_file("plain.txt", "hello");
    write_file("README", "");
    write_file("locked.dat", "123");
    ASSERT_EQ(::chmod((dir_ + "/locked.dat").c_str(), 0444), 0);
    write_file(".profile", "x");
    ASSERT_EQ(::mkdir((dir_ + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir_ + "/.cache").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir_ + "/closed").c_str(), 0755), 0);
    write_file("closed/inside.txt", "x");
    ASSERT_EQ(::chmod((dir_ + "/closed").c_str(), 0), 0);
    ASSERT_EQ(::symlink("plain.txt", (dir_ + "/link.txt").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (dir_ + "/dangling").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir_ + "/pipe").c_str(), 0644), 0);
  }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (int i = 0; i < list_.file_count(); ++i) out.push_back(list_.entry(i).name);
    return out;
  }

  const FileEntry* find(const std::string& name) const {
    for (int i = 0; i < list_.file_count(); ++i) {
      if (list_.entry(i).name == name) return &list_.entry(i);
    }
    return nullptr;
  }

  test::TempDir temp_{"ruvo-listing"};
  const std::string dir_ = temp_.path().string();
  std::deque<uint16_t> keys_;
  std::unique_ptr<Platform> platform_;
  DirectoryList list_;
};

TEST_F(HostDirectory, ListsFilesAndDirectoriesButNotHiddenBrokenOrSpecialEntries) {
  make_tree();
  // Whoever may read and write everything sees the unreadable directory's
  // contents and can write the read-only file.
  bool privileged = ::geteuid() == 0;

  EXPECT_EQ(list_.read_directory(*platform_, dir_ + "/*.*", "*.*"), 7);
  list_.sort_entries();
  EXPECT_EQ(names(), (std::vector<std::string>{"..", "README", "closed", "link.txt", "locked.dat",
                                               "plain.txt", "sub"}));
  ASSERT_NE(find("plain.txt"), nullptr);
  EXPECT_EQ(find("plain.txt")->attribute, ATTR_ARCHIVE);
  EXPECT_EQ(find("plain.txt")->display_line, "plain    txt         5 15/06/21");
  EXPECT_EQ(find("link.txt")->display_line, "link     txt         5 15/06/21");
  EXPECT_EQ(find("README")->display_line, "README               0 15/06/21");
  EXPECT_EQ(find("locked.dat")->attribute,
            privileged ? ATTR_ARCHIVE : ATTR_ARCHIVE | ATTR_READ_ONLY);
  EXPECT_EQ(find("sub")->attribute, ATTR_DIRECTORY);
  EXPECT_EQ(find("closed")->attribute, ATTR_DIRECTORY);
  EXPECT_EQ(find("..")->display_line.substr(0, 18), "..           <DIR>");

  // An empty subdirectory holds its "..", nothing else.
  EXPECT_EQ(list_.read_directory(*platform_, dir_ + "/sub/*.*", "*.*"), 1);
  // One that cannot be read is a failure, not an empty directory.
  int closed = list_.read_directory(*platform_, dir_ + "/closed/*.*", "*.*");
  if (privileged)
    EXPECT_EQ(closed, 2);
  else
    EXPECT_EQ(closed, -1);
  // One that is not there is.
  EXPECT_EQ(list_.read_directory(*platform_, dir_ + "/gone/*.*", "*.*"), 0);

  // The current directory, by "*.*" alone.
  ASSERT_EQ(::chdir((dir_ + "/sub").c_str()), 0);
  EXPECT_EQ(list_.read_directory(*platform_, "*.*", "*.*"), 1);
}

TEST_F(HostDirectory, OnlyDriveCExists) {
  EXPECT_EQ(probe_drives(*platform_), (DriveTable{0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(HostDirectory, PickerBuildsHostPaths) {
  make_tree();
  ASSERT_EQ(::chdir(dir_.c_str()), 0);
  Screen screen(*platform_);
  FilePicker picker(*platform_, screen, list_);
  using namespace keys;
  // Sorted: "..", README, closed, link.txt, locked.dat, plain.txt, sub.
  keys_ = {DOWN, DOWN, DOWN, DOWN, DOWN, ENTER};
  EXPECT_EQ(picker.pick_files("*.*", 10, 3, PickMode::one_file), dir_ + "/plain.txt");
  // Into sub and up again, then a mark.
  keys_ = {END, ENTER, ENTER, DOWN, ENTER, F10};
  EXPECT_EQ(picker.pick_files("*.*", 10, 3, PickMode::marked_files), dir_ + "/");
  // Up from the directory to its parent.
  keys_ = {ENTER, F10};
  picker.pick_files("*.*", 10, 3, PickMode::marked_files);
  std::string parent = dir_.substr(0, dir_.rfind('/'));
  bool found = false;
  std::string name = dir_.substr(dir_.rfind('/') + 1);
  for (int i = 0; i < list_.file_count(); ++i) found = found || list_.entry(i).name == name;
  EXPECT_TRUE(found) << "the parent " << parent << " was not listed";
  // The working directory is where it was.
  char cwd[PATH_MAX];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(std::string(cwd), dir_);
}

}  // namespace
}  // namespace ruvo
