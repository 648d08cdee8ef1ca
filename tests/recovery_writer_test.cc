// The recovery writer on the test platform: what it says when it cannot
// make its parts, and where a part goes that meets a file of its name.
#include "recovery/recovery_writer.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "codec/crc32.h"
#include "fake_platform.h"
#include "partfile/part_format.h"
#include "shell/shell.h"

namespace ruvo {
namespace {

using test::Call;
using test::FakePlatform;

// Lines of 76 characters as an encoded text has them, about 15 KB.
std::string sample_text(unsigned seed) {
  std::mt19937 random(seed);
  std::string text;
  for (int line = 0; line < 200; ++line) {
    for (int k = 0; k < 76; ++k) text += static_cast<char>('!' + random() % 94);
    text += "\r\n";
  }
  return text;
}

// The data parts that a split of the text into blocks of 3000 bytes
// writes, by name.
std::map<std::string, std::string> data_parts(const std::string& text) {
  FakePlatform platform;
  platform.add_file("C:/IN/DATA.RVO", text);
  Shell shell(platform);
  EXPECT_EQ(shell.run({"-s", "C:/IN/DATA.RVO", "3000"}), EXIT_SUCCEEDED);
  std::map<std::string, std::string> parts;
  for (const std::string& path : platform.file_paths()) {
    if (path.rfind("C:/DATA.", 0) == 0) parts[path.substr(3)] = platform.file_text(path);
  }
  return parts;
}

void add_parts(FakePlatform& platform, const std::map<std::string, std::string>& parts) {
  for (const auto& [name, text] : parts) platform.add_file("C:/" + name, text);
}

// The recovery writer after a split of C:/IN/DATA.RVO, as a batch run
// prints its outcome.
std::string write_recovery(FakePlatform& platform, int count,
                           const std::string& base_name = "DATA.RVO") {
  Shell shell(platform);
  shell.start_up();
  Outcome outcome = write_recovery_parts(platform, shell.reporter(), "C:/IN/" + base_name,
                                         base_name, RecoveryAmount{count, 0});
  shell.restore_screen();
  EXPECT_EQ(platform.open_handles(), 0u);
  return outcome.batch_text();
}

// A part that fails never replaces the recovery part already there, nor
// do the parts still open when it fails; each is kept beside it, and the
// outcome says where.
TEST(RecoveryWriter, PartsThatFailAreKeptBesideExistingOnes) {
  const auto parts = data_parts(sample_text(1));
  // The calls of a run without a fault: the parts are written at their
  // ends, R01 and then R02, and the data parts read last for the last
  // stripe.
  FakePlatform clean;
  add_parts(clean, parts);
  ASSERT_EQ(write_recovery(clean, 2), "Wrote 2 recovery parts, DATA.R01 to DATA.R02\n");
  const auto last = [&](Call call) { return clean.call_count(call); };
  struct Case {
    const char* what;
    Call call;
    int nth;
    bool critical;
    std::string out;
    std::map<std::string, bool> replaced;  // which existing parts were
  };
  const Case cases[] = {
      {"first part's write",
       Call::write,
       last(Call::write) - 1,
       false,
       "Disk error while writing DATA.R01\n"
       "Kept the existing DATA.R01; this output is DATA.R01.1\n"
       "Kept the existing DATA.R02; this output is DATA.R02.1\n",
       {{"DATA.R01", false}, {"DATA.R02", false}}},
      {"last part's write",
       Call::write,
       last(Call::write),
       false,
       "Disk error while writing DATA.R02\n"
       "Kept the existing DATA.R02; this output is DATA.R02.1\n",
       {{"DATA.R01", true}, {"DATA.R02", false}}},
      {"first part's close",
       Call::close,
       last(Call::close) - 1,
       true,
       "Disk error while writing DATA.R01\n"
       "Kept the existing DATA.R01; this output is DATA.R01.1\n"
       "Kept the existing DATA.R02; this output is DATA.R02.1\n",
       {{"DATA.R01", false}, {"DATA.R02", false}}},
      {"a data part's read",
       Call::read,
       last(Call::read),
       false,
       "Disk error while reading DATA.006\n"
       "Kept the existing DATA.R01; this output is DATA.R01.1\n"
       "Kept the existing DATA.R02; this output is DATA.R02.1\n",
       {{"DATA.R01", false}, {"DATA.R02", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform platform;
    add_parts(platform, parts);
    platform.add_file("C:/DATA.R01", "an older recovery part 1");
    platform.add_file("C:/DATA.R02", "an older recovery part 2");
    platform.fail_call(c.call, c.nth, c.critical);
    EXPECT_EQ(write_recovery(platform, 2), c.out);
    for (const auto& [name, replaced] : c.replaced) {
      if (replaced) {
        EXPECT_EQ(platform.file_text("C:/" + name), clean.file_text("C:/" + name)) << name;
        EXPECT_FALSE(platform.exists("C:/" + name + ".1")) << name;
      } else {
        EXPECT_NE(platform.file_text("C:/" + name).find("an older"), std::string::npos) << name;
        EXPECT_TRUE(platform.exists("C:/" + name + ".1")) << name;
      }
    }
  }
}

// A part that came out whole is kept beside a file of its name that the
// run wrote or must still read, and that is said too.
TEST(RecoveryWriter, AWholePartKeptBesideAFileOfTheRunSaysSo) {
  const auto parts = data_parts(sample_text(1));
  const std::string kept =
      "Wrote 1 recovery part, DATA.R01\nKept the existing DATA.R01; this output is DATA.R01.1\n";
  {
    SCOPED_TRACE("a file the run must still read");
    FakePlatform platform;
    add_parts(platform, parts);
    platform.add_file("C:/DATA.R01", "a file named later on the command line");
    platform.keep_unreplaced("C:/DATA.R01");
    EXPECT_EQ(write_recovery(platform, 1), kept);
    EXPECT_EQ(platform.file_text("C:/DATA.R01"), "a file named later on the command line");
  }
  {
    SCOPED_TRACE("a part the run wrote for other data parts");
    FakePlatform platform;
    add_parts(platform, parts);
    ASSERT_EQ(write_recovery(platform, 1), "Wrote 1 recovery part, DATA.R01\n");
    const std::string first = platform.file_text("C:/DATA.R01");
    add_parts(platform, data_parts(sample_text(2)));
    EXPECT_EQ(write_recovery(platform, 1), kept);
    EXPECT_EQ(platform.file_text("C:/DATA.R01"), first);
    // The same data parts again make the same part: it goes, unsaid.
    add_parts(platform, parts);
    EXPECT_EQ(write_recovery(platform, 1), "Wrote 1 recovery part, DATA.R01\n");
  }
}

// Data parts as split writes them, with these bodies.
std::map<std::string, std::string> parts_with_bodies(const std::string& stem,
                                                     const std::vector<std::string>& bodies) {
  std::map<std::string, std::string> parts;
  const int count = static_cast<int>(bodies.size());
  for (int k = 1; k <= count; ++k) {
    const std::string& body = bodies[static_cast<size_t>(k - 1)];
    parts[part_file_name(stem + ".RVO", k)] =
        part_header(k, count, stem + ".RVO") + body +
        part_trailer(k, count, stem + ".RVO", 2,
                     static_cast<int32_t>(crc32_update(
                         0, reinterpret_cast<const uint8_t*>(body.data()), body.size())),
                     0);
  }
  return parts;
}

TEST(RecoveryWriter, SaysWhyItMakesNoParts) {
  auto without_part_2 = data_parts(sample_text(1));
  without_part_2.erase("DATA.002");
  auto garbled_trailer = data_parts(sample_text(1));
  garbled_trailer.at("DATA.003").back() = 'x';
  // A name the host could not hold; the test platform holds it.
  const std::string long_stem(host_name_max() - 3, 'L');
  struct Case {
    const char* what;
    std::map<std::string, std::string> parts;
    std::string base_name;
    std::string out;
  };
  const Case cases[] = {
      {"a data part missing", without_part_2, "DATA.RVO",
       "Can't read the data part for recovery: DATA.002\n"},
      {"a data part not as split wrote it", garbled_trailer, "DATA.RVO",
       "Can't read the data part for recovery: DATA.003\n"},
      {"data parts with empty bodies", parts_with_bodies("DATA", {"", ""}), "DATA.RVO",
       "Can't make recovery parts for DATA.RVO\n"},
      {"a recovery part's name too long", parts_with_bodies(long_stem, {"ab", "cd"}),
       long_stem + ".RVO", "Can't open " + long_stem + ".R01\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform platform;
    add_parts(platform, c.parts);
    const auto before = platform.file_paths();
    EXPECT_EQ(write_recovery(platform, 1, c.base_name), c.out);
    EXPECT_EQ(platform.file_paths(), before) << "nothing is written";
  }
}

// A split file that bears a recovery part's name, split in its own
// directory, is not replaced by that part.
TEST(RecoveryWriter, NeverReplacesTheSplitFile) {
  FakePlatform platform;
  platform.is_headless = true;
  const std::string text = sample_text(1);
  platform.add_file("C:/DATA.R01", text);
  Shell shell(platform);
  EXPECT_EQ(shell.run({"-s", "DATA.R01", "3000", "-r", "1"}), EXIT_FAILED);
  EXPECT_EQ(platform.out,
            "Regular End of Split\nRecovery part would replace the input: DATA.R01\n");
  EXPECT_EQ(platform.file_text("C:/DATA.R01"), text);
}

}  // namespace
}  // namespace ruvo
