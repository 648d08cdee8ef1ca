#include "picker/directory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "picker_fake.h"

namespace ruvo {
namespace {

using test::Call;
using test::PickerPlatform;

constexpr uint16_t dos_date(int year, int month, int day) {
  return static_cast<uint16_t>((year - 1980) * 512 + month * 32 + day);
}

std::vector<std::string> names(const DirectoryList& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.file_count(); ++i) out.push_back(list.entry(i).dos_name);
  return out;
}

TEST(DisplayLine, Layouts) {
  const uint16_t march_1991 = dos_date(1991, 3, 5);
  struct Case {
    const char* name;
    uint8_t attribute;
    int64_t size;
    uint16_t date;
    const char* line;
  };
  const Case cases[] = {
      {"SUB", 0x10, 0, march_1991, "SUB          <DIR>     05/03/91"},
      {"SUB.DIR", 0x10, 0, march_1991, "SUB      DIR <DIR>     05/03/91"},
      {"..", 0x10, 0, march_1991, "..           <DIR>     05/03/91"},
      {"DATA.TXT", 0x20, 1234, march_1991, "DATA     TXT      1234 05/03/91"},
      {"README", 0x20, 7, march_1991, "README               7 05/03/91"},
      {"ABCDEFGH.XYZ", 0x21, 99999999, march_1991, "ABCDEFGH XYZ  99999999 05/03/91"},
      {"EMPTY.", 0x20, 0, march_1991, "EMPTY                0 05/03/91"},
      // Directories with more than the directory bit are listed as files.
      {"OLD", 0x11, 0, march_1991, "OLD                  0 05/03/91"},
      {"ARCH", 0x30, 0, march_1991, "ARCH                 0 05/03/91"},
      // Years from 2000 on keep two digits.
      {"Y2K.TXT", 0x20, 1, dos_date(2000, 1, 1), "Y2K      TXT         1 01/01/00"},
      {"NEW.TXT", 0x20, 1, dos_date(2024, 12, 31), "NEW      TXT         1 31/12/24"},
      {"LAST.TXT", 0x20, 1, dos_date(2107, 12, 31), "LAST     TXT         1 31/12/07"},
      // Nine digits and more widen the line.
      {"BIG.DAT", 0x20, 123456789, march_1991, "BIG      DAT  123456789 05/03/91"},
      {"HUGE.ISO", 0x20, 12345678901LL, march_1991, "HUGE     ISO  12345678901 05/03/91"},
      // Host names: long parts end in '~', other bytes show as '?'.
      {"verylongname.html", 0x20, 10, march_1991, "verylon~ ht~        10 05/03/91"},
      {"archive.tar.gz", 0x20, 10, march_1991, "archive  ta~        10 05/03/91"},
      {"ninechars", 0x10, 0, march_1991, "ninecha~     <DIR>     05/03/91"},
      {"M\xC3\xBCller.txt", 0x20, 10, march_1991, "M??ller  txt        10 05/03/91"},
      {"tab\there.\x7F", 0x20, 10, march_1991, "tab?here ?          10 05/03/91"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format_display_line(c.name, c.attribute, c.size, c.date), c.line);
  }
}

TEST(ReadDirectory, ListsWhatTheSearchFindsButHiddenAndSystemEntries) {
  PickerPlatform platform;
  const uint16_t date = dos_date(1991, 3, 5);
  platform.add_file("C:/D/PLAIN.TXT", std::vector<uint8_t>(12), DosDateTime{date, 0});
  platform.add_file("C:/D/LOCKED.TXT", std::vector<uint8_t>(3), DosDateTime{date, 0},
                    ATTR_READ_ONLY | ATTR_ARCHIVE);
  platform.add_file("C:/D/HIDDEN.TXT", {}, DosDateTime{date, 0}, ATTR_HIDDEN | ATTR_ARCHIVE);
  platform.add_file("C:/D/SYSTEM.SYS", {}, DosDateTime{date, 0}, ATTR_SYSTEM);
  platform.add_file("C:/D/LABEL", {}, DosDateTime{date, 0}, ATTR_VOLUME);
  platform.add_file("C:/D/SECRET", {}, DosDateTime{date, 0}, ATTR_DIRECTORY | ATTR_HIDDEN);
  platform.add_directory("C:/D/SUB");

  DirectoryList list;
  EXPECT_EQ(list.read_directory(platform, "C:/D/*.*", "*.*"), 4);
  EXPECT_EQ(names(list), (std::vector<std::string>{"..", "LOCKED.TXT", "PLAIN.TXT", "SUB"}));
  EXPECT_EQ(list.entry(0).attribute, ATTR_DIRECTORY);
  EXPECT_EQ(list.entry(1).attribute, ATTR_READ_ONLY | ATTR_ARCHIVE);
  EXPECT_EQ(list.entry(2).display_line, "PLAIN    TXT        12 05/03/91");
  for (int i = 0; i < list.file_count(); ++i) EXPECT_EQ(list.entry(i).selected, 0);

  // The current directory of the current drive, and an empty one.
  platform.drive(DRIVE_C).current_directory = "D/SUB";
  EXPECT_EQ(list.read_directory(platform, "*.*", "*.*"), 1);
  EXPECT_EQ(names(list), std::vector<std::string>{".."});
  EXPECT_EQ(list.read_directory(platform, "A:/*.*", "*.*"), 0);
  EXPECT_EQ(list.file_count(), 0);
}

TEST(ReadDirectory, Filter) {
  PickerPlatform platform;
  platform.add_file("C:/F/A.TXT", "");
  platform.add_file("C:/F/B.txt", "");
  platform.add_file("C:/F/C.TX", "");
  platform.add_file("C:/F/NOEXT", "");
  platform.add_file("C:/F/D.DOC", "");
  platform.add_directory("C:/F/DIR.DOC");
  platform.add_file("C:/F/OLD", {}, DosDateTime{}, ATTR_DIRECTORY | ATTR_READ_ONLY);
  platform.add_file("C:/F/OLD.TXT", {}, DosDateTime{}, ATTR_DIRECTORY | ATTR_ARCHIVE);
  struct Case {
    const char* filter;
    std::vector<std::string> listed;
  };
  const Case cases[] = {
      {"*.*", {"..", "A.TXT", "B.txt", "C.TX", "D.DOC", "DIR.DOC", "NOEXT", "OLD", "OLD.TXT"}},
      {"*.TXT", {"..", "A.TXT", "B.txt", "DIR.DOC", "OLD.TXT"}},
      {"??txt", {"..", "A.TXT", "B.txt", "DIR.DOC", "OLD.TXT"}},
      {"*.", {"..", "DIR.DOC", "NOEXT", "OLD"}},
      {"*", {"..", "DIR.DOC", "NOEXT", "OLD"}},
      {"*.*X", {"..", "A.TXT", "B.txt", "C.TX", "D.DOC", "DIR.DOC", "NOEXT", "OLD", "OLD.TXT"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    DirectoryList list;
    EXPECT_EQ(list.read_directory(platform, "C:/F/*.*", c.filter),
              static_cast<int>(c.listed.size()));
    list.sort_entries();
    EXPECT_EQ(names(list), c.listed);
  }
}

TEST(ReadDirectory, FirstSearchErrors) {
  struct Case {
    int error;
    int result;
  };
  const Case cases[] = {{2, 0},    {3, 0},  {18, 0},    {0x35, 0},  {0x3F, 0},           {0x40, 0},
                        {0x43, 0}, {5, -1}, {0x15, -1}, {0x1F, -1}, {error_critical, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    PickerPlatform platform;
    platform.add_file("C:/X.TXT", "x");
    DirectoryList list;
    ASSERT_EQ(list.read_directory(platform, "*.*", "*.*"), 1);
    platform.find_error = c.error;
    EXPECT_EQ(list.read_directory(platform, "*.*", "*.*"), c.result);
    EXPECT_EQ(list.file_count(), 0);
  }
}

TEST(ReadDirectory, ALaterSearchFailureKeepsWhatWasFound) {
  PickerPlatform platform;
  for (const char* name : {"A", "B", "C", "D"}) platform.add_file(std::string("C:/") + name, "");
  platform.fail_call(Call::find, 3);  // find first, one find next, then the failure
  DirectoryList list;
  EXPECT_EQ(list.read_directory(platform, "*.*", "*.*"), 2);
  EXPECT_EQ(names(list), (std::vector<std::string>{"A", "B"}));
}

TEST(ReadDirectory, StopsAtTheListsCapacity) {
  PickerPlatform platform;
  for (int i = 0; i < FILE_LIST_CAPACITY + 5; ++i) {
    platform.add_file("C:/MANY/F" + std::to_string(10000 + i), "");
  }
  DirectoryList list;
  EXPECT_EQ(list.read_directory(platform, "C:/MANY/*.*", "*.*"), FILE_LIST_CAPACITY);
  EXPECT_EQ(list.file_count(), FILE_LIST_CAPACITY);
  // ".." was found first and is among them.
  list.sort_entries();
  EXPECT_EQ(list.entry(0).dos_name, "..");
}

TEST(ReadDirectory, ANewListingDropsTheMarks) {
  PickerPlatform platform;
  platform.add_file("C:/A.TXT", "");
  DirectoryList list;
  list.read_directory(platform, "*.*", "*.*");
  list.entry(0).selected = 1;
  list.read_directory(platform, "*.*", "*.*");
  EXPECT_EQ(list.entry(0).selected, 0);
}

TEST(SortEntries, SignedByteOrder) {
  PickerPlatform platform;
  const std::vector<std::string> sorted = {"\x81NAME", "$TEMP",   "-DASH",  "..",         "A.TXT",
                                           "AB.TXT",   "ABX.TXT", "README", "README.TXT", "Z\xE9",
                                           "Z",        "ZA",      "zeta"};
  for (const std::string& name : sorted) {
    if (name != "..") platform.add_file("C:/S/" + name, "");
  }
  DirectoryList list;
  list.read_directory(platform, "C:/S/*.*", "*.*");
  list.sort_entries();
  EXPECT_EQ(names(list), sorted);
}

TEST(ProbeDrives, FindsTheDrivesThatExistWithoutTouchingADisk) {
  PickerPlatform platform;
  platform.drive(0).diskette_present = false;
  platform.drive(5).exists = true;
  platform.drive(9).exists = true;  // beyond what is probed
  platform.select_drive(1);
  DriveTable table = probe_drives(platform);
  EXPECT_EQ(table, (DriveTable{1, 1, 1, 0, 0, 1, 0, 0, 0, 0}));
  EXPECT_EQ(platform.current_drive(), 1);
  EXPECT_TRUE(platform.disk_calls.empty());
}

}  // namespace
}  // namespace ruvo
