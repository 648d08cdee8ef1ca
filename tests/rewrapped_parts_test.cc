// Split parts that a gateway hard-wrapped at another width on their way,
// and changed besides (dot-stuffed, sent quoted-printable, quoted in a
// reply), joined by combine through the command line, in line mode and in
// byte mode, where a body begins and ends inside a line and a wrap may cut
// its trailer.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <set>

#include "fake_platform.h"
#include "shell/shell.h"
#include "text_lines.h"

namespace ruvo {
namespace {

using test::each_line;
using test::FakePlatform;
using Change = std::function<std::string(const std::string&)>;

// A gateway's hard wrap: every line longer than width cut at width.
std::string hard_wrapped(const std::string& text, size_t width) {
  return each_line(text, [width](std::string line) {
    std::string out;
    while (line.size() > width) {
      out += line.substr(0, width) + "\r\n";
      line.erase(0, width);
    }
    return out + line;
  });
}

std::string dot_stuffed(const std::string& text) {
  return each_line(text, [](const std::string& line) {
    return !line.empty() && line[0] == '.' ? "." + line : line;
  });
}

// Quoted-printable as a mail program writes it: '=' escaped, lines over
// 76 characters broken softly.
std::string quoted_printable(const std::string& text) {
  return each_line(text, [](const std::string& line) {
    std::string escaped;
    for (char c : line) escaped += c == '=' ? std::string("=3D") : std::string(1, c);
    std::string out;
    while (escaped.size() > 76) {
      size_t cut = 75;
      while (escaped[cut - 1] == '=' || escaped[cut - 2] == '=') --cut;
      out += escaped.substr(0, cut) + "=\r\n";
      escaped.erase(0, cut);
    }
    return out + escaped;
  });
}

std::string quoted(const std::string& text) {
  return each_line(text, [](const std::string& line) { return "> " + line; });
}

// The encoded text of about 12 KB of data.
std::string encoded_text() {
  std::mt19937 random(11);
  std::string data;
  for (int i = 0; i < 12000; ++i) data += static_cast<char>(random() % 256);
  FakePlatform platform;
  platform.is_headless = true;
  platform.add_file("C:/IN/DATA.BIN", data);
  Shell shell(platform);
  EXPECT_EQ(shell.run({"-e", "C:/IN/DATA.BIN"}), EXIT_SUCCEEDED);
  return platform.file_text("C:/DATA.RVO");
}

// The parts of a split of the text, in order, recovery parts last.
std::vector<std::string> split(const std::string& text, const std::string& mode, int size,
                               const std::vector<std::string>& options = {}) {
  FakePlatform platform;
  platform.is_headless = true;
  platform.add_file("C:/IN/DATA.RVO", text);
  std::vector<std::string> args = {mode, "C:/IN/DATA.RVO", std::to_string(size)};
  args.insert(args.end(), options.begin(), options.end());
  Shell shell(platform);
  EXPECT_EQ(shell.run(args), EXIT_SUCCEEDED);
  std::vector<std::string> parts;
  for (const std::string& path : platform.file_paths()) {
    if (path.rfind("C:/DATA.", 0) == 0) parts.push_back(platform.file_text(path));
  }
  return parts;
}

// Where a hard wrap at width cuts the trailer of a part: "marker", "fields"
// (before the end of the name) or "rest"; empty where it cuts none.
std::string trailer_cut(const std::string& part, size_t width) {
  const size_t trailer = part.rfind("_end_of_part_ ");
  const size_t line = part.rfind('\n', trailer) + 1;
  const size_t name_end = part.find("DATA.RVO", trailer) + 8;
  const size_t end = part.size() - 2;
  for (size_t cut = line + width; cut < end; cut += width) {
    if (cut <= trailer) continue;
    if (cut < trailer + 13) return "marker";
    return cut < name_end ? "fields" : "rest";
  }
  return "";
}

// A byte-mode block size for the text whose parts' trailers a wrap at
// width cuts in each of the three places.
int block_cutting_every_way(const std::string& text, size_t width) {
  for (int size = 1500; size < 3000; ++size) {
    std::set<std::string> cuts;
    for (const std::string& part : split(text, "-sb", size)) cuts.insert(trailer_cut(part, width));
    if (cuts.count("marker") && cuts.count("fields") && cuts.count("rest")) return size;
  }
  ADD_FAILURE() << "no block size cuts the trailers every way";
  return 2000;
}

// A byte-mode block size for the text where a wrap at width cuts the
// trailer of a part that begins at a line end (column 76 or 77), which no
// search of a data line's columns finds without the part before it.
int block_cutting_after_a_line_end(const std::string& text, size_t width) {
  const size_t header = text.find("\r\n") + 2;
  for (int size = 1500; size < 3000; ++size) {
    const std::vector<std::string> parts = split(text, "-sb", size);
    for (size_t k = 1; k < parts.size(); ++k) {
      const size_t column = (k * static_cast<size_t>(size) - header) % 78;
      if (column >= 76 && !trailer_cut(parts[k], width).empty()) return size;
    }
  }
  ADD_FAILURE() << "no block size cuts such a trailer";
  return 2000;
}

struct Joined {
  int status;
  std::string out;
  std::string text;
};

Joined combine(const std::vector<std::string>& mails) {
  FakePlatform platform;
  platform.is_headless = true;
  std::vector<std::string> args = {"-c", "-v"};
  for (size_t i = 0; i < mails.size(); ++i) {
    const std::string path = "C:/MAIL/M" + std::to_string(i);
    platform.add_file(path, mails[i]);
    args.push_back(path);
  }
  Shell shell(platform);
  Joined joined{shell.run(args), platform.out, ""};
  if (platform.exists("C:/DATA.RVO")) joined.text = platform.file_text("C:/DATA.RVO");
  EXPECT_EQ(platform.open_handles(), 0u);
  return joined;
}

const std::string MAIL = "From: IW2XYZ@I0TVL\r\nSubject: a part\r\n\r\n";

TEST(RewrappedParts, JoinExactly) {
  const std::string text = encoded_text();
  const int every_way = block_cutting_every_way(text, 72);
  const int after_line_end = block_cutting_after_a_line_end(text, 72);
  const struct {
    const char* what;
    std::string mode;
    int size;
    size_t width;
    Change change;  // after the wrap
    bool reversed = false;
  } cases[] = {
      {"lines at 72", "-s", 3000, 72, {}},
      {"lines at 64", "-s", 3000, 64, {}},
      {"lines at 72, dot-stuffed", "-s", 3000, 72, dot_stuffed},
      {"lines at 72, quoted-printable", "-s", 3000, 72, quoted_printable},
      {"lines at 72, quoted", "-s", 3000, 72, quoted},
      {"bytes at 72", "-sb", 2711, 72, {}},
      {"bytes at 64", "-sb", 2711, 64, {}},
      {"bytes at 72, dot-stuffed", "-sb", 2711, 72, dot_stuffed},
      {"bytes at 72, quoted-printable", "-sb", 2711, 72, quoted_printable},
      {"bytes at 72, quoted", "-sb", 2711, 72, quoted},
      {"bytes at 72, trailers cut", "-sb", every_way, 72, {}},
      {"bytes at 72, trailers cut, dot-stuffed", "-sb", every_way, 72, dot_stuffed},
      // Each part's trailer is found before the part before it.
      {"bytes at 72, trailers cut, last part first", "-sb", every_way, 72, {}, true},
      {"bytes at 72, a trailer cut, its part begun at a line end, last part first",
       "-sb",
       after_line_end,
       72,
       {},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> parts = split(text, c.mode, c.size);
    ASSERT_GE(parts.size(), 4u);
    std::vector<std::string> mails;
    for (const std::string& part : parts) {
      const std::string wrapped = hard_wrapped(part, c.width);
      mails.push_back(MAIL + (c.change ? c.change(wrapped) : wrapped));
    }
    if (c.reversed) std::reverse(mails.begin(), mails.end());
    const Joined joined = combine(mails);
    EXPECT_EQ(joined.status, EXIT_SUCCEEDED) << joined.out;
    EXPECT_TRUE(joined.text == text);
    EXPECT_NE(joined.out.find("re-wrapped at " + std::to_string(c.width)), std::string::npos)
        << joined.out;
  }
}

// A whole trailer followed by a line of digits is not joined with it: the
// digits would run on into its date, which its body proves as well, and
// the part would stand in a set of its own.
TEST(RewrappedParts, AWholeTrailerKeepsItsLine) {
  const std::string text = encoded_text();
  std::vector<std::string> mails;
  for (const std::string& part : split(text, "-s", 3000)) mails.push_back(MAIL + part);
  mails[1] += "12\r\n";
  const Joined joined = combine(mails);
  EXPECT_EQ(joined.status, EXIT_SUCCEEDED) << joined.out;
  EXPECT_TRUE(joined.text == text);
}

}  // namespace
}  // namespace ruvo
