// The test platform's outputs behave as the host's do where the operations
// can tell: the name an output is kept under, and a failed write or close.
#include "fake_platform.h"

#include <gtest/gtest.h>

#include <functional>

namespace ruvo::test {
namespace {

ClosedOutput output(FakePlatform& platform, const std::string& name, const std::string& text,
                    bool replace) {
  int out = platform.create_output(name);
  EXPECT_GE(out, 0);
  EXPECT_EQ(platform.write(out, reinterpret_cast<const uint8_t*>(text.data()),
                           static_cast<int64_t>(text.size())),
            static_cast<int64_t>(text.size()));
  return platform.close_output(out, replace);
}

TEST(FakePlatformOutputs, KeptBesideAnExistingFileOrReplacingIt) {
  FakePlatform platform;
  platform.add_file("C:/DATA.BIN", std::vector<uint8_t>{'g', 'o', 'o', 'd'}, DosDateTime{},
                    ATTR_ARCHIVE | ATTR_READ_ONLY);
  platform.add_file("C:/DATA.BIN.2", "other");

  ClosedOutput first = output(platform, "DATA.BIN", "first", false);
  ClosedOutput second = output(platform, "DATA.BIN", "second", false);
  EXPECT_TRUE(first.ok && second.ok);
  EXPECT_EQ(first.name, "DATA.BIN.1");
  EXPECT_EQ(second.name, "DATA.BIN.3");
  EXPECT_EQ(output(platform, "NEW.BIN", "new", false).name, "NEW.BIN");
  EXPECT_EQ(platform.file_text("C:/DATA.BIN"), "good");
  EXPECT_EQ(platform.file_text("C:/DATA.BIN.1"), "first");
  EXPECT_EQ(platform.file_text("C:/DATA.BIN.2"), "other");
  EXPECT_EQ(platform.file_text("C:/DATA.BIN.3"), "second");

  // Replacing hands the read-only bit on, as the host hands on permissions.
  EXPECT_TRUE(platform.close(platform.create_output("DATA.BIN")));
  EXPECT_EQ(platform.file_text("C:/DATA.BIN"), "");
  FindData found;
  ASSERT_EQ(platform.find_first("C:/*.*", 0x31, found), error_none);
  EXPECT_EQ(found.name, "DATA.BIN");
  EXPECT_EQ(found.attribute, ATTR_ARCHIVE | ATTR_READ_ONLY);

  // A failed close still names the output; every close is recorded.
  platform.fail_call(Call::close, platform.call_count(Call::close) + 1);
  ClosedOutput failed = output(platform, "DATA.BIN", "failed", false);
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.name, "DATA.BIN.4");
  EXPECT_EQ(platform.file_text("C:/DATA.BIN.4"), "failed");
  ASSERT_EQ(platform.closed_outputs.size(), 5u);
  EXPECT_EQ(platform.closed_outputs[3].name, "DATA.BIN");
  EXPECT_TRUE(platform.closed_outputs[3].replace);
  EXPECT_FALSE(platform.closed_outputs[4].replace);
  EXPECT_EQ(platform.closed_outputs[4].result.name, "DATA.BIN.4");

  // One whose close failed never replaces a file, even when asked to.
  platform.fail_call(Call::close, platform.call_count(Call::close) + 1);
  ClosedOutput unfinished = output(platform, "DATA.BIN", "unfinished", true);
  EXPECT_FALSE(unfinished.ok);
  EXPECT_EQ(unfinished.name, "DATA.BIN.5");
  EXPECT_EQ(platform.file_text("C:/DATA.BIN"), "");
  EXPECT_EQ(platform.open_handles(), 0u);
}

// As the host's write-behind: the first failed write of an output ends it,
// what was written before stays, and the output never replaces a file of
// its name, even when asked to.
TEST(FakePlatformOutputs, AFailedWriteEndsTheOutputAndNeverReplaces) {
  struct Case {
    const char* what;
    std::function<void(FakePlatform&)> arm;
  };
  const Case cases[] = {
      {"failed write", [](FakePlatform& p) { p.fail_call(Call::write, 2); }},
      {"full disk", [](FakePlatform& p) { p.disk_capacity = 5; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform platform;
    platform.add_file("C:/DATA.BIN", "good");
    c.arm(platform);
    int out = platform.create_output("DATA.BIN");
    const auto put = [&](const std::string& text) {
      return platform.write(out, reinterpret_cast<const uint8_t*>(text.data()),
                            static_cast<int64_t>(text.size()));
    };
    EXPECT_EQ(put("first"), 5);
    EXPECT_EQ(put("second"), -1);
    EXPECT_EQ(put("third"), -1);
    ClosedOutput closed = platform.close_output(out, true);
    EXPECT_FALSE(closed.ok);
    EXPECT_EQ(closed.name, "DATA.BIN.1");
    EXPECT_EQ(platform.file_text("C:/DATA.BIN"), "good");
    EXPECT_EQ(platform.file_text("C:/DATA.BIN.1"), "first");
  }
}

// As on the host, by full path: within one run replace never replaces what
// the run wrote (a copy goes) or what it must still read.
TEST(FakePlatformOutputs, OneRunNeverReplacesWhatItWroteOrMustStillRead) {
  FakePlatform platform;
  EXPECT_EQ(output(platform, "photo.RVO", "from jpg", true).name, "photo.RVO");
  ClosedOutput other = output(platform, "photo.RVO", "from png", true);
  EXPECT_TRUE(other.ok);
  EXPECT_EQ(other.name, "photo.RVO.1");
  ClosedOutput copy = output(platform, "photo.RVO", "from jpg", true);
  EXPECT_TRUE(copy.ok);
  EXPECT_EQ(copy.name, "photo.RVO");
  EXPECT_EQ(platform.file_paths(), (std::vector<std::string>{"C:/photo.RVO", "C:/photo.RVO.1"}));
  EXPECT_EQ(platform.file_text("C:/photo.RVO"), "from jpg");

  platform.add_file("C:/box2.txt", "parts to read");
  platform.drive(DRIVE_C).current_directory = "IN";
  platform.keep_unreplaced("../box2.txt");
  platform.keep_unreplaced("C:/box2.txt");
  platform.drive(DRIVE_C).current_directory = "";
  EXPECT_EQ(output(platform, "box2.txt", "joined", true).name, "box2.txt.1");
  platform.done_reading("box2.txt");
  EXPECT_EQ(output(platform, "box2.txt", "joined", true).name, "box2.txt.2");
  platform.done_reading("box2.txt");
  EXPECT_TRUE(platform.unreplaced().empty());
  EXPECT_EQ(output(platform, "box2.txt", "joined", true).name, "box2.txt");
}

}  // namespace
}  // namespace ruvo::test
