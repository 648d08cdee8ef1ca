#include "picker/directory.h"

#include <gtest/gtest.h>

#include <set>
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
  for (int i = 0; i < list.file_count(); ++i) out.push_back(list.entry(i).name);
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
      // Nine digits and more are shown in whole K, M, ... rounded up, so
      // that the date stays whole.
      {"BIG.DAT", 0x20, 100000000, march_1991, "BIG      DAT    97657K 05/03/91"},
      {"GIG.DAT", 0x20, 1376404708, march_1991, "GIG      DAT  1344146K 05/03/91"},
      {"HUGE.ISO", 0x20, 12345678901LL, march_1991, "HUGE     ISO    11774M 05/03/91"},
      {"EXACT.K", 0x20, 1024LL * 9999999, march_1991, "EXACT    K    9999999K 05/03/91"},
      {"MAX.IMG", 0x20, INT64_MAX, march_1991, "MAX      IMG  8388608T 05/03/91"},
      // Whatever it is given keeps the columns: long parts end in '~', a
      // letter of code page 437 shows as itself in one cell, and any other
      // character or byte as '?'. (A listing puts aliases in place of such
      // names.)
      {"verylongname.html", 0x20, 10, march_1991, "verylon~ ht~        10 05/03/91"},
      {"archive.tar.gz", 0x20, 10, march_1991, "archive  ta~        10 05/03/91"},
      {"ninechars", 0x10, 0, march_1991, "ninecha~     <DIR>     05/03/91"},
      {"M\xC3\xBCller.txt", 0x20, 10, march_1991, "M\x81ller   txt        10 05/03/91"},
      {"\xE6\x97\xA5\xE6\x9C\xAC.txt", 0x20, 10, march_1991, "??       txt        10 05/03/91"},
      {"tab\there.\x7F", 0x20, 10, march_1991, "tab?here ?          10 05/03/91"},
      {"bad\xFF.txt", 0x20, 10, march_1991, "bad?     txt        10 05/03/91"},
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
  EXPECT_EQ(list.entry(0).name, "..");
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

// The first twelve columns of each line, the name part and the extension.
std::vector<std::string> name_columns(const DirectoryList& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.file_count(); ++i)
    out.push_back(list.entry(i).display_line.substr(0, 12));
  return out;
}

TEST(ReadDirectory, NamesThatDoNotFitShowAliasesAndNoTwoLinesLookAlike) {
  struct Case {
    std::string name;
    std::string columns;  // the name columns, as the screen's cells
    bool alias;
  };
  // In the order of the sorted list.
  const std::vector<Case> cases = {
      {"\xE6\x97\xA5\xE6\x9C\xAC.txt", "__~1     txt", true},  // characters the screen lacks
      {"..", "..          ", false},
      {".profile", "profil~1    ", true},       // a leading dot marks no extension
      {"ABCDEFGH.XYZ", "ABCDEFGH XYZ", false},  // exactly eight and three
      {"EMPTY.", "EMPTY~1     ", true},         // the dot would not show
      {"Long Directory", "LongDi~1    ", true},
      {"README", "README      ", false},
      {"a b.txt", "ab~1     txt", true},              // blanks are dropped
      {"archive.tar.gz", "archiv~1 gz ", true},       // the extension after the last dot
      {"bad\xFF.txt", "bad_~1   txt", true},          // a byte that is no UTF-8
      {"big.orig", "big~1    ori", true},             // an extension of four
      {"caf\xC3\xA9.txt", "caf\x82     txt", false},  // a letter code page 437 has
      {"cafe\xCC\x81.txt", "cafe_~1  txt", true},     // a combining accent it lacks
      {"longname_alpha1.txt", "longna~1 txt", true},
      {"longname_alpha2.txt", "longna~2 txt", true},
      {"noextension_long", "noexte~1    ", true},
      {"tab\there.txt", "tab_he~1 txt", true},  // a control character
      {"two.dots.c", "twodot~1 c  ", true},
  };
  PickerPlatform platform;
  const uint16_t date = dos_date(1991, 3, 5);
  for (const Case& c : cases) {
    if (c.name == "Long Directory")
      platform.add_file("C:/L/" + c.name, {}, DosDateTime{date, 0}, ATTR_DIRECTORY);
    else if (c.name != "..")
      platform.add_file("C:/L/" + c.name, std::vector<uint8_t>(42), DosDateTime{date, 0});
  }
  DirectoryList list;
  ASSERT_EQ(list.read_directory(platform, "C:/L/*.*", "*.*"), static_cast<int>(cases.size()));
  list.sort_entries();
  ASSERT_EQ(list.file_count(), static_cast<int>(cases.size()));
  std::set<std::string> seen;
  for (int i = 0; i < list.file_count(); ++i) {
    const FileEntry& entry = list.entry(i);
    const Case& c = cases[static_cast<size_t>(i)];
    SCOPED_TRACE(c.name);
    // The entry keeps the host's name; only its line shows the alias.
    EXPECT_EQ(entry.name, c.name);
    EXPECT_EQ(entry.display_line.substr(0, 12), c.columns);
    EXPECT_EQ(entry.alias, c.alias);
    EXPECT_TRUE(seen.insert(entry.display_line.substr(0, 12)).second) << "two lines alike";
  }
  // The rest of the line is as for any other name.
  EXPECT_EQ(list.entry(13).display_line, "longna~1 txt        42 05/03/91");
  EXPECT_EQ(list.entry(5).display_line, "LongDi~1     <DIR>     05/03/91");

  // A listing of the same directory gives the same aliases.
  list.read_directory(platform, "C:/L/*.*", "*.*");
  list.sort_entries();
  for (int i = 0; i < list.file_count(); ++i) {
    EXPECT_EQ(list.entry(i).display_line.substr(0, 12), cases[static_cast<size_t>(i)].columns);
  }
}

TEST(ReadDirectory, AliasesAreNumberedInSortedOrderAndSkipWhatIsShown) {
  struct Case {
    std::vector<std::string> names;    // as they are added; the fake lists them in byte order
    std::vector<std::string> columns;  // sorted
  };
  const Case cases[] = {
      // The search gives longname_z before longname_\xC3\xA9; sorted, the byte
      // C3h comes first, and so does its number.
      {{"longname_z.txt", "longname_\xC3\xA9.txt"}, {"longna~1 txt", "longna~2 txt"}},
      // A name that fits takes its own look; the aliases go round it, and
      // letter case does not tell two lines apart.
      {{"longna~1.TXT", "LongName_Beta.txt", "longname_alpha1.txt"},
       {"LongNa~2 txt", "longna~3 txt", "longna~1 TXT"}},
      // Numbers of two digits take a place of the name part.
      {{"page_number_1.txt", "page_number_2.txt", "page_number_3.txt", "page_number_4.txt",
        "page_number_5.txt", "page_number_6.txt", "page_number_7.txt", "page_number_8.txt",
        "page_number_9.txt", "page_numbers_10.txt", "page_numbers_11.txt"},
       {"page_n~1 txt", "page_n~2 txt", "page_n~3 txt", "page_n~4 txt", "page_n~5 txt",
        "page_n~6 txt", "page_n~7 txt", "page_n~8 txt", "page_n~9 txt", "page_~10 txt",
        "page_~11 txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names[0]);
    PickerPlatform platform;
    for (const std::string& name : c.names) platform.add_file("C:/" + name, "");
    DirectoryList list;
    list.read_directory(platform, "*.*", "*.*");
    list.sort_entries();
    EXPECT_EQ(name_columns(list), c.columns);
  }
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
