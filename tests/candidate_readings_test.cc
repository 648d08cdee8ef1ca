#include "codec/candidate_readings.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "decode_run.h"

namespace ruvo::test {
namespace {

// What each change on the way does to a text.
std::string dot_stuffed(const std::string& text) {
  std::string out;
  bool line_start = true;
  for (char c : text) {
    if (line_start && c == '.') out += '.';
    out += c;
    line_start = c == '\n';
  }
  return out;
}

std::string with_references(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Quoted-printable as a mail program writes it: '=' escaped, lines longer
// than 76 characters broken with a soft break.
std::string quoted_printable(const std::string& text) {
  std::string out;
  size_t column = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      out += c;
      column = 0;
      continue;
    }
    const std::string piece = c == '=' ? "=3D" : std::string(1, c);
    if (column + piece.size() > 75) {
      out += "=\r\n";
      column = 0;
    }
    out += piece;
    column += piece.size();
  }
  return out;
}

std::string quoted(const std::string& text, const std::string& prefix) {
  std::string out = prefix;
  for (size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if (text[i] == '\n' && i + 1 < text.size()) out += prefix;
  }
  return out;
}

// A text that has lines beginning with '.', and each of the characters
// the changes touch.
struct Sample {
  std::vector<uint8_t> data;
  std::string text;
};

const Sample& sample() {
  static const Sample s = [] {
    for (unsigned seed = 1;; ++seed) {
      std::mt19937 rng(seed);
      Sample candidate{random_file(rng, 6000), ""};
      candidate.text = encoded(candidate.data);
      bool dot_line = candidate.text.find("\n.") != std::string::npos;
      bool touched = candidate.text.find_first_of("<>&\"'") != std::string::npos &&
                     candidate.text.find('=') != std::string::npos;
      if (dot_line && touched) return candidate;
    }
  }();
  return s;
}

// Each change, alone and in the pairs a text meets on its way (QP pasted
// into an archive page, an archive page sent through news), is undone, and
// only the reading the checksum and size prove is written.
TEST(CandidateReadings, EachChangeAloneAndInPairsDecodesExactly) {
  const std::string text = sample().text;
  struct Case {
    const char* what;
    std::string input;
    std::vector<std::string> notes;  // what a verbose run says was undone
  };
  const Case cases[] = {
      {"dot-stuffing", "Path: news\r\n\r\n" + dot_stuffed(text), {"dot-stuffing"}},
      {"references",
       "<html><pre>" + with_references(text) + "</pre></html>",
       {"character references"}},
      {"quoted-printable", "pasted:\r\n" + quoted_printable(text), {"quoted-printable"}},
      {"references after dot-stuffing",
       dot_stuffed(with_references(text)),
       {"dot-stuffing", "character references"}},
      {"quoted-printable then dot-stuffing",
       dot_stuffed(quoted_printable(text)),
       {"dot-stuffing", "quoted-printable"}},
      {"quoted-printable then references",
       with_references(quoted_printable(text)),
       {"character references", "quoted-printable"}},
      {"a quote", "Re:\r\n" + quoted(text, ">> "), {"quoted with '>> '"}},
      {"a quote of quoted-printable",
       quoted(quoted_printable(text), "> "),
       {"quoted with '> '", "quoted-printable"}},
  };
  for (const Case& c : cases) {
    DecodeRun run(c.input);
    Outcome outcome = run.decode();
    EXPECT_EQ(outcome.batch_text(), end_of_data(REGULAR, CHECKSUM_OK)) << c.what;
    EXPECT_TRUE(outcome.succeeded()) << c.what;
    ASSERT_FALSE(outcome.messages.empty());
    // What a verbose run says: the name written, then what the reading undid.
    std::vector<std::string> notes = {"Wrote DATA.BIN"};
    notes.insert(notes.end(), c.notes.begin(), c.notes.end());
    EXPECT_EQ(outcome.last().notes, notes) << c.what;
    EXPECT_EQ(run.platform.file_data("C:/DATA.BIN"), sample().data) << c.what;
    // The output of the reading as received is gone, not kept beside.
    EXPECT_EQ(run.platform.file_paths().size(), 2u) << c.what;
  }
}

// A text that no reading proves is reported as it always was, its output
// kept; a well-formed text is read once.
TEST(CandidateReadings, OnlyAProvedReadingIsTaken) {
  std::string damaged = sample().text;
  // A quotient character of the first data line made another one.
  const size_t at = damaged.find_first_of("0123456789", damaged.find("\r\n"));
  damaged[at] = damaged[at] == '5' ? '6' : '5';
  DecodeRun bad(damaged);
  EXPECT_EQ(bad.decode().batch_text(), end_of_data(REGULAR, BAD_CHECKSUM));
  EXPECT_TRUE(bad.platform.exists("C:/DATA.BIN"));

  // One block, the end of the input, and a look at the line before the
  // header: nothing is read twice.
  DecodeRun good(sample().text);
  EXPECT_EQ(good.decode().batch_text(), end_of_data(REGULAR, CHECKSUM_OK));
  EXPECT_LE(good.platform.call_count(Call::read), 3);
}

// A reply that quotes a text gives the text, whatever its prefix; one that
// quotes a text the input already holds, or that damaged it, adds nothing.
TEST(CandidateReadings, QuotedTextsAreProvedCandidates) {
  const std::string text = sample().text;
  const std::string once = end_of_data(REGULAR, CHECKSUM_OK);
  struct Case {
    const char* what;
    std::string input;
    std::string out;
  };
  std::string damaged = text;
  const size_t at = damaged.find_first_of("0123456789", damaged.find("\r\n"));
  damaged[at] = damaged[at] == '5' ? '6' : '5';
  damaged = quoted(damaged, "> ");
  const Case cases[] = {
      {"'> '", "On Monday you wrote:\r\n" + quoted(text, "> ") + "\r\nThanks!\r\n", once},
      {"'>> '", "x\r\n" + quoted(text, ">> "), once},
      {"'> > '", quoted(text, "> > "), once},
      {"'>' alone", quoted(text, ">"), once},
      {"the text and its quote", text + "\r\nYou sent:\r\n" + quoted(text, "> "), once},
      {"a quote of a damaged text", "Re:\r\n" + damaged, NOT_ENCODED},
  };
  for (const Case& c : cases) {
    DecodeRun run(c.input);
    EXPECT_EQ(run.decode().batch_text(), c.out) << c.what;
    if (c.out == once) {
      EXPECT_EQ(run.platform.file_data("C:/DATA.BIN"), sample().data) << c.what;
    }
  }
}

// The readings themselves, over every block size: what each undoing makes
// of the characters it looks at, and of those it leaves.
TEST(CandidateReadings, UndoneSourceReadsAcrossBlocks) {
  struct Case {
    const char* input;
    unsigned changes;
    const char* reading;
  };
  const Case cases[] = {
      {"a\r\n..b\r\n...c\r\n.d\n..", DOT_STUFFING, "a\r\n.b\r\n..c\r\n.d\n."},
      {"&lt;&gt;&amp;&quot;&apos;&#39;&#x27;&#X41;", CHARACTER_REFERENCES, "<>&\"''\'A"},
      {"&&lt; &nbsp; &#256; &#; &lt", CHARACTER_REFERENCES, "&< &nbsp; &#256; &#; &lt"},
      {"a=3Db=\r\nc=\nd==3D=4", QUOTED_PRINTABLE,
       "a=bcd==="
       "4"},
      {"=3D&lt;", CHARACTER_REFERENCES | QUOTED_PRINTABLE, "=<"},
      {"..=3D", DOT_STUFFING | QUOTED_PRINTABLE, "..="},
  };
  // Quote prefixes: up to the second '>' and one blank; a line with fewer
  // stands.
  const Case quoted_cases[] = {
      {"a\r\n>> b\r\n> >c\r\n>  d\r\n\r\n>>>e", 0, "a\r\nb\r\nc\r\n>  d\r\n\r\n>e"},
  };
  auto check = [](const Case& c, int quote_depth) {
    for (int64_t block : {1, 2, 3, 7, 4096}) {
      FakePlatform platform;
      platform.add_file("C:/IN", std::string("\n") + c.input);
      const int handle = platform.open_read("C:/IN");
      UndoneSource source(platform, handle, 1, c.changes, quote_depth);
      std::string reading;
      const uint8_t* data = nullptr;
      for (int64_t n; (n = source.next_block(block, data)) > 0;) reading.append(data, data + n);
      EXPECT_EQ(reading, c.reading) << c.input << " in blocks of " << block;
      platform.close(handle);
    }
  };
  for (const Case& c : cases) check(c, 0);
  for (const Case& c : quoted_cases) check(c, 2);
}

}  // namespace
}  // namespace ruvo::test
