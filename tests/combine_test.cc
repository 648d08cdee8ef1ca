#include "parts/combine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <utility>

#include "codec/crc32.h"
#include "fake_platform.h"
#include "interactive/screen_reporter.h"
#include "parts/split.h"
#include "picker/marked_files.h"
#include "platform/dos_time.h"
#include "platform/keys.h"
#include "platform/posix/host_platform.h"
#include "temp_dir.h"

namespace ruvo {
namespace {

using test::Call;
using test::FakePlatform;
using Boxes = std::vector<std::pair<std::string, std::string>>;
using Files = std::vector<std::pair<std::string, std::string>>;  // name, contents

// The date and time the trailers carry: 15 June 2021, 14:30:00. Outputs the
// fake creates are dated otherwise, so a stamp that was not set shows.
const DosDateTime STAMP = make_dos_date_time(2021, 6, 15, 14, 30, 0);
const int32_t DATE_TIME = dos_date_time_value(STAMP);

// Bodies that end in "_", in a partial end marker broken by a '_' that
// begins the real one, and in "_end": the marker must be found at the
// first place it stands, whatever comes before it. They end inside lines,
// as byte mode cuts them, so the first two have the same length.
const std::string BODIES[3] = {"Hello, world!_", "mid_end_of_par", "tail\r\n_end"};
const std::string INPUT = BODIES[0] + BODIES[1] + BODIES[2];
const std::string MAIL = "From: IW2XYZ@I0TVL\r\nSubject: ruvo parts\r\n\r\n";

uint32_t checksum_of(std::string_view body) {
  return crc32_update(0, reinterpret_cast<const uint8_t*>(body.data()), body.size());
}

struct PartLayout {
  int number;
  int count = 3;
  std::string name = "DATA.RVO";
  std::string body;
  int version = 2;
  std::string header_end = "\r\n";
  int32_t date_time = DATE_TIME;
};

std::string part_text(const PartLayout& p) {
  std::string header = part_header(p.number, p.count, p.name);
  header.replace(header.size() - 2, 2, p.header_end);
  return header + p.body +
         part_trailer(p.number, p.count, p.name, p.version,
                      static_cast<int32_t>(checksum_of(p.body)), p.date_time);
}

// Part n of the three-part DATA.RVO.
std::string part(int n) { return part_text({n, 3, "DATA.RVO", BODIES[n - 1]}); }

// Part 2 with one letter of its body changed after the checksum was made.
const std::string DAMAGED_BODY = "mud_end_of_par";
std::string damaged_part(int n) {
  std::string text = part(n);
  text.replace(text.find(BODIES[n - 1]), BODIES[n - 1].size(), DAMAGED_BODY);
  return text;
}

// Records the progress line whenever the screen is shown.
class CombinePlatform : public FakePlatform {
 public:
  void present() override {
    FakePlatform::present();
    std::string line = text_at(19, 10, 38);
    if (labels.empty() || labels.back() != line) labels.push_back(line);
  }
  std::vector<std::string> labels;
};

// Parts go into C:/in/, the output into the current directory C:/out.
struct CombineRun {
  CombinePlatform platform;
  Screen screen{platform};
  ScreenReporter reporter{screen};
  DirectoryList list;
  std::string directory = "C:/in/";

  CombineRun() {
    platform.add_directory("C:/out");
    platform.drive(DRIVE_C).current_directory = "out";
  }

  void add(const Files& files) {
    for (const auto& [name, text] : files) platform.add_file(directory + name, text);
  }

  // Lists the directory as the picker does and marks every file but those
  // named in unmarked.
  void mark_all(const std::set<std::string>& unmarked = {}) {
    list.read_directory(platform, directory + "*.*", "*.*");
    list.sort_entries();
    for (int i = 0; i < list.file_count(); ++i) {
      FileEntry& entry = list.entry(i);
      entry.selected = !entry.is_directory() && unmarked.count(entry.name) == 0 ? 1 : 0;
    }
  }

  // Runs combine on the marked files, its question asked in a box, and
  // shows the reports before its closing line as the boxes the program
  // shows for them.
  Outcome combine_outcome(int64_t block_size = STREAM_BLOCK_SIZE) {
    TextBuffer before = platform.cells();
    Outcome outcome = combine_parts(platform, reporter, marked_files(list, directory),
                                    CombineOptions{.block_size = block_size});
    // Every window has been closed again, and every file.
    EXPECT_EQ(platform.cells(), before);
    EXPECT_EQ(platform.open_handles(), 0u);
    for (size_t i = 0; i + 1 < outcome.messages.size(); ++i) {
      platform.echoed.emplace_back(outcome.messages[i].line1, outcome.messages[i].line2);
    }
    return outcome;
  }
  // 1 for a regular end, -1 otherwise.
  int combine(int64_t block_size = STREAM_BLOCK_SIZE) {
    return combine_outcome(block_size).last().line1 == "Regular End of Combine." ? 1 : -1;
  }

  std::string output(const std::string& name = "DATA.RVO") const {
    return platform.file_text("C:/out/" + name);
  }
  bool has_output(const std::string& name = "DATA.RVO") const {
    return platform.exists("C:/out/" + name);
  }
};

void expect_stamp(const FakePlatform& platform, const std::string& path, DosDateTime stamp) {
  DosDateTime got = platform.file_stamp(path);
  EXPECT_EQ(got.date, stamp.date);
  EXPECT_EQ(got.time, stamp.time);
}

// ---- Sets that join.

struct JoinCase {
  const char* what;
  Files files;
};

// Failures name the case, not its bytes.
void PrintTo(const JoinCase& c, std::ostream* os) { *os << c.what; }

class Joins : public ::testing::TestWithParam<JoinCase> {};

TEST_P(Joins, GiveTheInputBackDated) {
  // Reads and views of every size put block boundaries inside markers and
  // fields.
  for (int64_t block : {int64_t{1}, int64_t{2}, int64_t{5}, int64_t{13}, int64_t{14}, int64_t{15},
                        int64_t{64}, int64_t{100}, STREAM_BLOCK_SIZE}) {
    for (bool views : {true, false}) {
      SCOPED_TRACE("block size " + std::to_string(block) + (views ? ", viewed" : ", read"));
      CombineRun run;
      run.platform.views = views;
      run.add(GetParam().files);
      run.mark_all();
      EXPECT_EQ(run.combine(block), 1);
      EXPECT_EQ(run.output(), INPUT);
      expect_stamp(run.platform, "C:/out/DATA.RVO", STAMP);
      EXPECT_EQ(run.platform.echoed, Boxes{});
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Combine, Joins,
    ::testing::Values(
        JoinCase{"own_files",
                 {{"DATA.001", part(1)}, {"DATA.002", part(2)}, {"DATA.003", part(3)}}},
        JoinCase{"list_order_not_part_order",
                 {{"A.TXT", part(3)}, {"B.TXT", part(1)}, {"C.TXT", part(2)}}},
        JoinCase{"one_capture_with_mail_between",
                 {{"CAPTURE.TXT", MAIL + part(2) + MAIL + part(3) + MAIL + part(1) + MAIL}}},
        JoinCase{"shuffled_across_mailboxes",
                 {{"BOX1.TXT", MAIL + part(3) + MAIL + part(1)}, {"BOX2.TXT", part(2) + MAIL}}},
        JoinCase{"parts_back_to_back_without_line_ends",
                 {{"RAW",
                   [] {
                     // Trailers without their CR LF, the next header right
                     // behind the last field.
                     std::string text;
                     for (int n : {3, 1, 2}) {
                       std::string p = part(n);
                       text += p.substr(0, p.size() - 2);
                     }
                     return text;
                   }()}}}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(Combine, ShowsProgressAndTheDriverReportsARegularEnd) {
  CombineRun run;
  run.add({{"DATA.001", part(1)}, {"DATA.002", part(2)}, {"DATA.003", part(3)}});
  run.mark_all();
  Outcome outcome = run.combine_outcome();
  EXPECT_EQ(outcome.last().line1, "Regular End of Combine.");
  EXPECT_EQ(outcome.last().line2, "  ");
  EXPECT_EQ(box_width(outcome.last().kind), 40);
  EXPECT_TRUE(outcome.succeeded());
  const auto& labels = run.platform.labels;
  auto shown = [&](const std::string& text) {
    return std::find(labels.begin(), labels.end(), text + std::string(38 - text.size(), ' ')) !=
           labels.end();
  };
  EXPECT_TRUE(shown("Found block 3 of 3 of DATA.RVO"));
  EXPECT_TRUE(shown("Join block 1 of 3 of DATA.RVO"));
  EXPECT_TRUE(shown("Join block 3 of 3 of DATA.RVO"));
}

TEST(Combine, HeaderNamingADriveAndDirectoryJoinsIntoTheCurrentDirectory) {
  CombineRun run;
  for (int n = 1; n <= 2; ++n) {
    run.platform.add_file("C:/in/X." + std::to_string(n),
                          part_text({n, 2, "A:\\X.RVO", BODIES[n - 1]}));
  }
  run.mark_all();
  EXPECT_EQ(run.combine(), 1);
  EXPECT_EQ(run.output("X.RVO"), BODIES[0] + BODIES[1]);
  EXPECT_EQ(run.platform.file_paths(),
            (std::vector<std::string>{"C:/in/X.1", "C:/in/X.2", "C:/out/X.RVO"}));
}

TEST(Combine, OldVersionWarnsAndJoinsWithoutChecksumsOrDate) {
  CombineRun run;
  for (int n = 1; n <= 3; ++n) {
    // Version 1 trailers carry no checksum to check; part 2's header line
    // ends in a lone LF, after which its body begins all the same.
    run.platform.add_file("C:/in/DATA.00" + std::to_string(n),
                          part_text({n, 3, "DATA.RVO", BODIES[n - 1], 1, n == 2 ? "\n" : "\r\n"}));
  }
  run.mark_all();
  EXPECT_EQ(run.combine(), 1);
  EXPECT_EQ(run.platform.echoed, (Boxes{{"WARNING!!! File is split with an old version of ruvo",
                                         "  It's not possible to make the checksum control !"}}));
  EXPECT_EQ(run.output(), INPUT);
  EXPECT_NE(run.platform.file_stamp("C:/out/DATA.RVO").date, STAMP.date);
}

// A split of more than a hundred parts joins, and a copy of a part that
// arrives again is passed over.
TEST(Combine, SplitOf150PartsJoinsAndACopyOfAPartIsPassedOver) {
  CombineRun run;
  std::mt19937 random(7);
  std::vector<uint8_t> input(150 * 1000);
  for (auto& b : input) b = static_cast<uint8_t>(random());
  run.platform.add_file("C:/in/BIG.RVO", input, STAMP);
  run.platform.drive(DRIVE_C).current_directory = "in";
  int source = run.platform.open_read("BIG.RVO");
  ASSERT_TRUE(split_file(run.platform, run.reporter, source, "BIG.RVO",
                         static_cast<int64_t>(input.size()), SplitOptions{true, 1000})
                  .succeeded());
  ASSERT_TRUE(run.platform.exists("C:/in/BIG.150"));
  ASSERT_FALSE(run.platform.exists("C:/in/BIG.151"));
  run.platform.drive(DRIVE_C).current_directory = "out";
  run.platform.add_file("C:/in/ZZ.TXT", MAIL + run.platform.file_text("C:/in/BIG.001") + MAIL);
  run.mark_all({"BIG.RVO"});
  int opens_before = run.platform.call_count(Call::open);
  EXPECT_EQ(run.combine(), 1);
  EXPECT_EQ(run.platform.file_data("C:/out/BIG.RVO"), input);
  expect_stamp(run.platform, "C:/out/BIG.RVO", STAMP);
  // 151 files searched, each part file opened again for the check of the
  // output's name and for the join; the copies of part 1 compared.
  EXPECT_EQ(run.platform.call_count(Call::open) - opens_before, 151 + 2 * 150 + 2);
}

// ---- Parts as mail systems deliver them.

// A text of CR LF lines of 76 characters with empty lines among them.
std::string encoded_like_text() {
  std::mt19937 random(11);
  std::string text;
  for (int line = 0; line < 40; ++line) {
    if (line % 9 == 4) text += "\r\n";
    for (int i = 0; i < 76; ++i) text += static_cast<char>('!' + random() % 86);
    text += "\r\n";
  }
  return text;
}

// The bodies split makes of text: in line mode each ends with the first
// line end at or past block bytes, in byte mode each is block bytes.
std::vector<std::string> cut(const std::string& text, size_t block, bool byte_mode) {
  std::vector<std::string> bodies;
  for (size_t at = 0; at < text.size();) {
    size_t end = std::min(text.size(), at + block);
    if (!byte_mode && end < text.size()) end = text.find("\r\n", end - 1) + 2;
    bodies.push_back(text.substr(at, end - at));
    at = end;
  }
  return bodies;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

struct ArrivalCase {
  const char* what;
  std::string line_end;  // what CR LF became on the way
  bool byte_mode;
  size_t block;
};

void PrintTo(const ArrivalCase& c, std::ostream* os) { *os << c.what; }

class Arrivals : public ::testing::TestWithParam<ArrivalCase> {};

// Parts whose line ends a mail system changed, saved shuffled into three
// mailboxes: each part's checksum matches once its line ends are restored,
// and the text comes back byte for byte.
TEST_P(Arrivals, JoinByteForByte) {
  const ArrivalCase& c = GetParam();
  const std::string text = encoded_like_text();
  std::vector<std::string> bodies = cut(text, c.block, c.byte_mode);
  const int count = static_cast<int>(bodies.size());
  std::vector<std::string> boxes(3, MAIL);
  std::mt19937 random(5);
  std::vector<int> order(bodies.size());
  for (int n = 1; n <= count; ++n) order[static_cast<size_t>(n - 1)] = n;
  std::shuffle(order.begin(), order.end(), random);
  for (int n : order) {
    boxes[random() % 3] +=
        part_text({n, count, "DATA.RVO", bodies[static_cast<size_t>(n - 1)]}) + MAIL;
  }
  CombineRun run;
  for (size_t i = 0; i < boxes.size(); ++i) {
    run.platform.add_file("C:/in/BOX" + std::to_string(i),
                          replace_all(boxes[i], "\r\n", c.line_end));
  }
  run.mark_all();
  EXPECT_EQ(run.combine(), 1);
  EXPECT_EQ(run.output(), text);
  expect_stamp(run.platform, "C:/out/DATA.RVO", STAMP);
  EXPECT_EQ(run.platform.echoed, Boxes{});
}

INSTANTIATE_TEST_SUITE_P(Combine, Arrivals,
                         ::testing::Values(ArrivalCase{"as_written_line_mode", "\r\n", false, 300},
                                           ArrivalCase{"lf_line_mode", "\n", false, 300},
                                           ArrivalCase{"cr_line_mode", "\r", false, 300},
                                           // Cuts of 77 bytes fall inside line ends of 78.
                                           ArrivalCase{"lf_byte_mode", "\n", true, 77},
                                           ArrivalCase{"cr_byte_mode", "\r", true, 77},
                                           ArrivalCase{"lf_byte_mode_long_parts", "\n", true,
                                                       1000}),
                         [](const auto& info) { return std::string(info.param.what); });

// Encoded data can hold the markers' letters, never a marker followed by its
// fields: such text inside a body is passed over.
TEST(Combine, MarkersWithoutTheirFieldsInsideABodyArePassedOver) {
  const std::string bodies[2] = {"a_end_of_part_b_begin_of_part_c", "_end_of_part_ 1 of"};
  CombineRun run;
  run.add({{"X.1", part_text({1, 2, "X.RVO", bodies[0]})},
           {"X.2", part_text({2, 2, "X.RVO", bodies[1]})}});
  run.mark_all();
  EXPECT_EQ(run.combine(), 1);
  EXPECT_EQ(run.output("X.RVO"), bodies[0] + bodies[1]);
}

// ---- Sets.

// The parts of several split files in the same mailboxes: each complete set
// is joined in turn, each incomplete one reported with the numbers missing.
TEST(Combine, EachSetIsJoinedOrReportedOnItsOwn) {
  auto of = [](const char* name, int n, int count) {
    return part_text({n, count, name, std::string(name) + " body " + std::to_string(n)});
  };
  CombineRun run;
  run.add({{"BOX1", MAIL + of("A.TXT", 2, 2) + MAIL + of("C.TXT", 2, 4) + of("B.TXT", 1, 2)},
           {"BOX2", of("B.TXT", 2, 2) + MAIL + of("A.TXT", 1, 2) + MAIL}});
  run.mark_all();
  Outcome outcome = run.combine_outcome();
  EXPECT_EQ(outcome.status, Status::failed);
  EXPECT_EQ(outcome.batch_text(),
            "Regular End of Combine.\n"
            "Found only 1 block of 4 of C.TXT\nMissing parts: 1, 3, 4\n"
            "        End of Combine.\n"
            "Regular End of Combine.\n");
  EXPECT_EQ(outcome.messages[1].line2, "Missing parts: 1, 3, 4");
  EXPECT_EQ(run.output("A.TXT"), "A.TXT body 1A.TXT body 2");
  EXPECT_EQ(run.output("B.TXT"), "B.TXT body 1B.TXT body 2");
  EXPECT_FALSE(run.has_output("C.TXT"));
}

// Parts of different files, or of two splits of one file made at different
// times, never join into one.
TEST(Combine, PartsOfDifferentSetsNeverJoin) {
  const int32_t later = dos_date_time_value(make_dos_date_time(2022, 1, 2, 3, 4, 6));
  struct Case {
    const char* what;
    PartLayout first;
    PartLayout second;
  };
  for (const Case& c : {
           Case{"names", {1, 2, "A.TXT", "a"}, {2, 2, "B.TXT", "b"}},
           Case{"counts", {3, 3, "A.TXT", "c"}, {1, 2, "A.TXT", "a"}},
           Case{"dates", {1, 2, "A.TXT", "a"}, {2, 2, "A.TXT", "b", 2, "\r\n", later}},
       }) {
    SCOPED_TRACE(c.what);
    CombineRun run;
    run.add({{"P.1", part_text(c.first)}, {"P.2", part_text(c.second)}});
    run.mark_all();
    Outcome outcome = run.combine_outcome();
    EXPECT_EQ(outcome.status, Status::failed);
    ASSERT_EQ(outcome.messages.size(), 4u);
    EXPECT_EQ(outcome.messages[0].line1.substr(0, 13), "Found only 1 ");
    EXPECT_EQ(outcome.messages[2].line1.substr(0, 13), "Found only 1 ");
    EXPECT_EQ(run.platform.call_count(Call::create), 0);
  }
}

// Of two different copies of a part, the one whose body matches its
// checksum is joined, whichever comes first.
TEST(Combine, OfTwoCopiesTheGoodOneIsJoined) {
  for (bool damaged_first : {true, false}) {
    CombineRun run;
    std::string copies =
        damaged_first ? damaged_part(2) + MAIL + part(2) : part(2) + damaged_part(2);
    run.add({{"DATA.001", part(1)}, {"MAIL.TXT", copies}, {"DATA.003", part(3)}});
    run.mark_all();
    EXPECT_EQ(run.combine(), 1);
    EXPECT_EQ(run.output(), INPUT);
    EXPECT_EQ(run.platform.echoed, Boxes{});
  }
}

// A date and time that is no date (0, month 0) is never set.
TEST(Combine, TrailersWithoutARealDateLeaveTheFileUndated) {
  for (int32_t value : {0, dos_date_time_value(DosDateTime{0x5200, 0x0000})}) {
    CombineRun run;
    for (int n = 1; n <= 3; ++n) {
      run.platform.add_file("C:/in/DATA.00" + std::to_string(n),
                            part_text({n, 3, "DATA.RVO", BODIES[n - 1], 2, "\r\n", value}));
    }
    run.mark_all();
    EXPECT_EQ(run.combine(), 1);
    EXPECT_EQ(run.output(), INPUT);
    EXPECT_EQ(run.platform.call_count(Call::set_time), 0);
  }
}

// ---- Sets that are refused before anything is written.

struct RefusalCase {
  const char* what;
  Files files;
  std::string line1;
  std::string line2 = "  ";
  std::function<void(CombineRun&)> setup = {};
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.what; }

class Refusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusals, StopWithTheirReportAndCreateNothing) {
  const RefusalCase& c = GetParam();
  CombineRun run;
  run.add(c.files);
  if (c.setup) c.setup(run);
  run.mark_all();
  std::vector<std::string> files_before = run.platform.file_paths();
  Outcome outcome = run.combine_outcome();
  EXPECT_EQ(outcome.last().line1, "        End of Combine.");
  EXPECT_EQ(run.platform.echoed, (Boxes{{c.line1, c.line2}}));
  // A batch run prints what the box's second line says too.
  if (c.line2 != "  ") {
    EXPECT_NE(outcome.messages.front().batch_text.find(c.line2), std::string::npos)
        << outcome.batch_text();
  }
  EXPECT_EQ(run.platform.file_paths(), files_before);
  EXPECT_EQ(run.platform.open_handles(), 0u);
  EXPECT_EQ(run.platform.call_count(Call::create), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Combine, Refusals,
    ::testing::Values(
        RefusalCase{"two_different_good_copies_of_a_part",
                    {{"CAPTURE.TXT", part(2) + MAIL + part(1)},
                     {"DATA.002", part_text({2, 3, "DATA.RVO", "another body"})},
                     {"DATA.003", part(3)}},
                    "Duplicate of part 2 of 3 of DATA.RVO"},
        RefusalCase{"only_parts_1_and_3",
                    {{"DATA.001", part(1)}, {"DATA.003", part(3)}},
                    "Found only 2 block of 3 of DATA.RVO",
                    "Missing part: 2"},
        RefusalCase{
            "no_header", {{"MAIL.TXT", MAIL + "_begin_of_par"}}, "           No block found!"},
        RefusalCase{"nothing_marked", {}, "           No block found!"},
        // A marker without the fields of a header is ordinary text.
        RefusalCase{"header_number_not_a_number",
                    {{"NOTE.TXT", "_begin_of_part_ two of 3 of file DATA.RVO\r\n"}},
                    "           No block found!"},
        RefusalCase{"header_ends_before_the_name",
                    {{"NOTE.TXT", "_begin_of_part_ 1 of 3 of file"}},
                    "           No block found!"},
        RefusalCase{"header_fields_on_the_next_line",
                    {{"NOTE.TXT", "type _begin_of_part_\r\n1 of 3 of file DATA.RVO\r\n"}},
                    "           No block found!"},
        RefusalCase{"name_is_dot_dot",
                    {{"P.1", part_text({1, 2, "..", "a"})}, {"P.2", part_text({2, 2, "..", "b"})}},
                    "Can't open ",
                    ".."},
        RefusalCase{
            "name_is_only_a_directory",
            {{"P.1", part_text({1, 2, "A:\\", "a"})}, {"P.2", part_text({2, 2, "A:\\", "b"})}},
            "Can't open ",
            ""},
        RefusalCase{"name_with_a_control_character",
                    {{"P.1", part_text({1, 2, "\x1b[2J", "a"})},
                     {"P.2", part_text({2, 2, "\x1b[2J", "b"})}},
                    "Can't open ",
                    "^[[2J"},
        RefusalCase{"marked_file_cannot_be_opened",
                    {{"DATA.001", part(1)}},
                    "Can't open ",
                    "DATA.001",
                    [](CombineRun& run) { run.platform.fail_call(Call::open, 1); }},
        RefusalCase{"output_would_replace_a_part_file",
                    {{"DATA.RVO", MAIL + part(1) + MAIL + part(3)}, {"DATA.002", part(2)}},
                    "Output would replace a part file:",
                    "DATA.RVO",
                    [](CombineRun& run) { run.platform.drive(DRIVE_C).current_directory = "in"; }}),
    [](const auto& info) { return std::string(info.param.what); });

// ---- Parts that cannot be used, reported and passed over.

struct PassOverCase {
  const char* what;
  std::string text;  // what stands before the good parts in the same file
  std::string line1;
  std::string line2 = "  ";
};

void PrintTo(const PassOverCase& c, std::ostream* os) { *os << c.what; }

class PassedOver : public ::testing::TestWithParam<PassOverCase> {};

// The search goes on right behind the part's header: the good set after it
// in the same file is joined, and the run is no success.
TEST_P(PassedOver, TheSearchGoesOnAndTheOtherSetsJoin) {
  const PassOverCase& c = GetParam();
  auto good = [](int n) { return part_text({n, 3, "GOOD.RVO", BODIES[n - 1]}); };
  CombineRun run;
  run.add({{"DATA.001", c.text + MAIL + good(2) + MAIL + good(1) + good(3)}});
  run.mark_all();
  Outcome outcome = run.combine_outcome();
  EXPECT_EQ(outcome.status, Status::failed);
  EXPECT_EQ(outcome.last().line1, "Regular End of Combine.");
  EXPECT_EQ(run.platform.echoed, (Boxes{{c.line1, c.line2}}));
  EXPECT_EQ(run.output("GOOD.RVO"), INPUT);
  EXPECT_FALSE(run.has_output("DATA.RVO"));
}

INSTANTIATE_TEST_SUITE_P(
    Combine, PassedOver,
    ::testing::Values(PassOverCase{"part_zero", part_text({0, 3, "DATA.RVO", "x"}),
                                   "Duplicate of part 0 of 3 of DATA.RVO"},
                      PassOverCase{"no_end_marker",
                                   part_header(1, 3, "DATA.RVO") + "Hello_end_of_par",
                                   "Problems in part 1 of 3 of DATA.RVO"},
                      PassOverCase{"trailer_names_another_file",
                                   part_header(1, 3, "DATA.RVO") + "x" +
                                       part_trailer(1, 3, "data.rvo", 2, 0, DATE_TIME),
                                   "Problems in part 1 of 3 of DATA.RVO"},
                      PassOverCase{"trailer_without_fields",
                                   part_header(1, 3, "DATA.RVO") + "x_end_of_part_ 1 of",
                                   "Problems in part 1 of 3 of DATA.RVO"},
                      PassOverCase{"number_beyond_the_table",
                                   part_text({1000, 1000, "DATA.RVO", "x"}),
                                   "Part 1000 of 1000 of DATA.RVO out of range", "DATA.001"},
                      PassOverCase{"negative_number", part_text({-2, 3, "DATA.RVO", "x"}),
                                   "Part -2 of 3 of DATA.RVO out of range", "DATA.001"},
                      PassOverCase{"number_beyond_its_count", part_text({7, 3, "JUNK.RVO", "x"}),
                                   "Part 7 of 3 of JUNK.RVO out of range", "DATA.001"},
                      PassOverCase{"count_zero", part_text({1, 0, "DATA.RVO", "x"}),
                                   "Part 1 of 0 of DATA.RVO out of range", "DATA.001"},
                      PassOverCase{"name_longer_than_the_host_allows",
                                   part_text({1, 2, std::string(host_name_max() + 1, 'N'), "x"}),
                                   "File name too long in part 1 of 2", "DATA.001"}),
    [](const auto& info) { return std::string(info.param.what); });

// Headers that are never ended cost one search of the file between them,
// not one search each: each is reported, and the part after them joins.
TEST(Combine, ManyHeadersNeverEndedAreEachReportedOnce) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += part_header(1, 3, "JUNK.RVO") + MAIL;
  CombineRun run;
  run.add({{"BOX", part(1) + text + part(2) + part(3) + text}});
  run.mark_all();
  Outcome outcome = run.combine_outcome(64);
  EXPECT_EQ(outcome.messages.size(), 4001u);
  EXPECT_EQ(outcome.messages[1].line1, "Problems in part 1 of 3 of JUNK.RVO");
  EXPECT_EQ(outcome.last().line1, "Regular End of Combine.");
  EXPECT_EQ(run.output(), INPUT);
  // The file is read about twice, not once for each header.
  EXPECT_LT(run.platform.call_count(Call::read), 3 * static_cast<int>(text.size() * 2 / 64));
}

// A header may claim any count: what is kept and reported grows with the
// parts found, and the numbers missing are given as runs.
TEST(Combine, SetsClaimingManyPartsTakeRoomOnlyForThoseFound) {
  std::string text;
  for (int i = 0; i < 3000; ++i) {
    std::string name = "S";
    name += std::to_string(i);
    text += part_text({1, 999, name, "x"});
  }
  text += part_text({5, 999, "S0", "y"}) + part_text({999, 999, "S1", "z"});
  CombineRun run;
  run.add({{"BOX", text}});
  run.mark_all();
  Outcome outcome = run.combine_outcome();
  ASSERT_EQ(outcome.messages.size(), 6000u);
  EXPECT_EQ(outcome.messages[0].batch_text,
            "Found only 2 block of 999 of S0\nMissing parts: 2-4, 6-999\n");
  EXPECT_EQ(outcome.messages[2].batch_text,
            "Found only 2 block of 999 of S1\nMissing parts: 2-998\n");
  EXPECT_EQ(outcome.messages[4].line2, "Missing parts: 2-999");
}

// Two different copies of a part that both match their checksums leave
// their set refused; the other sets are joined.
TEST(Combine, DifferentGoodCopiesRefuseTheirSetOnly) {
  auto other = [](int n) { return part_text({n, 3, "GOOD.RVO", BODIES[n - 1]}); };
  CombineRun run;
  run.add({{"BOX", part(1) + part(2) + part_text({2, 3, "DATA.RVO", "another body!!"}) + part(3) +
                       other(1) + other(2) + other(3)}});
  run.mark_all();
  Outcome outcome = run.combine_outcome();
  EXPECT_EQ(outcome.status, Status::failed);
  EXPECT_EQ(outcome.batch_text(),
            "Duplicate of part 2 of 3 of DATA.RVO\n        End of Combine.\n"
            "Regular End of Combine.\n");
  EXPECT_FALSE(run.has_output());
  EXPECT_EQ(run.output("GOOD.RVO"), INPUT);
}

// A file that fails to read while it is searched may have held parts: the
// sets found are joined, and the run is no success.
TEST(Combine, AReadFailureInTheSearchFailsTheRun) {
  CombineRun run;
  run.add({{"BOX1", part(1) + part(2) + part(3)}, {"BOX2", MAIL + MAIL}});
  run.platform.views = false;
  run.mark_all();
  // BOX1 is read to its end in two reads; the first read of BOX2 fails.
  run.platform.fail_call(Call::read, 3);
  Outcome outcome = run.combine_outcome();
  EXPECT_EQ(outcome.status, Status::failed);
  EXPECT_EQ(outcome.batch_text(), "Disk error while reading BOX2\nRegular End of Combine.\n");
  EXPECT_EQ(run.output(), INPUT);
}

// A part file that changed after it was searched fails the join as a read
// would: the bytes copied are checked against the checksum as they go.
TEST(Combine, APartChangedBeforeItsJoinIsAReadError) {
  class ChangingPlatform : public CombinePlatform {
   public:
    void present() override {
      CombinePlatform::present();
      if (labels.back().starts_with("Join block 2 of 3") && !changed) {
        changed = true;
        add_file("C:/in/DATA.002", damaged_part(2));
      }
    }
    bool changed = false;
  };
  for (bool views : {true, false}) {
    CombineRun run;
    ChangingPlatform platform;
    Screen screen(platform);
    ScreenReporter reporter(screen);
    platform.views = views;
    platform.add_directory("C:/out");
    platform.drive(DRIVE_C).current_directory = "out";
    platform.add_file("C:/out/DATA.RVO", "the good file");
    for (int n = 1; n <= 3; ++n) {
      platform.add_file("C:/in/DATA.00" + std::to_string(n), part(n));
    }
    std::vector<PartSource> files;
    for (int n = 1; n <= 3; ++n) {
      files.push_back({"C:/in/DATA.00" + std::to_string(n), "DATA.00" + std::to_string(n)});
    }
    Outcome outcome = combine_parts(platform, reporter, files);
    EXPECT_TRUE(platform.changed);
    EXPECT_EQ(outcome.status, Status::failed);
    EXPECT_EQ(outcome.messages.front().batch_text, "Error reading DATA.002\n");
    EXPECT_EQ(outcome.messages[1].line1, "        End of Combine.");
    EXPECT_EQ(platform.file_text("C:/out/DATA.RVO"), "the good file");
  }
}

// A file of the output's name that holds no part still to be read may be
// replaced, even in the picked directory.
TEST(Combine, OutputMayReplaceAMarkedFileThatHoldsNoPart) {
  CombineRun run;
  run.add({{"DATA.001", part(1)},
           {"DATA.002", part(2)},
           {"DATA.003", part(3)},
           {"DATA.RVO", "an older join"}});
  run.platform.drive(DRIVE_C).current_directory = "in";
  run.mark_all();
  EXPECT_EQ(run.combine(), 1);
  EXPECT_EQ(run.platform.file_text("C:/in/DATA.RVO"), INPUT);
}

// A join that failed or could not be verified never replaces a file of its
// name: that file stays, and the join is kept beside it.
TEST(Combine, AnUnverifiedJoinIsKeptBesideAnExistingFile) {
  struct Case {
    const char* what;
    Files files;
    std::function<void(CombineRun&)> setup;
    std::string closing;
  };
  const Case cases[] = {
      {"checksum_error_answered_n",
       {{"DATA.001", part(1)}, {"DATA.002", damaged_part(2)}, {"DATA.003", part(3)}},
       [](CombineRun& run) { run.platform.push_key('n'); },
       "        End of Combine."},
      {"checksum_error_answered_y",
       {{"DATA.001", part(1)}, {"DATA.002", damaged_part(2)}, {"DATA.003", part(3)}},
       [](CombineRun& run) { run.platform.push_key('y'); },
       "        End of Combine."},
      {"disk_full",
       {{"DATA.001", part(1)}, {"DATA.002", part(2)}, {"DATA.003", part(3)}},
       [](CombineRun& run) { run.platform.disk_capacity = 9; },
       "        End of Combine."},
      {"old_version",
       {{"DATA.001", part_text({1, 3, "DATA.RVO", BODIES[0], 1})},
        {"DATA.002", part_text({2, 3, "DATA.RVO", BODIES[1], 1})},
        {"DATA.003", part_text({3, 3, "DATA.RVO", BODIES[2], 1})}},
       [](CombineRun&) {},
       "Regular End of Combine."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CombineRun run;
    run.add(c.files);
    run.platform.add_file("C:/out/DATA.RVO", "the good file");
    c.setup(run);
    run.mark_all();
    Outcome outcome = run.combine_outcome();
    EXPECT_NE(outcome.status, Status::succeeded);
    EXPECT_EQ(run.output(), "the good file");
    EXPECT_TRUE(run.has_output("DATA.RVO.1"));
    ASSERT_GE(outcome.messages.size(), 2u);
    EXPECT_EQ(outcome.messages[outcome.messages.size() - 2].line1, c.closing);
    EXPECT_EQ(outcome.last().batch_text, "Kept the existing DATA.RVO; this output is DATA.RVO.1\n");
  }
  // A verified join replaces it.
  CombineRun run;
  run.add({{"DATA.001", part(1)}, {"DATA.002", part(2)}, {"DATA.003", part(3)}});
  run.platform.add_file("C:/out/DATA.RVO", "an older join");
  run.mark_all();
  EXPECT_EQ(run.combine(), 1);
  EXPECT_EQ(run.output(), INPUT);
  EXPECT_FALSE(run.has_output("DATA.RVO.1"));
}

// ---- The checksum question.

struct QuestionCase {
  const char* what;
  std::vector<uint16_t> keys;
  int asked;
  bool goes_on;
  bool headless = false;
};

void PrintTo(const QuestionCase& c, std::ostream* os) { *os << c.what; }

class ChecksumQuestion : public ::testing::TestWithParam<QuestionCase> {};

// A letter of part 2's body changed on the way, so that its checksum fails
// in every form.
TEST_P(ChecksumQuestion, IsAskedUntilYesOrNo) {
  const QuestionCase& c = GetParam();
  CombineRun run;
  run.add({{"DATA.001", part(1)}, {"DATA.002", damaged_part(2)}, {"DATA.003", part(3)}});
  run.mark_all();
  for (uint16_t key : c.keys) run.platform.push_key(key);
  run.platform.is_headless = c.headless;
  TextBuffer before = run.platform.cells();
  Outcome outcome = run.combine_outcome();
  EXPECT_EQ(run.platform.cells(), before);
  EXPECT_EQ(run.platform.open_handles(), 0u);
  EXPECT_EQ(outcome.last().line1, "        End of Combine.");
  EXPECT_EQ(run.platform.echoed,
            Boxes(static_cast<size_t>(c.asked),
                  {"!!! Checksum error in part 2 - File: DATA.002", "    Continue? (y/n)   "}));
  std::string joined = BODIES[0] + DAMAGED_BODY;
  if (c.goes_on) {
    EXPECT_EQ(run.output(), joined + BODIES[2]);
    expect_stamp(run.platform, "C:/out/DATA.RVO", STAMP);
  } else {
    // What was written stays, undated.
    EXPECT_EQ(run.output(), joined);
    EXPECT_NE(run.platform.file_stamp("C:/out/DATA.RVO").date, STAMP.date);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Combine, ChecksumQuestion,
    ::testing::Values(QuestionCase{"y", {'y'}, 1, true}, QuestionCase{"Y", {'Y'}, 1, true},
                      QuestionCase{"n", {'n'}, 1, false}, QuestionCase{"N", {'N'}, 1, false},
                      QuestionCase{"other_keys_ask_again",
                                   {keys::ENTER, keys::ESC, 'x', keys::F10, 'y'},
                                   4,
                                   true},
                      // Without a terminal nobody can answer: the join stops.
                      QuestionCase{"headless_stops", {}, 1, false, true}),
    [](const auto& info) { return std::string(info.param.what); });

// ---- Failures in the join.

struct JoinFailureCase {
  const char* what;
  std::function<void(CombineRun&, const std::map<Call, int>& clean)> inject;
  std::string line1;
  std::string line2;
  std::string written;
};

void PrintTo(const JoinFailureCase& c, std::ostream* os) { *os << c.what; }

class JoinFailures : public ::testing::TestWithParam<JoinFailureCase> {};

TEST_P(JoinFailures, StopTheJoinAndKeepWhatWasWritten) {
  const JoinFailureCase& c = GetParam();
  const Files files = {{"DATA.001", part(1)}, {"DATA.002", part(2)}, {"DATA.003", part(3)}};
  // The calls a clean run makes tell where the join's own calls are.
  std::map<Call, int> clean;
  {
    CombineRun run;
    run.add(files);
    run.mark_all();
    ASSERT_EQ(run.combine(), 1);
    for (Call call : {Call::open, Call::read, Call::write, Call::close}) {
      clean[call] = run.platform.call_count(call);
    }
  }
  CombineRun run;
  run.add(files);
  run.mark_all();
  c.inject(run, clean);
  EXPECT_EQ(run.combine(), -1);
  EXPECT_EQ(run.platform.echoed, (Boxes{{c.line1, c.line2}}));
  EXPECT_EQ(run.output(), c.written);
}

INSTANTIATE_TEST_SUITE_P(
    Combine, JoinFailures,
    ::testing::Values(
        JoinFailureCase{"first_write",
                        [](CombineRun& r, auto&) { r.platform.fail_call(Call::write, 1); },
                        "Error writing in ", "DATA.RVO", ""},
        JoinFailureCase{"third_write",
                        [](CombineRun& r, auto&) { r.platform.fail_call(Call::write, 3); },
                        "Error writing in ", "DATA.RVO", BODIES[0] + BODIES[1]},
        JoinFailureCase{"disk_full_inside_a_part",
                        [](CombineRun& r, auto&) { r.platform.disk_capacity = 9; },
                        "Error writing in ", "DATA.RVO", INPUT.substr(0, 9)},
        JoinFailureCase{"close_of_the_output",
                        [](CombineRun& r, const std::map<Call, int>& clean) {
                          r.platform.fail_call(Call::close, clean.at(Call::close));
                        },
                        "Error writing in ", "DATA.RVO", INPUT},
        JoinFailureCase{"part_file_gone_for_the_join",
                        [](CombineRun& r, const std::map<Call, int>& clean) {
                          r.platform.fail_call(Call::open, clean.at(Call::open) - 1);
                        },
                        "Can't open ", "DATA.002", BODIES[0]},
        JoinFailureCase{"part_file_unreadable_in_the_join",
                        [](CombineRun& r, const std::map<Call, int>& clean) {
                          r.platform.fail_call(Call::read, clean.at(Call::read));
                        },
                        "Error reading ", "DATA.003", BODIES[0] + BODIES[1]}),
    [](const auto& info) { return std::string(info.param.what); });

// A read that fails in the search ends the search of that file: a set found
// before it is still joined, but the run is no success, since parts after
// that point were never seen.
TEST(Combine, AReadThatFailsInTheSearchFailsTheRun) {
  CombineRun run;
  run.add({{"BOX.TXT", part(1) + part(2) + part(3)}});
  run.mark_all();
  // The first read gives the whole file; the second, which would find its
  // end, fails.
  run.platform.fail_call(Call::read, 2);
  Outcome outcome = run.combine_outcome();
  EXPECT_EQ(outcome.last().line1, "Regular End of Combine.");
  EXPECT_EQ(outcome.status, Status::failed);
  EXPECT_EQ(run.output(), INPUT);
}

// ---- Real directories.

namespace fs = std::filesystem;

// Draws nothing, answers Enter and keeps the message boxes' lines.
class StubDisplay : public Display {
 public:
  explicit StubDisplay(Boxes& boxes) : boxes_(boxes) {}
  uint16_t read_key() override { return keys::ENTER; }
  bool key_ready() override { return false; }
  void present(const TextBuffer&, const CursorState&) override {}
  void end() override {}
  void echo_message(std::string_view line1, std::string_view line2) override {
    boxes_.emplace_back(line1, line2);
  }
  bool headless() const override { return true; }
  bool color() const override { return true; }

 private:
  Boxes& boxes_;
};

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A temporary directory with parts/ for the marked files, work/ as the
// current directory and outside/ holding a file no combine may touch.
class HostCombine : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* dir : {"parts", "work", "outside"}) fs::create_directories(root_ / dir);
    write_text(root_ / "outside" / "target", "precious");
    root_.enter("work");
    platform_ = posix::make_host_platform(std::make_unique<StubDisplay>(boxes_));
    screen_ = std::make_unique<Screen>(*platform_);
    reporter_ = std::make_unique<ScreenReporter>(*screen_);
  }
  int combine(const fs::path& dir) {
    std::string directory = dir.string() + "/";
    list_.read_directory(*platform_, directory + "*.*", "*.*");
    list_.sort_entries();
    for (int i = 0; i < list_.file_count(); ++i) {
      list_.entry(i).selected = list_.entry(i).is_directory() ? 0 : 1;
    }
    Outcome outcome = combine_parts(*platform_, *reporter_, marked_files(list_, directory));
    for (size_t i = 0; i + 1 < outcome.messages.size(); ++i) {
      screen_->message_box(outcome.messages[i].line1, outcome.messages[i].line2,
                           box_width(outcome.messages[i].kind), Prompt::press_any_key);
    }
    return outcome.last().line1 == "Regular End of Combine." ? 1 : -1;
  }

  void write_shuffled_parts() {
    write_text(root_ / "parts" / "a.txt", MAIL + part(3) + MAIL);
    write_text(root_ / "parts" / "b.txt", part(1) + MAIL + part(2));
  }

  test::TempDir root_{"ruvo-combine"};
  Boxes boxes_;
  std::unique_ptr<Platform> platform_;
  std::unique_ptr<Screen> screen_;
  std::unique_ptr<ScreenReporter> reporter_;
  DirectoryList list_;
};

TEST_F(HostCombine, JoinsIntoTheCurrentDirectoryDated) {
  write_shuffled_parts();
  EXPECT_EQ(combine(root_ / "parts"), 1);
  EXPECT_EQ(boxes_, Boxes{});
  EXPECT_EQ(read_text(root_ / "work" / "DATA.RVO"), INPUT);
  struct stat st {};
  ASSERT_EQ(::stat((root_ / "work" / "DATA.RVO").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, time_from_dos(STAMP));
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "work"), fs::directory_iterator()), 1);
}

TEST_F(HostCombine, LinkInThePlaceOfTheOutputIsReplacedNotFollowed) {
  write_shuffled_parts();
  fs::create_symlink(root_ / "outside" / "target", root_ / "work" / "DATA.RVO");
  EXPECT_EQ(combine(root_ / "parts"), 1);
  EXPECT_EQ(read_text(root_ / "outside" / "target"), "precious");
  EXPECT_FALSE(fs::is_symlink(root_ / "work" / "DATA.RVO"));
  EXPECT_EQ(read_text(root_ / "work" / "DATA.RVO"), INPUT);
}

TEST_F(HostCombine, OutputIsNotCreatedOverAFileThatHoldsParts) {
  // A capture saved under the name the parts carry, in the current
  // directory, which is the one picked.
  const std::string capture = MAIL + part(2) + MAIL + part(1) + part(3);
  write_text(root_ / "work" / "DATA.RVO", capture);
  EXPECT_EQ(combine(root_ / "work"), -1);
  EXPECT_EQ(boxes_, (Boxes{{"Output would replace a part file:", "DATA.RVO"}}));
  EXPECT_EQ(read_text(root_ / "work" / "DATA.RVO"), capture);
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "work"), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace ruvo
