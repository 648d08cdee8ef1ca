#include "mail/mbox_pieces.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "fake_platform.h"
#include "linked_mime.h"
#include "mail/mail_readings.h"
#include "mail/reading_helper.h"
#include "platform/posix/host_platform.h"
#include "temp_dir.h"

namespace ruvo {
namespace {

using test::FakePlatform;

std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// What the module's parser makes of bytes from start on: each message's
// [begin, end), and a REST as (begin, -1).
std::vector<std::pair<int64_t, int64_t>> parsed(const std::vector<uint8_t>& bytes, int64_t start) {
  const RuvoMimeInterface& mime = *ruvo_mime_interface();
  HeldBytes held{bytes, 0};
  const RuvoMimeBytes module_bytes = held.for_module();
  RuvoMimeMessages* messages = mime.open(&module_bytes, 1, start);
  std::vector<std::pair<int64_t, int64_t>> found;
  int64_t begin = 0;
  int64_t end = 0;
  for (int kind; (kind = mime.next(messages, &begin, &end)) != RUVO_MIME_END;) {
    found.emplace_back(begin, kind == RUVO_MIME_REST ? -1 : end);
  }
  mime.close(messages);
  return found;
}

// Mboxes whose "From " lines after an empty line lie at every depth the
// parser knows: in a plain body, in a part, a preamble, the headers of a
// forwarded message, a part whose boundary never closes, after empty
// headers, with CRLF line ends, against a Content-Length that says
// otherwise, in base64, and a line the parser makes no message of.
const char* const MBOXES[] = {
    "From a\nSubject: x\n\nbody\n\nFrom b\nSubject: y\n\nbody2\n",
    "From a\nContent-Type: multipart/mixed; boundary=BB\n\n--BB\nContent-Type: text/plain\n\n"
    "line\n\nFrom b\nSubject: in a part\n\nmore\n--BB--\n",
    "From a\nContent-Type: multipart/mixed; boundary=BB\n\npre\n\nFrom b\n\n--BB\n\nx\n--BB--\n",
    "From a\nContent-Type: multipart/mixed; boundary=BB\n\n--BB\nContent-Type: message/rfc822\n\n"
    "From b inner\nSubject: in\n\ninner body\n--BB--\n",
    "From a\nContent-Type: message/rfc822\n\nFrom b inner\nSubject: in\n\ninner body\n",
    "From a\nContent-Type: multipart/mixed; boundary=BB\n\n--BB\n\nx\n\nFrom b\nSubject: y\n\nz\n",
    "From a\nContent-Type: multipart/mixed; boundary=BB\n\n--BB\n\nFrom b\nSubject: "
    "y\n\nz\n--BB--\n",
    "From a\n\nFrom b\n\nbody\n\n\n\nFrom c\n\n",
    "From a\r\nSubject: x\r\n\r\nbody\r\n\r\nFrom b\r\nSubject: y\r\n\r\nbody2\r\n",
    "From a\nContent-Length: 400\n\nbody\n\nFrom b\nSubject: y\n\nbody2\n",
    "From a\nContent-Transfer-Encoding: base64\n\nQUJD\n\nFrom b\n\nQUJD\n",
    "From a\nSubject: x\n\nbody\n\nFrom b\nnot a header\n\nFrom c\nSubject: z\n\nz\n",
};

// The parser ends a message at every cut, and one that begins there makes
// what the whole file's parser makes from there on.
TEST(MboxPieces, AParserFromACutParsesAsTheWholeFile) {
  for (const char* text : MBOXES) {
    const std::vector<uint8_t> bytes = bytes_of(text);
    const auto whole = parsed(bytes, 0);
    const std::vector<size_t> cuts = message_starts(bytes, 1);
    EXPECT_FALSE(cuts.empty()) << text;
    for (size_t cut : cuts) {
      std::vector<std::pair<int64_t, int64_t>> after;
      bool ends_there = false;
      for (const auto& [begin, end] : whole) {
        ends_there = ends_there || end == static_cast<int64_t>(cut);
        if (begin >= static_cast<int64_t>(cut)) after.emplace_back(begin, end);
      }
      // Only what follows a line no message was made of is left unparsed.
      const bool rest_before = !whole.empty() && whole.back().second < 0 &&
                               whole.back().first < static_cast<int64_t>(cut);
      if (rest_before) continue;
      EXPECT_TRUE(ends_there) << text << " cut at " << cut;
      EXPECT_EQ(parsed(bytes, static_cast<int64_t>(cut)), after) << text << " cut at " << cut;
    }
  }
}

std::string message(const std::string& subject, const std::string& encoding,
                    const std::string& body) {
  return "From IW2XYZ Sat Mar  2 10:00:00 1991\nSubject: " + subject +
         "\nMIME-Version: 1.0\nContent-Type: text/plain\nContent-Transfer-Encoding: " + encoding +
         "\n\n" + body + "\n";
}

// A text whose data line a soft break cuts.
const std::string SOFT_BROKEN =
    "startruvo J.BIN 6 2\r\nx67=\r\n%$[    !\r\nendruvo -1537582699 0\r\n";

// The reading of an mbox as the host makes it, read while a thread of its
// own makes it; and a reading given up halfway.
std::string host_reading(const std::string& mbox) {
  test::TempDir dir("ruvo-mbox");
  dir.enter();
  std::ofstream("MBOX", std::ios::binary) << mbox;
  std::unique_ptr<Platform> platform = posix::make_host_platform(nullptr);
  test::LinkedMime mime;
  std::string text;
  {
    MailReadings mail(*platform, mime, 2);
    const std::optional<PartSource> reading = mail.reading_of("MBOX", "MBOX");
    EXPECT_TRUE(reading.has_value() && reading->path != "MBOX");
    if (!reading) return "";
    const int handle = platform->open_read(reading->path);
    EXPECT_GE(handle, 0);
    uint8_t block[4096];
    for (int64_t got; (got = platform->read(handle, block, sizeof block)) > 0;) {
      text.append(reinterpret_cast<const char*>(block), static_cast<size_t>(got));
    }
    platform->close(handle);
  }
  MailReadings(*platform, mime, 2).reading_of("MBOX", "MBOX");
  return text;
}

// The reading of an mbox in pieces is the reading of one parser, byte for
// byte, and so is the reading read as it is made: many pieces, a message
// too long to hold, one whose reading does not prove, one of both, and a
// line no message is made of, after which the rest stands.
TEST(MboxPieces, PiecesReadAsOneParser) {
  std::string filler;
  for (int i = 0; i < 400; ++i) filler += "a line of a letter, " + std::to_string(i) + "\n";
  std::string common;
  for (int n = 0; n < 60; ++n) {
    common += message("qp " + std::to_string(n), "quoted-printable", SOFT_BROKEN);
    common += message("plain", "7bit", filler);
    common += message("broken", "quoted-printable", "startruvo K.BIN 6 2\r\nx6=\r\nend\r\n");
  }
  const std::string huge = message("huge", "7bit", std::string(3 << 20, 'h') + "\n" + filler);
  const std::string rest = "From b\nnot a header\n\n" + message("after", "7bit", filler);
  // Too long to hold, and read back to be proved: it does not prove.
  std::string long_filler;
  while (long_filler.size() < (3u << 20)) long_filler += filler;
  const std::string long_broken = message("long broken", "quoted-printable",
                                          "startruvo K.BIN 6 2\r\nx6=\r\nend\r\n" + long_filler);
  const std::string mboxes[] = {common, common + huge + common, common + rest + common,
                                common + long_broken + common};
  for (const std::string& mbox : mboxes) {
    std::string readings[2];
    for (int helpers : {0, 2}) {
      FakePlatform platform;
      platform.add_file("C:/IN/MBOX", mbox);
      test::LinkedMime mime;
      MailReadings mail(platform, mime, helpers);
      const std::optional<PartSource> reading = mail.reading_of("C:/IN/MBOX", "C:/IN/MBOX");
      ASSERT_TRUE(reading.has_value());
      ASSERT_NE(reading->path, "C:/IN/MBOX");
      const int handle = platform.open_read(reading->path);
      ASSERT_GE(handle, 0);
      std::string& text = readings[helpers / 2];
      uint8_t block[4096];
      for (int64_t got; (got = platform.read(handle, block, sizeof block)) > 0;) {
        text.append(reinterpret_cast<const char*>(block), static_cast<size_t>(got));
      }
      platform.close(handle);
    }
    EXPECT_EQ(readings[0].size(), readings[1].size());
    EXPECT_TRUE(readings[0] == readings[1]);
    const std::string as_made = host_reading(mbox);
    EXPECT_EQ(as_made.size(), readings[0].size());
    EXPECT_TRUE(as_made == readings[0]);
    EXPECT_NE(readings[1].find("x67%$["), std::string::npos);
  }
}

}  // namespace
}  // namespace ruvo
