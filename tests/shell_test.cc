/*
 * Checks the program from the outside: a test sets up a fake platform with files, drives and a
 * screen, hands the shell a command line, then compares the printed text, the exit status, the
 * files left behind and the screen with literal expectations. Two subclasses of the fake change
 * one call each, to take a picture at a key read or to claim a huge file size. Small helpers build
 * encoded parts with valid checksums, so that a case can spoil exactly one thing. The platform has
 * to be prepared before the run, since its state is the shell's whole input besides the arguments.
 * One test skips the platform and feeds result_lines by hand.
 */
#include "shell/shell.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "codec/crc32.h"
#include "decode_run.h"
#include "fake_platform.h"
#include "partfile/part_format.h"
#include "platform/keys.h"

namespace ruvo {
namespace {

using test::Call;
using test::FakePlatform;

// A screen as the user left it: text and a first cell of attribute 1Eh.
void user_screen(FakePlatform& platform) {
  // The buffer holds pairs, the character at an even index and its attribute at the next odd one.
  TextBuffer& b = platform.text_buffer();
  for (size_t i = 0; i < b.size(); i += 2) {
    b[i] = static_cast<uint8_t>('a' + (i / 2) % 26);
    // Attributes cycle through 1Eh, 1Fh and 20h, so neighbouring cells differ. A screen set to the
    // first cell's attribute throughout can therefore be told from one that was left untouched.
    b[i + 1] = static_cast<uint8_t>(0x1E + (i / 2) % 3);
  }
  // A position away from the corners, so that a cursor put back by default rather than from a
  // saved value would be noticed.
  platform.cursor_column = 12;
  platform.cursor_row = 20;
}

// Records what the screen showed at each key read.
class WatchingPlatform : public FakePlatform {
 public:
  uint16_t read_key() override {
    // The copy has to be taken before the key is handed over: a window waiting for that key is
    // closed afterwards, and the final screen no longer shows it.
    shots.push_back(cells());
    return FakePlatform::read_key();
  }
  std::string shot_text(size_t shot, int column, int row, int length) const {
    // at() throws for a shot that was never taken, so a missing key read fails the test instead of
    // reading past the vector.
    return test::cell_text(shots.at(shot), column, row, length);
  }
  std::vector<TextBuffer> shots;
};

TEST(Shell, BadOptionShowsHelpOverTheTitleThenRestoresTheScreen) {
  WatchingPlatform platform;
  user_screen(platform);
  TextBuffer before = platform.cells();
  Shell shell(platform);
  EXPECT_EQ(shell.run({"-x", "FILE"}), EXIT_USAGE);
  // An ASSERT, because the lines below index shot 0. Exactly one shot also means that the help
  // waits for a single key.
  ASSERT_EQ(platform.shots.size(), 1u);
  EXPECT_EQ(platform.shot_text(0, 10, 4, 22), "         Short H E L P");
  EXPECT_EQ(platform.shot_text(0, 10, 14, 43), "RUVO -s(split) filename <blocksize in byte>");
  EXPECT_EQ(platform.shot_text(0, 7, 3, 1), "\xD5");
  EXPECT_EQ(platform.shot_text(0, 55, 16, 1), "\xBE");
  // The title's row 5 lies under the help; its end shows past column 56.
  EXPECT_EQ(platform.shot_text(0, 5, 2, 1), "\xD5");
  EXPECT_EQ(platform.shot_text(0, 10, 18, 1), " ");
  // After the key: characters as found, every attribute that of the first
  // cell, the cursor back where it was with the colour underline.
  TextBuffer after = platform.cells();
  // The two halves of a cell have different rules here. Characters are compared with the saved
  // screen, but attributes with the constant 1Eh: cell 1 began as 1Fh and must end as 1Eh, so
  // comparing whole buffers would fail.
  for (size_t i = 0; i < after.size(); i += 2) {
    ASSERT_EQ(after[i], before[i]) << i;
    ASSERT_EQ(after[i + 1], 0x1E) << i;
  }
  EXPECT_EQ(platform.cursor_column, 12);
  EXPECT_EQ(platform.cursor_row, 20);
  EXPECT_EQ(platform.cursor_first, 0x07);
  EXPECT_EQ(platform.cursor_last, 0x08);
  EXPECT_TRUE(platform.display_ended);
  EXPECT_EQ(platform.out, "");
}

TEST(Shell, StartUpColoursTheScreenAndDrawsTheTitle) {
  FakePlatform platform;
  user_screen(platform);
  Shell shell(platform);
  shell.start_up();
  // Outside the main window: the first cell's foreground on blue.
  EXPECT_EQ(platform.attribute_at(1, 1), 0x1E);
  // This corner is cell 1999, and 1999 % 3 is 1, so user_screen gave it 1Fh. Finding 1Eh proves
  // that start-up recoloured it. Column 4 of row 10 is cell 723, which held 1Eh from the beginning
  // and shows only that it was not spoilt.
  EXPECT_EQ(platform.attribute_at(80, 25), 0x1E);
  EXPECT_EQ(platform.attribute_at(4, 10), 0x1E);
  EXPECT_EQ(platform.text_at(5, 2, 1), "\xD5");
  EXPECT_EQ(platform.text_at(63, 22, 1), "\xBE");
  // The main window's right frame is at column 63, so its shadow falls on column 64.
  EXPECT_EQ(platform.attribute_at(64, 10), SHADOW_ATTRIBUTE);
  EXPECT_EQ(platform.text_at(10, 5, 43), "***** - RUVO - Version 5.0  15/Mag/91 *****");
  EXPECT_EQ(platform.attribute_at(10, 5), 0x71);
  // Only asks that something is drawn in these 40 columns; the wording there can change without
  // touching this test.
  EXPECT_NE(platform.text_at(18, 13, 40), std::string(40, ' '));
}

TEST(Shell, MonochromeLeavesAttributesAloneAndEndsWithItsCursor) {
  FakePlatform platform;
  platform.color = false;
  user_screen(platform);
  TextBuffer before = platform.cells();
  Shell shell(platform);
  shell.run({"-x", "F"});
  // Whole buffers are compared, attributes included. That is stricter than the colour test above,
  // where the attributes end up uniform.
  EXPECT_EQ(platform.cells(), before);
  EXPECT_EQ(platform.cursor_first, 0x0C);
  EXPECT_EQ(platform.cursor_last, 0x0D);
}

// Without a terminal nobody could steer the menu or read the help window:
// the usage text goes to standard error.
TEST(Shell, HeadlessRunWithoutAnOperationPrintsTheUsage) {
  // An empty command line and an unknown option take different ways through the shell with a
  // terminal, but must end alike without one.
  for (std::vector<std::string> args :
       {std::vector<std::string>{}, std::vector<std::string>{"-x", "F"}}) {
    FakePlatform platform;
    platform.is_headless = true;
    Shell shell(platform);
    EXPECT_EQ(shell.run(args), EXIT_USAGE);
    EXPECT_EQ(platform.out, "");
    EXPECT_EQ(platform.err, USAGE_TEXT);
  }
}

TEST(Shell, HelpAndVersionGoToStandardOutput) {
  // The platform is left with its terminal here, so the text reaches standard output because it
  // was asked for, not because the run is headless.
  for (const auto& [option, text] : {std::pair<std::string, std::string>{"-h", USAGE_TEXT},
                                     {"--help", USAGE_TEXT},
                                     {"--version", "ruvo 5.0\n"}}) {
    FakePlatform platform;
    Shell shell(platform);
    EXPECT_EQ(shell.run({option}), EXIT_SUCCEEDED) << option;
    EXPECT_EQ(platform.out, text);
  }
}

// What a script sees of a run: the printed lines and the exit status.
TEST(Shell, ScriptsSeeEveryResultAndTheExitStatus) {
  // The header gives the name and the size in bytes, and the first number of the last line is the
  // checksum that the decoder compares.
  const std::string hello =
      "startruvo HELLO.TXT 6 2\r\nx67%$[    !\r\nendruvo -1537582699 "
      "380593088\r\n";
  std::string bad = hello;
  // Replaces the 11 characters of the checksum, sign included, by a wrong number. The data stays
  // intact, so the decoder reaches the regular end and complains of the checksum alone.
  bad.replace(bad.find("-1537582699"), 11, "12345");
  auto part = [](int n, const std::string& body) {
    // The checksum of a part covers its body only, not the header or trailer around it. It is
    // passed on as a signed number, so an unsigned 2757384597 would become -1537582699.
    auto crc = crc32_update(0, reinterpret_cast<const uint8_t*>(body.data()), body.size());
    return part_header(n, 2, "J.TXT") + body +
           part_trailer(n, 2, "J.TXT", 2, static_cast<int32_t>(crc), 380593088);
  };
  const std::string part1 = part(1, "ab");
  const std::string part2 = part(2, "cd");
  struct Case {
    std::vector<std::string> args;
    std::string out;
    int status;
    // Empty for cases that do not read standard input; the loop then leaves the platform's own
    // default in place.
    std::string input = {};
  };
  // One failed file does not stop the others, yet it decides the status: with NOPE between two
  // good files both of them are decoded and the run still ends as failed. A dash stands for
  // standard input when decoding or combining, while encoding from it is a usage error.
  const Case cases[] = {
      {{"-d", "C:/IN/OK.MSG"}, "Regular End of File,\nChecksum OK!\n", EXIT_SUCCEEDED},
      {{"-d", "C:/IN/BAD.MSG"},
       "Regular End of File,\nWarning! Bad checksum. File MAY BE corrupted!\n",
       EXIT_FAILED},
      {{"-d", "C:/IN/NOPE"}, "Can't open C:/IN/NOPE\n", EXIT_FAILED},
      {{"-d", "C:/IN/OK.MSG", "C:/IN/NOPE", "C:/IN/OK.MSG"},
       "==> C:/IN/OK.MSG <==\nRegular End of File,\nChecksum OK!\n"
       "==> C:/IN/NOPE <==\nCan't open C:/IN/NOPE\n"
       "==> C:/IN/OK.MSG <==\nRegular End of File,\nChecksum OK!\n",
       EXIT_FAILED},
      {{"-d", "-"}, "Regular End of File,\nChecksum OK!\n", EXIT_SUCCEEDED, hello},
      {{"-e", "-"}, "", EXIT_USAGE},
      {{"-sb", "C:/IN/OK.MSG", "0"}, "Block Size Not Valid:  Check command line.\n", EXIT_FAILED},
      {{"-c", "C:/IN/P1", "C:/IN/P2"}, "Regular End of Combine.\n", EXIT_SUCCEEDED},
      {{"-c", "-", "C:/IN/P2"}, "Regular End of Combine.\n", EXIT_SUCCEEDED, part1},
      {{"-c", "C:/IN/P1"},
       "Found only 1 block of 2 of J.TXT\nMissing part: 2\n        End of Combine.\n",
       EXIT_FAILED},
      {{"-c", "C:/IN/NOPE", "C:/IN/P1", "C:/IN/P2"},
       "Can't open C:/IN/NOPE\nRegular End of Combine.\n",
       EXIT_FAILED},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    // A new platform for every case, so that outputs of one cannot collide with those of the next.
    FakePlatform platform;
    platform.is_headless = true;
    // The lines before and after the encoded text imitate a mail. The decoder has to find the
    // start line by itself and ignore what follows the end line.
    platform.add_file("C:/IN/OK.MSG", "Mail\r\n" + hello + "73\r\n");
    platform.add_file("C:/IN/BAD.MSG", bad);
    platform.add_file("C:/IN/P1", part1);
    platform.add_file("C:/IN/P2", "Re: parts\r\n" + part2);
    if (!c.input.empty()) platform.standard_input = c.input;
    Shell shell(platform);
    EXPECT_EQ(shell.run(c.args), c.status) << shown;
    EXPECT_EQ(platform.out, c.out) << shown;
    // Checked for failed runs too, where an early return could leave a file open.
    EXPECT_EQ(platform.open_handles(), 0u) << shown;
  }
}

// -cd decodes each joined text; -cy goes on after a bad checksum, where the
// question without a terminal is answered no.
TEST(Shell, CombineOptionsOfTheCommandLine) {
  const std::string text = "startruvo J.BIN 6 2\r\nx67%$[    !\r\nendruvo -1537582699 0\r\n";
  // The header line is 21 characters long, so the cut at 30 falls 9 characters into the data line.
  // The joined text is right only if nothing, not even a line end, is added at the seam.
  const std::string half[2] = {text.substr(0, 30), text.substr(30)};
  auto part = [&](int n, uint32_t checksum) {
    return part_header(n, 2, "J.RVO") + half[n - 1] +
           part_trailer(n, 2, "J.RVO", 2, static_cast<int32_t>(checksum), 380593088);
  };
  auto crc = [](const std::string& body) {
    return crc32_update(0, reinterpret_cast<const uint8_t*>(body.data()), body.size());
  };
  struct Case {
    std::string option;
    // Added to the true checksum of part 2: 0 leaves it valid, 1 makes it wrong by the smallest
    // amount while the body stays good.
    uint32_t second_checksum_change;
    std::string out;
    int status;
  };
  const Case cases[] = {
      {"-cd", 0, "Regular End of Combine.\nRegular End of File,\nChecksum OK!\n", EXIT_SUCCEEDED},
      {"-c", 1, "        End of Combine.\n", EXIT_FAILED},
      {"-cy", 1, "        End of Combine.\n", EXIT_FAILED},
  };
  for (const Case& c : cases) {
    FakePlatform platform;
    platform.is_headless = true;
    // Part 2 stands before part 1 in the file, so joining must go by the part numbers and not by
    // the order of arrival.
    platform.add_file("C:/IN/BOX",
                      part(2, crc(half[1]) + c.second_checksum_change) + part(1, crc(half[0])));
    Shell shell(platform);
    EXPECT_EQ(shell.run({c.option, "C:/IN/BOX"}), c.status) << c.option;
    EXPECT_EQ(platform.out, c.out) << c.option;
    // Only the stated checksum was altered, so the text that -cy joins is complete although the
    // status remains failed.
    if (c.option == "-cy") {
      EXPECT_EQ(platform.file_text("C:/J.RVO"), text);
    }
    if (c.option == "-cd") {
      EXPECT_EQ(platform.file_text("C:/J.BIN").size(), 6u);
    }
  }
}

// -p moves every output of the run, the joined text that -cd decodes
// again included; -n keeps beside a file there even a verified output; -v
// names each output before its result. An output directory that cannot be
// used stops the run before anything is written.
TEST(Shell, OutputDirectoryNeverReplaceAndNames) {
  const std::string text = "startruvo J.BIN 6 2\r\nx67%$[    !\r\nendruvo -1537582699 0\r\n";
  auto part = [&](int n) {
    // The same cut as in the test above, inside the data line.
    const std::string body = n == 1 ? text.substr(0, 30) : text.substr(30);
    const uint32_t crc =
        crc32_update(0, reinterpret_cast<const uint8_t*>(body.data()), body.size());
    return part_header(n, 2, "J.RVO") + body +
           part_trailer(n, 2, "J.RVO", 2, static_cast<int32_t>(crc), 380593088);
  };
  FakePlatform platform;
  platform.is_headless = true;
  platform.add_file("C:/IN/BOX", part(1) + part(2));
  // The name that the decoded text will ask for is already taken in the output directory, which
  // makes -n choose J.BIN.1.
  platform.add_file("C:/OUT/J.BIN", "older");
  Shell shell(platform);
  // Here -p, -n and -v follow the input file, while the refused runs below put -p before the
  // operation; both orders have to be understood.
  EXPECT_EQ(shell.run({"-cd", "C:/IN/BOX", "-p", "C:/OUT", "-n", "-v"}), EXIT_SUCCEEDED);
  EXPECT_EQ(platform.out,
            "Wrote J.RVO\nRegular End of Combine.\nWrote J.BIN.1\nRegular End of File,\n"
            "Checksum OK!\nKept the existing J.BIN; this output is J.BIN.1\n");
  EXPECT_EQ(platform.file_text("C:/OUT/J.RVO"), text);
  EXPECT_EQ(platform.file_text("C:/OUT/J.BIN"), "older");
  EXPECT_EQ(platform.file_text("C:/OUT/J.BIN.1").size(), 6u);
  // The list is exact, so a temporary file left behind or an output made outside C:/OUT would fail
  // here.
  EXPECT_EQ(platform.file_paths(), (std::vector<std::string>{"C:/IN/BOX", "C:/OUT/J.BIN",
                                                             "C:/OUT/J.BIN.1", "C:/OUT/J.RVO"}));

  const std::pair<std::string, std::string> refused[] = {
      {"C:/NOWHERE", "ruvo: no output can be made in C:/NOWHERE: there is no such directory\n"},
      {"C:/IN/BOX", "ruvo: no output can be made in C:/IN/BOX: it is not a directory\n"},
      {"A:/", "ruvo: no output can be made in A:/: it cannot be written\n"},
  };
  for (const auto& [directory, error] : refused) {
    FakePlatform other;
    other.is_headless = true;
    // Drive 0 is A, so this matters only to the third case. The input is on C and stays readable,
    // which leaves the output directory as the reason for the refusal.
    other.drive(0).write_protected = true;
    other.add_file("C:/IN/BOX", part(1) + part(2));
    Shell refusing(other);
    EXPECT_EQ(refusing.run({"-p", directory, "-c", "C:/IN/BOX"}), EXIT_FAILED) << directory;
    EXPECT_EQ(other.err, error);
    EXPECT_EQ(other.out, "");
    // Counts attempts and not files, so even a create that failed or was undone afterwards would
    // show.
    EXPECT_EQ(other.call_count(Call::create), 0) << directory;
  }
}

// A quiet run leaves out what only says that an output was made and
// verified, and a heading with nothing left under it; a verbose run prints
// each message's notes before it.
TEST(Shell, ResultLinesOfQuietAndVerboseRuns) {
  Message routine = message_of("Regular End of File.");
  routine.routine = true;
  routine.notes = {"Wrote A.RVO"};
  Message failure = message_of("Can't open B");
  failure.notes = {"Wrote nothing"};
  auto heading = [](const std::string& file) {
    // A heading carries its text, line end included, in the last field; its two message lines stay
    // empty.
    return Message{"", "", MessageKind::heading, "==> " + file + " <==\n"};
  };
  // Heading A has only a routine message under it and heading B a failure, so a quiet run must
  // drop the first heading and keep the second.
  const Outcome outcome{{heading("A"), routine, heading("B"), failure}, Status::failed};
  struct Case {
    ResultLines choices;
    std::string text;
  };
  // The first choice is quiet, the second verbose. With neither, notes are left out even for the
  // failure, as the first case shows.
  const Case cases[] = {
      {{}, "==> A <==\nRegular End of File.\n==> B <==\nCan't open B\n"},
      {{true, false}, "==> B <==\nCan't open B\n"},
      {{false, true},
       "==> A <==\nWrote A.RVO\nRegular End of File.\n==> B <==\nWrote nothing\nCan't open B\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(result_lines(outcome, c.choices), c.text);
  EXPECT_EQ(result_lines(outcome, {}), outcome.batch_text());
}

// Parts of a file named name, the data cut into pieces.
std::string parts_of(const std::string& name, const std::vector<std::string>& pieces) {
  std::string text;
  const int count = static_cast<int>(pieces.size());
  for (int n = 1; n <= count; ++n) {
    // Parts count from 1 and the vector from 0. With two pieces, n runs over 1 and 2 and both
    // headers say that there are 2 parts; an empty vector gives an empty text.
    const std::string& body = pieces[static_cast<size_t>(n - 1)];
    auto crc = crc32_update(0, reinterpret_cast<const uint8_t*>(body.data()), body.size());
    text += "Re: parts\r\n" + part_header(n, count, name) + body +
            part_trailer(n, count, name, 2, static_cast<int32_t>(crc), 380593088);
  }
  return text;
}

// Within one run an output never takes the place of a file that the run
// wrote, nor of one that it has still to read: it is kept beside it, and
// still counts as verified. A copy of what the run wrote makes no second
// file.
TEST(Shell, OneRunNeverReplacesWhatItWroteOrMustStillRead) {
  using test::bytes_of;
  using test::encoded;
  // The two texts share a name but not their contents, so the second can be neither dropped as a
  // copy nor allowed to replace the first.
  const std::string first = encoded(bytes_of("first r"), "r.txt");
  const std::string second = encoded(bytes_of("second r"), "r.txt");
  const std::string ok = "Regular End of File,\nChecksum OK!\n";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string out;
    int status;
    std::map<std::string, std::string> files;  // what they hold, or begin with
  };
  // The collisions come about differently: two stems become photo.RVO, two texts carry the name
  // r.txt, and the last two cases make an output whose name is still to be read as an input. Being
  // kept under a new name does not fail a run; the X.RVO case fails because encoding X.RVO would
  // write over X.RVO itself.
  const Case cases[] = {
      {"two inputs of one stem",
       {"-e", "C:/IN/photo.jpg", "C:/IN/photo.png"},
       "==> C:/IN/photo.jpg <==\nRegular End of File.\n==> C:/IN/photo.png <==\n"
       "Regular End of File.\nKept the existing photo.RVO; this output is photo.RVO.1\n",
       EXIT_SUCCEEDED,
       {{"C:/photo.RVO", "startruvo photo.jpg "}, {"C:/photo.RVO.1", "startruvo photo.png "}}},
      {"two texts of one name",
       {"-d", "C:/IN/TWO"},
       ok + ok + "Kept the existing r.txt; this output is r.txt.1\n",
       EXIT_SUCCEEDED,
       {{"C:/r.txt", "first r"}, {"C:/r.txt.1", "second r"}}},
      {"one text sent twice",
       {"-d", "C:/IN/RESENT"},
       ok + ok,
       EXIT_SUCCEEDED,
       {{"C:/r.txt", "first r"}}},
      {"a file named later",
       {"-e", "C:/IN/X.TXT", "X.RVO"},
       "==> C:/IN/X.TXT <==\nRegular End of File.\n"
       "Kept the existing X.RVO; this output is X.RVO.1\n==> X.RVO <==\n"
       "Can't open X.RVO\nThe output would replace its input.\n",
       EXIT_FAILED,
       {{"C:/X.RVO", "named later"}, {"C:/X.RVO.1", "startruvo X.TXT "}}},
      {"a part file named on the command line",
       {"-c", "box1.txt", "box2.txt"},
       "Regular End of Combine.\nKept the existing box2.txt; this output is box2.txt.1\n"
       "Regular End of Combine.\n",
       EXIT_SUCCEEDED,
       {{"C:/box2.txt.1", "joined box2"}, {"C:/J.TXT", "the J set"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform platform;
    platform.is_headless = true;
    platform.add_file("C:/IN/photo.jpg", "jpeg bytes");
    platform.add_file("C:/IN/photo.png", "png bytes");
    platform.add_file("C:/IN/TWO", "Mail\r\n" + first + "\r\n" + second);
    platform.add_file("C:/IN/RESENT", first + "\r\nResent:\r\n" + first);
    platform.add_file("C:/IN/X.TXT", "x text");
    platform.add_file("C:/X.RVO", "named later");
    // The parts inside box1.txt are of a file called box2.txt, which is also the next input.
    // Writing the joined text under that name would destroy the J.TXT set before it was read.
    platform.add_file("C:/box1.txt", parts_of("box2.txt", {"joined ", "box2"}));
    const std::string box2 = parts_of("J.TXT", {"the ", "J set"});
    platform.add_file("C:/box2.txt", box2);
    Shell shell(platform);
    EXPECT_EQ(shell.run(c.args), c.status);
    EXPECT_EQ(platform.out, c.out);
    for (const auto& [path, text] : c.files) {
      // Compares only as much as the case gives, so an encoded output can be recognised by its
      // first line.
      EXPECT_EQ(platform.file_text(path).substr(0, text.size()), text) << path;
    }
    EXPECT_EQ(platform.file_text("C:/box2.txt"), box2);
    // The file map alone would miss a needless second copy. In the case of a text sent twice,
    // r.txt.1 must not exist, and this line is what notices it.
    EXPECT_FALSE(platform.exists("C:/r.txt.1") && c.files.count("C:/r.txt.1") == 0);
    EXPECT_TRUE(platform.unreplaced().empty()) << "inputs still kept after the run";
    EXPECT_EQ(platform.open_handles(), 0u);
  }
}

TEST(Shell, BatchEncodePrintsOnlyTheResult) {
  FakePlatform platform;
  platform.add_file("C:/DATA/PROG.EXE", "program bytes");
  Shell shell(platform);
  EXPECT_EQ(shell.run({"-e", "C:/DATA/PROG.EXE"}), 0);
  EXPECT_EQ(platform.out, "Regular End of File.\n");
  // The 25 characters are the whole header line, and 13 is the length of the input. The output
  // lands in the current directory, not beside the input in C:/DATA.
  EXPECT_EQ(platform.file_text("C:/PROG.RVO").substr(0, 25), "startruvo PROG.EXE 13 2\r\n");
  // Work on drive C makes no direct disk calls, unlike the diskette runs below, which read and
  // write a sector first.
  EXPECT_TRUE(platform.disk_calls.empty());
  EXPECT_EQ(platform.open_handles(), 0u);
}

TEST(Shell, BatchFailuresPrintTheirText) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  for (const Case& c : {Case{{"-d", "NOPE.RVO"}, "Can't open NOPE.RVO\n"},
                        Case{{"-e", "C:/MISSING"}, "Can't open C:/MISSING\n"},
                        Case{{"-e", "C:/EMPTY"}, "File empty.\n"}}) {
    FakePlatform platform;
    // The typed empty vector gives a file that exists and has no bytes, so it must be reported as
    // empty and not as one that cannot be opened.
    platform.add_file("C:/EMPTY", std::vector<uint8_t>{});
    Shell shell(platform);
    shell.run(c.args);
    EXPECT_EQ(platform.out, c.out);
    EXPECT_TRUE(platform.display_ended);
  }
}

TEST(Shell, WriteProtectedDisketteStopsEveryOperation) {
  for (std::vector<std::string> args :
       {std::vector<std::string>{"-e", "A:/F.BIN"}, std::vector<std::string>{"-d", "A:/F.BIN"},
        std::vector<std::string>{"-sb", "A:/F.BIN", "10"}}) {
    FakePlatform platform;
    platform.add_file("A:/F.BIN", "some bytes here");
    // Makes A the current drive, where the outputs would go; the write protection of the next line
    // then concerns the output as well as the input.
    platform.select_drive(0);
    platform.drive(0).write_protected = true;
    Shell shell(platform);
    shell.run(args);
    EXPECT_EQ(platform.out, "Disk write protect \n");
    EXPECT_EQ(platform.file_paths(), std::vector<std::string>{"A:/F.BIN"});
    // The check reads a place on the disk and then writes to the same place. The operation stops
    // after that, so no further disk call and no new file may appear.
    EXPECT_EQ(platform.disk_calls, (std::vector<std::string>{"read A 1/1/1", "write A 1/1/1"}));
    EXPECT_EQ(platform.open_handles(), 0u);
  }
}

TEST(Shell, ReadOnlyCurrentDirectoryIsWriteProtected) {
  FakePlatform platform;
  platform.add_file("C:/F.BIN", "x");
  // A current drive that is not a diskette can be read-only too, and is reported with the same
  // text.
  platform.read_only_current_drive = true;
  Shell shell(platform);
  shell.run({"-e", "C:/F.BIN"});
  EXPECT_EQ(platform.out, "Disk write protect \n");
  EXPECT_FALSE(platform.exists("C:/F.RVO"));
}

TEST(Shell, CriticalErrorShowsTheHandlerBoxThenTheOperationsFailure) {
  FakePlatform platform;
  platform.add_file("B:/F.BIN", "x");
  platform.select_drive(1);
  // The first create of the run is the one for the output, since the input is only opened. That is
  // why the final message names F.RVO and not F.BIN.
  platform.fail_call(Call::create, 1, /*critical=*/true);
  Shell shell(platform);
  shell.run({"-e", "B:/F.BIN"});
  ASSERT_FALSE(platform.echoed.empty());
  // The handler's box comes first and names the drive letter, here B for drive 1; the operation
  // then reports its own failure on standard output.
  EXPECT_EQ(platform.echoed[0], std::make_pair(std::string(" Errore disco drive B"),
                                               std::string(" Operazione annullata !")));
  EXPECT_EQ(platform.out, "Can't open F.RVO\n");
}

// An input that claims a length beyond 32 bits when its end is sought.
class HugeInputPlatform : public FakePlatform {
 public:
  int64_t seek(int handle, int64_t offset, SeekFrom from) override {
    // Only a seek to the end is answered falsely, without moving the real position. Other seeks go
    // through, so the reads that follow still find the true data.
    if (from == SeekFrom::end) return 5000000000LL;
    return FakePlatform::seek(handle, offset, from);
  }
};

// The input holds far less than it claims, so the encoding ends as a read
// error; its first block, header and all, is on the disk by then.
TEST(Shell, HeaderCarriesSizesBeyondThirtyTwoBits) {
  HugeInputPlatform platform;
  std::vector<uint8_t> data(1 << 20);
  // The fixed seed gives the same bytes in every run.
  std::mt19937 random(32);
  for (uint8_t& b : data) b = static_cast<uint8_t>(random());
  platform.add_file("C:/BIG.BIN", data);
  Shell shell(platform);
  shell.run({"-e", "C:/BIG.BIN"});
  EXPECT_EQ(platform.out, "Disk error while reading BIG.BIN\n");
  // Kept in 32 bits, the size would come out as 705032704, which is 5000000000 less 4294967296.
  // The 32 characters compared are the complete header line.
  EXPECT_EQ(platform.file_text("C:/BIG.RVO").substr(0, 32), "startruvo BIG.BIN 5000000000 2\r\n");
}

TEST(Shell, DeviceErrorText) {
  FakePlatform platform;
  Shell shell(platform);
  shell.start_up();
  // Calls the handler directly, with no failing file operation behind it, and expects the text for
  // a device instead of the one that names a disk drive.
  shell.critical_error_handler(0x8000);
  EXPECT_EQ(platform.echoed.back().first, "Errore dispositivo");
}

}  // namespace
}  // namespace ruvo
