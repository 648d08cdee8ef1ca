#include "parts/body_checks.h"

#include <gtest/gtest.h>

#include "codec/candidate_readings.h"
#include "codec/crc32.h"
#include "fake_platform.h"
#include "text_lines.h"

namespace ruvo {
namespace {

using test::each_line;
using test::FakePlatform;
using test::lines_of;

uint32_t checksum_of(std::string_view body) {
  return crc32_update(0, reinterpret_cast<const uint8_t*>(body.data()), body.size());
}

// A body as a mail system may have left it, behind a header line "HDR" and
// the line end the scanner read there: the check finds the form whose
// checksum is the one split made, and the body may begin a byte earlier.
TEST(BodyChecks, VerifyFindsTheFormThatMatches) {
  const std::string sent = "line 1\r\nline 2\r\n";
  const struct {
    const char* what;
    std::string header_end;
    std::string received;
    bool good;
    BodyForm form;
    int64_t start;
  } cases[] = {
      {"as sent", "\r\n", sent, true, BodyForm::as_received, 5},
      {"LF alone", "\n", "line 1\nline 2\n", true, BodyForm::lf_restored, 4},
      {"CR alone", "\r", "line 1\rline 2\r", true, BodyForm::cr_restored, 4},
      {"a letter changed", "\r\n", "line 1\r\nline 3\r\n", false, BodyForm::as_received, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform platform;
    platform.add_file("C:/P.001", "HDR" + c.header_end + c.received + "TRAILER");
    PartRecord record;
    record.path = "C:/P.001";
    record.data_start = static_cast<int64_t>(3 + c.header_end.size());
    record.data_length = static_cast<int64_t>(c.received.size());
    record.checksum = checksum_of(sent);
    record.header_line_end = static_cast<int>(c.header_end.size());
    BodyChecks checks(platform, 5);
    EXPECT_EQ(checks.verify(record), c.good);
    EXPECT_EQ(record.verdict, c.good);
    EXPECT_EQ(record.form, c.form);
    EXPECT_EQ(record.data_start, c.start);
    EXPECT_EQ(platform.open_handles(), 0u);
  }
}

// A byte-mode cut between CR and LF begins a body with the LF; with CR LF
// turned into CR, the LF reads as the end of the header line.
TEST(BodyChecks, ABodyMayBeginWithTheHeadersLineEnd) {
  const std::string sent = "\nline\r\n";
  FakePlatform platform;
  platform.add_file("C:/P.002", "HDR\r\nline\rTRAILER");
  PartRecord record;
  record.path = "C:/P.002";
  record.data_start = 5;
  record.data_length = 5;
  record.checksum = checksum_of(sent);
  BodyChecks checks(platform, 3);
  ASSERT_TRUE(checks.verify(record));
  EXPECT_EQ(record.form, BodyForm::cr_restored);
  EXPECT_EQ(record.data_start, 4);
  EXPECT_EQ(record.data_length, 6);
  // A header line that did not end in CR LF took no byte of the body.
  record = PartRecord{};
  record.path = "C:/P.002";
  record.data_start = 5;
  record.data_length = 5;
  record.checksum = checksum_of(sent);
  record.header_line_end = 1;
  EXPECT_FALSE(checks.verify(record));
}

// Lines of an encoded text: its header, data lines of 76 characters (with
// the characters that the changes touch: '.', '<', '>', '&', '"', '='), a
// short last line and the trailer.
std::string encoded_lines() {
  std::string text = "startruvo DATA.BIN 1234 2\r\n";
  uint32_t state = 7;
  for (int line = 0; line < 12; ++line) {
    std::string data = line % 3 == 0 ? ".." : ".";
    while (data.size() < 76) {
      state = state * 1103515245 + 12345;
      data.push_back(static_cast<char>(33 + (state >> 16) % 86));
    }
    if (line == 4) data.replace(10, 7, "&lt;=3D");
    text += data + "\r\n";
  }
  return text + "q<>&\"=  N\r\nendruvo 12345 67890\r\n";
}

std::string dot_stuffed(const std::string& line) { return line[0] == '.' ? "." + line : line; }
std::string quoted(const std::string& line) { return "> " + line; }
std::string html_escaped(const std::string& line) {
  std::string out;
  for (char c : line) {
    if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else if (c == '&')
      out += "&amp;";
    else if (c == '"')
      out += "&#34;";
    else
      out += c;
  }
  return out;
}
// Quoted-printable as a mail program writes it: '=' escaped, lines over
// 76 characters broken softly.
std::string quoted_printable(const std::string& line) {
  std::string escaped;
  for (char c : line) escaped += c == '=' ? std::string("=3D") : std::string(1, c);
  std::string out;
  while (escaped.size() > 76) {
    size_t cut = 75;
    while (escaped[cut - 1] == '=' || (cut >= 2 && escaped[cut - 2] == '=')) --cut;
    out += escaped.substr(0, cut) + "=\r\n";
    escaped.erase(0, cut);
  }
  return out + escaped;
}

PartRecord record_of(FakePlatform& platform, const std::string& body, uint32_t checksum) {
  platform.add_file("C:/P.001", "HDR\r\n" + body + "TRAILER");
  PartRecord record;
  record.path = "C:/P.001";
  record.data_start = 5;
  record.data_length = static_cast<int64_t>(body.size());
  record.checksum = checksum;
  return record;
}

// A body whose checksum fails as received is read again with each change
// undone, alone and in pairs, and with a quote prefix taken away; the
// reading found says what it undid.
TEST(BodyChecks, ReadingsUndoWhatTheChecksumProves) {
  const std::string sent = encoded_lines();
  auto lf_alone = [](std::string text) {
    std::string out;
    for (char c : text) {
      if (c != '\r') out += c;
    }
    return out;
  };
  const struct {
    const char* what;
    std::string received;
    int quote_depth;
    std::vector<std::string> words;
    BodyForm form;
  } cases[] = {
      {"dot-stuffed", each_line(sent, dot_stuffed), 0, {"dot-stuffing"}, BodyForm::as_received},
      {"HTML-escaped",
       each_line(sent, html_escaped),
       0,
       {"character references"},
       BodyForm::as_received},
      {"quoted-printable",
       each_line(sent, quoted_printable),
       0,
       {"quoted-printable"},
       BodyForm::as_received},
      {"escaped, then dot-stuffed",
       each_line(each_line(sent, html_escaped), dot_stuffed),
       0,
       {"dot-stuffing", "character references"},
       BodyForm::as_received},
      {"quoted-printable, then dot-stuffed",
       each_line(each_line(sent, quoted_printable), dot_stuffed),
       0,
       {"dot-stuffing", "quoted-printable"},
       BodyForm::as_received},
      {"quoted-printable, then escaped",
       each_line(each_line(sent, quoted_printable), html_escaped),
       0,
       {"character references", "quoted-printable"},
       BodyForm::as_received},
      {"quoted", each_line(sent, quoted), 1, {"quoted with '> '"}, BodyForm::as_received},
      {"dot-stuffed, then quoted",
       each_line(each_line(sent, dot_stuffed), quoted),
       1,
       {"quoted with '> '", "dot-stuffing"},
       BodyForm::as_received},
      {"dot-stuffed with LF alone",
       lf_alone(each_line(sent, dot_stuffed)),
       0,
       {"dot-stuffing"},
       BodyForm::lf_restored},
      // The closing group's fillers inside its line stay.
      {"blanks next to line ends",
       each_line(sent, [](const std::string& line) { return " " + line + " \t"; }),
       0,
       {"blanks next to line ends"},
       BodyForm::as_received},
      {"stuffed behind a quote prefix, trailing blanks",
       each_line(sent, [](const std::string& line) { return "> " + (" " + line) + "  "; }),
       1,
       {"quoted with '> '", "blanks next to line ends"},
       BodyForm::as_received},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform platform;
    PartRecord record = record_of(platform, c.received, checksum_of(sent));
    record.quote_depth = c.quote_depth;
    if (c.quote_depth > 0) record.quote_prefix = "> ";
    BodyChecks checks(platform, 64);
    ASSERT_TRUE(checks.verify(record));
    ASSERT_TRUE(record.reading.has_value());
    EXPECT_EQ(reading_words(*record.reading), c.words);
    EXPECT_EQ(record.form, c.form);
    EXPECT_EQ(platform.open_handles(), 0u);
    // What the reading gives is what was sent.
    std::string read;
    int handle = platform.open_read(record.path);
    EXPECT_TRUE(read_in_reading(
        platform, handle, record, *record.reading, [&](const uint8_t* data, int64_t n) {
          read.append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
          return true;
        }));
    platform.close(handle);
    EXPECT_EQ(read, sent);
  }
  // A body damaged besides is no reading of anything.
  FakePlatform platform;
  std::string damaged = each_line(sent, dot_stuffed);
  damaged[200] = damaged[200] == 'A' ? 'B' : 'A';
  PartRecord record = record_of(platform, damaged, checksum_of(sent));
  BodyChecks checks(platform, 64);
  EXPECT_FALSE(checks.verify(record));
  EXPECT_FALSE(record.reading.has_value());
}

// Data lines re-wrapped at width by a gateway: the data as one run, the
// field lines apart, cut at width.
std::string rewrapped(const std::string& body, size_t width) {
  // The data as one run, the field lines apart, cut at width: the mail's
  // lines, which begin where the body does.
  std::string out, run;
  size_t column = 0;
  auto flush = [&]() {
    for (char c : run) {
      if (column == width) {
        out += "\r\n";
        column = 0;
      }
      out += c;
      ++column;
    }
    run.clear();
  };
  for (const std::string& line : lines_of(body)) {
    if (line.rfind("startruvo ", 0) == 0 || line.rfind("endruvo ", 0) == 0) {
      flush();
      if (column > 0) out += "\r\n";
      out += line + "\r\n";
      column = 0;
    } else {
      run += line;
    }
  }
  flush();
  // A byte-mode body ends inside a line, as its trailer follows it, and
  // one that ends at the wrap's width is cut there from its trailer.
  if ((body.back() == '\n' && column > 0) || column == width) out += "\r\n";
  return out;
}

// Data lines re-wrapped at another width are cut again at 76: bodies of
// whole lines, and byte-mode bodies that begin inside a line, whose column
// is found without the part before them.
TEST(BodyChecks, RewrappedDataLinesAreCutAgain) {
  const std::string text = encoded_lines();
  const struct {
    const char* what;
    size_t from;  // the body's first byte in the text
    size_t length;
    size_t width;
  } cases[] = {
      {"whole lines at 64", 0, text.size(), 64},
      {"whole lines at 72", 0, text.size(), 72},
      {"whole lines at 80", 0, text.size(), 80},
      {"the middle lines at 72", 27, 78 * 6, 72},
      {"from column 30 at 72", 27 + 78 * 3 + 30, 78 * 4, 72},
      {"from column 75 at 64", 27 + 78 + 75, 78 * 5 + 3, 64},
      {"to column 72 at 72", 27 + 78, 78 + 72, 72},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string sent = text.substr(c.from, c.length);
    const size_t column = c.from < 27 ? 0 : (c.from - 27) % 78;
    const std::string received = rewrapped(sent, c.width);
    FakePlatform platform;
    PartRecord record = record_of(platform, received, checksum_of(sent));
    BodyChecks checks(platform, 64);
    ASSERT_TRUE(checks.verify(record));
    ASSERT_TRUE(record.reading.has_value());
    EXPECT_EQ(record.reading->rewrapped, static_cast<int>(c.width));
    EXPECT_EQ(record.reading->start_column, static_cast<int>(column));
    EXPECT_EQ(reading_words(*record.reading),
              std::vector<std::string>{"re-wrapped at " + std::to_string(c.width)});
  }
}

// A byte-mode body begins where the part before it ended in the text that
// was split: behind a data line's last character, or between its CR and
// LF, a column no search of a data line's columns tries, and the body's
// line end is restored from it.
TEST(BodyChecks, ARewrappedBodysColumnFollowsFromThePartBefore) {
  const std::string text = encoded_lines();
  const struct {
    const char* what;
    size_t column;
    bool found_alone;  // without the part before
  } cases[] = {
      {"inside a data line", 30, true},
      {"before a line end", 76, false},
      {"between CR and LF", 77, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t cut = 27 + 78 * 3 + c.column;
    const std::string first = text.substr(0, cut);
    const std::string second = text.substr(cut, 78 * 5);
    // The line end that began the body went with the header's line.
    const size_t begun = second.find_first_not_of("\r\n");
    FakePlatform platform;
    platform.add_file("C:/P.001", first);
    platform.add_file("C:/P.002", "HDR\r\n" + rewrapped(second.substr(begun), 72));
    PartTable table(2);
    table[0] = PartRecord{};
    table[0]->path = "C:/P.001";
    table[0]->data_length = static_cast<int64_t>(first.size());
    table[0]->checksum = checksum_of(first);
    table[1] = PartRecord{};
    table[1]->path = "C:/P.002";
    table[1]->data_start = 5;
    table[1]->data_length = static_cast<int64_t>(platform.file_text("C:/P.002").size()) - 5;
    table[1]->checksum = checksum_of(second);
    PartRecord alone = *table[1];
    BodyChecks checks(platform, 64);
    ASSERT_TRUE(checks.verify(table, 1));
    ASSERT_TRUE(table[1]->reading.has_value());
    EXPECT_EQ(table[1]->reading->start_column, static_cast<int>(c.column));
    EXPECT_EQ(checks.verify(alone), c.found_alone);
    EXPECT_EQ(platform.open_handles(), 0u);
  }
}

// A body that looks re-wrapped and dot-stuffed but was damaged besides is
// read once for each reading its signs allow, every start column's cut
// checked in the same pass: not once for each column.
TEST(BodyChecks, ADamagedRewrappedBodyIsReadAFewTimes) {
  struct CountingPlatform : FakePlatform {
    int open_read(const std::string& path) override {
      ++opens;
      return FakePlatform::open_read(path);
    }
    int opens = 0;
  };
  const std::string sent = encoded_lines().substr(27 + 78 + 40, 78 * 8);
  std::string received = each_line(rewrapped(sent, 72), dot_stuffed);
  received[300] = received[300] == 'A' ? 'B' : 'A';
  CountingPlatform platform;
  PartRecord record = record_of(platform, received, checksum_of(sent));
  BodyChecks checks(platform, 64);
  EXPECT_FALSE(checks.verify(record));
  // As received, with its line ends restored (also from a byte earlier),
  // then at most once in each reading, with no change undone and with
  // each candidate's: never once for each of the 76 columns.
  EXPECT_GT(platform.opens, 3);
  EXPECT_LE(platform.opens, 4 + static_cast<int>(std::size(PART_CANDIDATE_CHANGES)));
}

TEST(BodyChecks, SameBodyComparesTheBytes) {
  FakePlatform platform;
  platform.add_file("C:/A", "xx" + std::string(5000, 'a') + "yy");
  platform.add_file("C:/B", std::string(5000, 'a'));
  platform.add_file("C:/C", std::string(4999, 'a') + "b");
  auto record = [](const std::string& path, int64_t start, int64_t length) {
    PartRecord r;
    r.path = path;
    r.data_start = start;
    r.data_length = length;
    r.checksum = 7;
    return r;
  };
  BodyChecks checks(platform, 64);
  PartRecord a = record("C:/A", 2, 5000);
  PartRecord b = record("C:/B", 0, 5000);
  PartRecord c = record("C:/C", 0, 5000);
  PartRecord shorter = record("C:/B", 0, 4999);
  EXPECT_TRUE(checks.same_body(a, b));
  EXPECT_FALSE(checks.same_body(a, c));
  EXPECT_FALSE(checks.same_body(a, shorter));
  // The checksums found on the way are kept.
  EXPECT_EQ(a.received, b.received);
  EXPECT_NE(a.received, c.received);
  EXPECT_EQ(platform.open_handles(), 0u);
}

}  // namespace
}  // namespace ruvo
