#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "linked_mime.h"
#include "mail/flowed.h"
#include "mail/mailbox.h"
#include "mail/mime_reading.h"
#include "mail/quoted_printable.h"
#include "mail/undone_stretches.h"
#include "shell/shell.h"

namespace ruvo {
namespace {

using test::Call;
using test::FakePlatform;

TEST(Mailbox, KindOfABeginning) {
  struct Case {
    const char* beginning;
    MailboxKind kind;
  };
  const Case cases[] = {
      {"From iw2xyz@example.org Sat Mar  2 10:00:00 1991\nSubject: x\n\nbody", MailboxKind::mbox},
      {"Subject: the file\nFrom: IW2XYZ\n\nbody", MailboxKind::message},
      {"Subject: the file\r\nFrom: IW2XYZ\r\n\r\nbody", MailboxKind::message},
      {"Subject: a subject\n folded onto a second line\n\n", MailboxKind::message},
      {"Old-Style : a blank before the colon\n\n", MailboxKind::message},
      // No empty line ends the headers, or there are none before it.
      {"Subject: the file\nFrom: IW2XYZ\n", MailboxKind::none},
      {"\nSubject: after an empty line\n\n", MailboxKind::none},
      {" folded: before any field\n\n", MailboxKind::none},
      // Ordinary text and our own formats.
      {"startruvo A.BIN 6 2\r\nx67%$[    !\r\nendruvo 0 0\r\n", MailboxKind::none},
      {"_begin_of_part_ 1 of 2 of file A.RVO\n\n", MailboxKind::none},
      {"Dear friend: here is the file\nwith more text\n\n", MailboxKind::none},
      {"From: IW2XYZ\n\n", MailboxKind::message},
      {"Fromage: not mbox\n\n", MailboxKind::message},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kind_of_beginning(c.beginning), c.kind) << c.beginning;
  }
}

TEST(Mailbox, HeadersThatNeedAReading) {
  struct Case {
    const char* headers;
    bool needed;
  };
  const Case cases[] = {
      {"Subject: hello\nContent-Type: text/plain; charset=us-ascii\n\n", false},
      {"Content-Transfer-Encoding: Quoted-Printable\n\n", true},
      {"Content-Transfer-Encoding: BASE64\n\n", true},
      {"Content-Type: MULTIPART/mixed;\n boundary=x\n\n", true},
      {"Content-Type: message/rfc822\n\n", true},
      {"Content-Type: text/plain; format=Flowed\n\n", true},
      {"Content-Transfer-Encoding: 8bit\n\n", false},
  };
  for (const Case& c : cases) EXPECT_EQ(headers_need_reading(c.headers), c.needed) << c.headers;
}

// The headers of each message of an mbox are found wherever the reader's
// blocks cut the line that begins it.
TEST(Mailbox, EveryMessageStartIsFoundAcrossBlocks) {
  constexpr size_t BLOCK = 1024 * 1024;
  const std::string first = "From a Sat Mar  2 10:00:00 1991\nSubject: one\n\n";
  for (const char* encoding : {"7bit", "quoted-printable"}) {
    const std::string second = std::string("\nFrom b Sat Mar  2 10:01:00 1991\n") +
                               "Content-Transfer-Encoding: " + encoding + "\n\nbody\n";
    for (size_t cut = 0; cut <= 8; ++cut) {
      std::string body;
      while (first.size() + body.size() + 64 < BLOCK - cut) body += std::string(63, 'a') + "\n";
      body.resize(BLOCK - cut - first.size(), 'b');
      FakePlatform platform;
      platform.add_file("C:/IN/MBOX", first + body + second);
      const std::optional<bool> stand = bodies_stand(platform, "C:/IN/MBOX", MailboxKind::mbox);
      ASSERT_TRUE(stand.has_value());
      EXPECT_EQ(*stand, std::string(encoding) == "7bit") << encoding << " cut " << cut;
      // A saved message is one message: a line of its body that begins
      // "From " begins no other, and its own headers alone tell.
      platform.add_file("C:/IN/MSG", first.substr(first.find('\n') + 1) + body + second);
      EXPECT_EQ(bodies_stand(platform, "C:/IN/MSG", MailboxKind::message), true) << cut;
    }
  }
}

struct StringSink final : ByteSink {
  void take(const uint8_t* data, size_t n) override { text.append(data, data + n); }
  std::string text;
};

// The reading of format=flowed, with the body handed over in two blocks cut
// at every place: no state may be lost at a block's end.
// Messages in the order they were delivered, read ones and new ones
// alike, though the unique part of a name is not padded.
TEST(Mailbox, MaildirMessagesInTheOrderOfDelivery) {
  FakePlatform platform;
  for (const char* dir : {"C:/BOX", "C:/BOX/cur", "C:/BOX/new", "C:/BOX/tmp"}) {
    platform.add_directory(dir);
  }
  for (const char* path :
       {"C:/BOX/new/1700000001.M1000P7Q2.host", "C:/BOX/cur/1700000001.M999P7Q1.host:2,S",
        "C:/BOX/new/1700000000.M5P7Q1.host", "C:/BOX/cur/999999999.M1P1Q1.host:2,"}) {
    platform.add_file(path, "x");
  }
  EXPECT_EQ(
      maildir_messages(platform, "C:/BOX"),
      (std::vector<std::string>{
          "C:/BOX/cur/999999999.M1P1Q1.host:2,", "C:/BOX/new/1700000000.M5P7Q1.host",
          "C:/BOX/cur/1700000001.M999P7Q1.host:2,S", "C:/BOX/new/1700000001.M1000P7Q2.host"}));
}

TEST(FlowedSink, UndoesStuffingAndSoftBreaks) {
  struct Case {
    const char* body;
    bool delete_space;
    const char* reading;
  };
  const Case cases[] = {
      {"plain\r\nlines\r\n", false, "plain\r\nlines\r\n"},
      {" >stuffed\n  two spaces\n", false, ">stuffed\n two spaces\n"},
      {"soft \r\nbreak\r\n", false, "soft break\r\n"},
      {"soft \r\nbreak\r\n", true, "softbreak\r\n"},
      {"two  \n >joined\n", true, "two >joined\n"},
      {"a lone\rCR \r\n", true, "a lone\rCR"},
      {"last line  ", false, "last line  "},
      {"", true, ""},
  };
  for (const Case& c : cases) {
    const std::string body = c.body;
    for (size_t cut = 0; cut <= body.size(); ++cut) {
      StringSink out;
      {
        FlowedSink flowed(out, c.delete_space);
        flowed.take(reinterpret_cast<const uint8_t*>(body.data()), cut);
        flowed.take(reinterpret_cast<const uint8_t*>(body.data()) + cut, body.size() - cut);
      }
      EXPECT_EQ(out.text, c.reading) << c.body << " cut at " << cut;
    }
  }
}

// GMime's own reading of a quoted-printable body, all of it at once.
std::string gmime_quoted_printable(const std::string& body) {
  std::string out(body.size() + 3, '\0');
  int state = 0;
  guint32 save = 0;
  const size_t n = g_mime_encoding_quoted_decode_step(
      reinterpret_cast<const unsigned char*>(body.data()), body.size(),
      reinterpret_cast<unsigned char*>(out.data()), &state, &save);
  out.resize(n);
  return out;
}

std::string our_quoted_printable(const std::string& body, const std::vector<size_t>& cuts) {
  StringSink out;
  QuotedPrintableSink decoded(out);
  size_t at = 0;
  for (size_t cut : cuts) {
    decoded.take(reinterpret_cast<const uint8_t*>(body.data()) + at, cut - at);
    at = cut;
  }
  decoded.take(reinterpret_cast<const uint8_t*>(body.data()) + at, body.size() - at);
  decoded.finish();
  return out.text;
}

// Our reading of quoted-printable is GMime's, byte for byte, on escapes of
// every kind (bad ones, soft breaks of both line ends, ones the end cuts
// off), wherever blocks cut the body: in two at every place for the short
// bodies, and for a long one of dense escapes at places around the
// reading's own block and vector steps.
TEST(QuotedPrintableSink, ReadsAsGMimeDoes) {
  const std::vector<std::string> bodies = {
      "plain text\r\n",
      "=41=42=43 =3d=3D=20\r\n",
      "soft=\nbreak and=\r\nbreak\r\n",
      "bad =G1 =4g =\r= =x\n=",
      "ends in =4",
      "ends in =\r",
      "a run of more than sixteen bytes before=3Dthe escape and after it too",
      "==41=3=3D=\n=\n\n",
  };
  for (const std::string& body : bodies) {
    const std::string expected = gmime_quoted_printable(body);
    for (size_t cut = 0; cut <= body.size(); ++cut) {
      EXPECT_EQ(our_quoted_printable(body, {cut}), expected) << body << " cut at " << cut;
    }
  }
  std::string dense;
  uint32_t seed = 1;
  const char alphabet[] = "=AD3f\r\nxg ";
  while (dense.size() < 200 * 1024) {
    seed = seed * 1103515245 + 12345;
    dense += alphabet[(seed >> 16) % (sizeof alphabet - 1)];
    if ((seed >> 8) % 3 == 0) dense += std::string((seed >> 4) % 40, 'k');
  }
  const std::string expected = gmime_quoted_printable(dense);
  for (size_t base : {size_t{0}, size_t{65536 - 40}, size_t{131072 - 40}}) {
    for (size_t cut = base; cut < base + 80; ++cut) {
      EXPECT_EQ(our_quoted_printable(dense, {cut, cut + 1, cut + 3}), expected) << cut;
    }
  }
}

// The markers are seen wherever they stand: at every place of a run of
// sixteen, across the blocks a reading comes in, and not where only their
// first and last bytes are (or a marker is cut short at the end).
TEST(MarkerWatch, SeesMarkersAnywhereAndOnlyThem) {
  struct Case {
    std::string marker;
    bool text;
    bool part;
  };
  const Case cases[] = {
      {"startruvo", true, false},           {"_begin_of_part_", false, true},
      {"_begin_of_recovery_", false, true}, {"sXXXXXXXo", false, false},
      {"_XXXXXXXX_part_", false, false},    {"startruv", false, false},
  };
  const std::string filler(70, 'x');
  for (const Case& c : cases) {
    for (size_t before = 0; before < 40; ++before) {
      const std::string text = filler.substr(0, before) + c.marker + filler.substr(0, before % 5);
      for (size_t block : {size_t{1}, size_t{7}, size_t{16}, text.size()}) {
        MarkerWatch watch(nullptr);
        for (size_t at = 0; at < text.size(); at += block) {
          const size_t n = std::min(block, text.size() - at);
          watch.take(reinterpret_cast<const uint8_t*>(text.data() + at), n);
        }
        EXPECT_EQ(watch.text_seen(), c.text) << c.marker << " " << before << " " << block;
        EXPECT_EQ(watch.part_seen(), c.part) << c.marker << " " << before << " " << block;
      }
    }
  }
}

// A text whose data line a quoted-printable soft break cuts: read as it
// stands, the '=' would be data and the checksum would fail.
const std::string TEXT = "startruvo J.BIN 6 2\r\nx67%$[    !\r\nendruvo -1537582699 0\r\n";
const std::string SOFT_BROKEN =
    "startruvo J.BIN 6 2\r\nx67=\r\n%$[    !\r\nendruvo -1537582699 0\r\n";
const std::string OTHER = "startruvo K.BIN 6 2\r\nx67%$[    !\r\nendruvo -1537582699 0\r\n";

std::string quoted_printable_message() {
  return "From: IW2XYZ\r\nSubject: the file\r\nMIME-Version: 1.0\r\n"
         "Content-Type: text/plain; charset=us-ascii\r\n"
         "Content-Transfer-Encoding: quoted-printable\r\n\r\n" +
         SOFT_BROKEN;
}

void add_mailboxes(FakePlatform& platform) {
  platform.is_headless = true;
  platform.add_directory("C:/OUT");
  platform.drive(DRIVE_C).current_directory = "OUT";
  platform.add_file("C:/IN/QP.MSG", quoted_printable_message());
  platform.add_file("C:/IN/MBOX", "From IW2XYZ Sat Mar  2 10:00:00 1991\n" +
                                      quoted_printable_message() +
                                      "\nFrom IW2XYZ Sat Mar  2 10:01:00 1991\n"
                                      "Subject: another\n\n" +
                                      OTHER);
  platform.add_directory("C:/IN/MAILDIR");
  platform.add_directory("C:/IN/MAILDIR/cur");
  platform.add_directory("C:/IN/MAILDIR/new");
  platform.add_directory("C:/IN/MAILDIR/tmp");
  platform.add_file("C:/IN/MAILDIR/cur/1.host:2,S", quoted_printable_message());
  platform.add_file("C:/IN/MAILDIR/new/2.host", "Subject: another\n\n" + OTHER);
  platform.add_file("C:/IN/BODY.TXT", "Body:\r\n" + SOFT_BROKEN);
  platform.add_file("C:/IN/PLAIN.MBOX",
                    "From IW2XYZ Sat Mar  2 10:00:00 1991\nSubject: x\n\n" + TEXT);
}

// -d of each kind of mailbox through the shell: every text decoded once,
// and no handle or scratch file left once the run ends. Without the MIME
// module each mailbox is searched as it stands, after one line on standard
// error for the whole run (none when no input was a mailbox whose bodies
// need reading); the
// soft break is then undone as a reading that the checksum proves, as in a
// body without its headers.
TEST(MailReadings, EachKindOfMailboxDecodes) {
  const std::string decoded = "Regular End of File,\nChecksum OK!\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::vector<const char*> outputs;
  };
  const Case cases[] = {
      {{"-d", "C:/IN/QP.MSG"}, decoded, {"C:/OUT/J.BIN"}},
      {{"-d", "C:/IN/MBOX"}, decoded + decoded, {"C:/OUT/J.BIN", "C:/OUT/K.BIN"}},
      {{"-d", "C:/IN/MAILDIR"}, decoded + decoded, {"C:/OUT/J.BIN", "C:/OUT/K.BIN"}},
      {{"-d", "C:/IN/BODY.TXT"}, decoded, {"C:/OUT/J.BIN"}},
      {{"-d", "C:/IN/PLAIN.MBOX"}, decoded, {"C:/OUT/J.BIN"}},
      {{"-d", "C:/IN/MBOX", "C:/IN/MAILDIR"}, "", {"C:/OUT/J.BIN", "C:/OUT/K.BIN"}},
  };
  for (bool with_module : {true, false}) {
    for (const Case& c : cases) {
      const std::string input = c.args[1];
      FakePlatform platform;
      add_mailboxes(platform);
      test::LinkedMime linked;
      MimeModule missing("/nonexistent/mime.so",
                         [&](const std::string& why) { platform.err += "ruvo: " + why + "\n"; });
      Shell shell(platform, with_module ? static_cast<MimeSupply&>(linked) : missing);
      EXPECT_EQ(shell.run(c.args), EXIT_SUCCEEDED) << input;
      if (!c.out.empty()) {
        EXPECT_EQ(platform.out, c.out) << input;
      }
      for (const char* output : c.outputs) {
        EXPECT_EQ(platform.file_text(output), "AAAB\r\n") << input << " " << output;
      }
      EXPECT_EQ(platform.open_handles(), 0u) << input;
      EXPECT_EQ(platform.scratches_left(), 0u) << input;
      const bool warned = !with_module && input != "C:/IN/BODY.TXT" && input != "C:/IN/PLAIN.MBOX";
      EXPECT_EQ(std::count(platform.err.begin(), platform.err.end(), '\n'), warned ? 1 : 0)
          << input << " " << platform.err;
      if (warned) {
        EXPECT_NE(platform.err.find("/nonexistent/mime.so"), std::string::npos);
      }
    }
  }
}

// With -v each text's result says what the reading of its message undid,
// and only that text's; the plain text beside it says nothing more.
TEST(MailReadings, VerboseResultsSayWhatTheReadingUndid) {
  const std::string told = "quoted-printable\nRegular End of File,\n";
  for (const char* input : {"C:/IN/QP.MSG", "C:/IN/MBOX", "C:/IN/MAILDIR"}) {
    FakePlatform platform;
    add_mailboxes(platform);
    test::LinkedMime mime;
    Shell shell(platform, mime);
    EXPECT_EQ(shell.run({"-v", "-d", input}), EXIT_SUCCEEDED) << input;
    size_t count = 0;
    for (size_t at = 0; (at = platform.out.find(told, at)) != std::string::npos;
         at += told.size()) {
      ++count;
    }
    EXPECT_EQ(count, 1u) << input << ": " << platform.out;
    EXPECT_EQ(platform.out.find("quoted-printable"), platform.out.rfind("quoted-printable"));
  }
}

// The stretches of the readings that undid something, asked for anywhere.
TEST(UndoneStretches, WordsOfTheStretchThatHoldsAnOffset) {
  UndoneStretches undone;
  undone.add({10, 20, RUVO_MIME_QUOTED_PRINTABLE});
  undone.add({20, 30, 0});
  undone.add({30, 40, RUVO_MIME_BASE64 | RUVO_MIME_FLOWED});
  const std::vector<std::string> none;
  const std::vector<std::string> qp = {"quoted-printable"};
  const std::vector<std::string> both = {"base64", "format=flowed"};
  const std::pair<int64_t, std::vector<std::string>> cases[] = {
      {0, none},  {9, none},  {10, qp},   {19, qp},   {20, none},
      {29, none}, {30, both}, {39, both}, {40, none}, {1000, none}};
  for (const auto& [offset, words] : cases) EXPECT_EQ(undone.words_at(offset), words) << offset;
}

// A read of the mailbox that fails may have cost texts: the run fails,
// whichever read it was.
TEST(MailReadings, AFailedReadFailsTheRun) {
  test::LinkedMime mime;
  FakePlatform probe;
  probe.add_file("C:/IN/QP.MSG", quoted_printable_message());
  const int reads = [&] {
    probe.is_headless = true;
    Shell shell(probe, mime);
    shell.run({"-d", "C:/IN/QP.MSG"});
    return probe.call_count(Call::read);
  }();
  for (int nth = 1; nth <= reads; ++nth) {
    FakePlatform platform;
    platform.is_headless = true;
    platform.add_file("C:/IN/QP.MSG", quoted_printable_message());
    platform.fail_call(Call::read, nth);
    Shell shell(platform, mime);
    EXPECT_EQ(shell.run({"-d", "C:/IN/QP.MSG"}), EXIT_FAILED) << nth << " " << platform.out;
    EXPECT_EQ(platform.open_handles(), 0u) << nth;
  }
}

}  // namespace
}  // namespace ruvo
