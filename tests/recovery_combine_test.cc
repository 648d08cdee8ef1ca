// Split with recovery parts and combine from what survives, through the
// command line on the test platform.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "fake_platform.h"
#include "recovery/recovery_writer.h"
#include "shell/shell.h"
#include "text/format.h"

namespace ruvo {
namespace {

using test::FakePlatform;

// Lines of 76 characters as an encoded text has them, about 30 KB.
std::string sample_text() {
  std::mt19937 random(5);
  std::string text;
  for (int line = 0; line < 400; ++line) {
    for (int k = 0; k < 76; ++k) text += static_cast<char>('!' + random() % 94);
    text += "\r\n";
  }
  return text;
}

struct Split {
  std::map<std::string, std::string> files;  // the parts by name
  std::string out;
};

// Split in lines (-s) or bytes (-sb) of the size given.
Split split(const std::string& text, const std::vector<std::string>& options,
            const std::string& mode = "-s", const std::string& size = "3000") {
  FakePlatform platform;
  platform.is_headless = true;
  platform.add_file("C:/IN/DATA.RVO", text);
  std::vector<std::string> args = {mode, "C:/IN/DATA.RVO", size};
  args.insert(args.end(), options.begin(), options.end());
  Shell shell(platform);
  EXPECT_EQ(shell.run(args), EXIT_SUCCEEDED);
  Split result;
  result.out = platform.out;
  for (const std::string& path : platform.file_paths()) {
    if (path.rfind("C:/DATA.", 0) == 0) result.files[path.substr(3)] = platform.file_text(path);
  }
  EXPECT_EQ(platform.open_handles(), 0u);
  return result;
}

struct Combined {
  int status;
  std::string out;
  std::optional<std::string> joined;
};

// Combines mailboxes, each made of the named parts in the order given.
Combined combine(const std::vector<std::string>& boxes) {
  FakePlatform platform;
  platform.is_headless = true;
  std::vector<std::string> args = {"-c"};
  for (size_t i = 0; i < boxes.size(); ++i) {
    const std::string path = "C:/MAIL/BOX" + std::to_string(i);
    platform.add_file(path, boxes[i]);
    args.push_back(path);
  }
  Shell shell(platform);
  Combined result{shell.run(args), platform.out, std::nullopt};
  if (platform.exists("C:/DATA.RVO")) result.joined = platform.file_text("C:/DATA.RVO");
  EXPECT_EQ(platform.open_handles(), 0u);
  EXPECT_EQ(platform.scratches_left(), 0u);
  return result;
}

std::string lf_only(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

// Replaces the characters of the line that begins after the first line
// end past `at` with others of the same length.
std::string damaged(std::string part, size_t at) {
  size_t line = part.find('\n', at) + 1;
  for (size_t k = line; k < line + 20; ++k) part[k] = part[k] == '#' ? '$' : '#';
  return part;
}

// The line that begins after the first line end past `at`: lost, sent
// twice, or cut after `keep` characters.
enum class LineChange { lost, twice, cut };
std::string with_line(std::string part, size_t at, LineChange change, size_t keep = 30) {
  const size_t line = part.find('\n', at) + 1;
  const size_t end = part.find('\n', line) + 1;
  switch (change) {
    case LineChange::lost:
      return part.erase(line, end - line);
    case LineChange::twice:
      return part.insert(line, part.substr(line, end - line));
    case LineChange::cut:
      return part.erase(line + keep, end - 2 - line - keep);
  }
  return part;
}

// The words of a recovery part's begin lines and of its end lines, counted
// over both lines: 1 is the index, 3 the count, 5 the data parts, 10 to 16
// the fields of the second line. Both copies get the value, so that the
// end lines still agree with the begin lines.
std::string with_field(std::string part, int word, const std::string& value) {
  for (const char* marker : {"_begin_of_recovery_", "_end_of_recovery_"}) {
    const size_t begin = part.find(marker);
    const size_t end = part.find("\r\n", part.find("\r\n", begin) + 2);
    std::vector<std::string> words;
    std::string lines = part.substr(begin, end - begin);
    for (size_t at = 0; at < lines.size();) {
      const size_t cut = std::min(lines.find_first_of(" \r", at), lines.size());
      words.push_back(lines.substr(at, cut - at));
      at = lines.find_first_not_of(" \r\n", cut);
      if (at == std::string::npos) break;
    }
    words[static_cast<size_t>(word)] = value;
    std::string rebuilt;
    for (size_t k = 0; k < words.size(); ++k) rebuilt += words[k] + (k == 9 ? "\r\n" : " ");
    rebuilt.back() = '\r';
    rebuilt += '\n';
    part.replace(begin, end + 2 - begin, rebuilt);
  }
  return part;
}

// Every `from` in the text, with `to` instead.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1)) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The mailbox of every part but those lost, each after a mail header.
std::string box_of(const Split& parts, const std::vector<std::string>& lost) {
  std::string box;
  for (const auto& [name, body] : parts.files) {
    if (std::find(lost.begin(), lost.end(), name) == lost.end()) box += "From: x\r\n\r\n" + body;
  }
  return box;
}

TEST(RecoveryParts, SplitWritesThemAfterTheDataPartsUnchanged) {
  const std::string text = sample_text();
  const Split plain = split(text, {});
  const Split with = split(text, {"-r", "3"});
  EXPECT_EQ(with.out, "Regular End of Split\nWrote 3 recovery parts, DATA.R01 to DATA.R03\n");
  ASSERT_EQ(with.files.size(), plain.files.size() + 3);
  for (const auto& [name, part] : plain.files) EXPECT_EQ(with.files.at(name), part) << name;
  const std::string& first = with.files.at("DATA.R01");
  EXPECT_EQ(first.substr(0, first.find("\r\n") + 2),
            "_begin_of_recovery_ 1 of 3 for 11 parts of file DATA.RVO\r\n");
  // Neither a decoder nor a combine that knows nothing of recovery parts
  // finds anything of theirs in them.
  for (const auto& [name, part] : with.files) {
    if (name.find(".R") == std::string::npos) continue;
    for (const char* marker : {"startruvo", "_begin_of_part_", "_end_of_part_"}) {
      EXPECT_EQ(part.find(marker), std::string::npos) << name << " " << marker;
    }
  }
  // A share of the data parts, rounded up.
  EXPECT_EQ(split(text, {"-r", "10%"}).out,
            "Regular End of Split\nWrote 2 recovery parts, DATA.R01 to DATA.R02\n");
}

TEST(RecoveryParts, CombineRebuildsWhatIsLostOrDamaged) {
  const std::string text = sample_text();
  const Split parts = split(text, {"-r", "3"});
  auto part = [&](const std::string& name) { return parts.files.at(name); };
  auto all_but = [&](std::vector<std::string> lost) {
    std::string box;
    for (const auto& [name, body] : parts.files) {
      if (std::find(lost.begin(), lost.end(), name) == lost.end()) box += "From: x\r\n\r\n" + body;
    }
    return box;
  };
  struct Case {
    const char* name;
    std::vector<std::string> boxes;
    std::string out;
  };
  const Case cases[] = {
      {"three data parts lost",
       {all_but({"DATA.002", "DATA.007", "DATA.011"})},
       "Rebuilt part 2 of 11 of DATA.RVO from recovery data\n"
       "Rebuilt part 7 of 11 of DATA.RVO from recovery data\n"
       "Rebuilt part 11 of 11 of DATA.RVO from recovery data\n"
       "Regular End of Combine.\n"},
      // Mailboxes in LF, the parts in any order, one of them damaged in
      // two places and another lost, as is a recovery part.
      {"lost, damaged, LF, shuffled",
       {lf_only(part("DATA.R03") + part("DATA.009") +
                damaged(damaged(part("DATA.004"), 200), 2500)),
        lf_only(all_but({"DATA.009", "DATA.004", "DATA.R03", "DATA.005", "DATA.R01"}))},
       "Repaired part 4 of 11 of DATA.RVO from recovery data\n"
       "Rebuilt part 5 of 11 of DATA.RVO from recovery data\n"
       "Regular End of Combine.\n"},
      {"a damaged recovery part beside a good one",
       {all_but({"DATA.003", "DATA.R02"}) + damaged(part("DATA.R02"), 500)},
       "Rebuilt part 3 of 11 of DATA.RVO from recovery data\nRegular End of Combine.\n"},
      // A copy sent again: the first damaged, the second whole.
      {"a recovery part's two copies",
       {damaged(part("DATA.R03"), 700) + all_but({"DATA.003", "DATA.005", "DATA.007"})},
       "Rebuilt part 3 of 11 of DATA.RVO from recovery data\n"
       "Rebuilt part 5 of 11 of DATA.RVO from recovery data\n"
       "Rebuilt part 7 of 11 of DATA.RVO from recovery data\n"
       "Regular End of Combine.\n"},
      {"all good: recovery parts unused", {all_but({})}, "Regular End of Combine.\n"},
  };
  for (const Case& c : cases) {
    Combined result = combine(c.boxes);
    EXPECT_EQ(result.status, EXIT_SUCCEEDED) << c.name;
    EXPECT_EQ(result.out, c.out) << c.name;
    EXPECT_EQ(result.joined, text) << c.name;
  }
}

// A byte-mode split of 78-byte lines in parts of 3041 bytes cuts the CR LF
// at the end of part 1, so that part 2 begins with its LF; the mailbox
// then turned every CR LF into CR. With two recovery parts, in slices of
// 2048 bytes, part 2 damaged in its first slice and parts 5 and 9 in their
// second are repaired: part 2 read from the byte before its start loses
// only its damaged slice.
TEST(RecoveryParts, CrOnlyDeliveryOfABodyBegunWithTheLfOfACrLf) {
  const std::string text = sample_text();
  const Split parts = split(text, {"-r", "2"}, "-sb", "3041");
  const std::string& second = parts.files.at("DATA.002");
  ASSERT_EQ(second[second.find("\r\n") + 2], '\n');
  std::string box;
  for (const auto& [name, part] : parts.files) {
    if (name == "DATA.002") {
      box += damaged(part, 100);
    } else if (name == "DATA.005" || name == "DATA.009") {
      box += damaged(part, 2500);
    } else {
      box += part;
    }
  }
  Combined result = combine({replaced(box, "\r\n", "\r")});
  EXPECT_EQ(result.out,
            "Repaired part 2 of 11 of DATA.RVO from recovery data\n"
            "Repaired part 5 of 11 of DATA.RVO from recovery data\n"
            "Repaired part 9 of 11 of DATA.RVO from recovery data\n"
            "Regular End of Combine.\n");
  EXPECT_TRUE(result.joined == text);
}

// A data part cut short, or whose end line is missing or misspelt, is a
// damaged part when recovery parts cover its set: the slices its body still
// holds count. With two recovery parts, in slices of 2048 bytes, part 4
// keeps its first slice, part 7 is lost and part 9 damaged in its first:
// no slice lost more than two parts.
TEST(RecoveryParts, APartNeverEndedIsRepairedFromWhatItHolds) {
  const std::string text = sample_text();
  const Split parts = split(text, {"-r", "2"});
  const std::string& fourth = parts.files.at("DATA.004");
  const size_t body_at = fourth.find("\r\n") + 2;
  const std::string cut_short = fourth.substr(0, body_at + 2500);
  const std::string no_end_line = fourth.substr(0, fourth.rfind("_end_of_part_"));
  const std::string misspelt = replaced(fourth, "_end_of_part_", "_end_of_prat_");
  std::string rest;
  for (const auto& [name, part] : parts.files) {
    if (name == "DATA.009") {
      rest += "From: x\r\n\r\n" + damaged(part, 500);
    } else if (name != "DATA.004" && name != "DATA.007") {
      rest += "From: x\r\n\r\n" + part;
    }
  }
  const std::string repaired =
      "Repaired part 4 of 11 of DATA.RVO from recovery data\n"
      "Rebuilt part 7 of 11 of DATA.RVO from recovery data\n"
      "Repaired part 9 of 11 of DATA.RVO from recovery data\n"
      "Regular End of Combine.\n";
  struct Case {
    const char* name;
    std::string box;
  } cases[] = {
      {"cut short", cut_short + rest},
      {"cut short at the end of the mailbox", rest + cut_short},
      {"without its end line", no_end_line + rest},
      {"its end line misspelt", misspelt + rest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Combined result = combine({c.box});
    EXPECT_EQ(result.out, repaired);
    EXPECT_EQ(result.status, EXIT_SUCCEEDED);
    EXPECT_TRUE(result.joined == text);
  }
  // Where the recovery parts cannot make up for it, it is reported and
  // passed over as without them.
  std::string short_of_one;
  for (const auto& [name, part] : parts.files) {
    if (name != "DATA.004" && name != "DATA.007" && name != "DATA.008") short_of_one += part;
  }
  Combined result = combine({cut_short + short_of_one});
  EXPECT_EQ(result.out,
            "Problems in part 4 of 11 of DATA.RVO\n"
            "Too few parts to rebuild DATA.RVO: 1 more part needed\n"
            "Found only 8 block of 11 of DATA.RVO\nMissing parts: 4, 7, 8\n"
            "        End of Combine.\n");
  EXPECT_EQ(result.status, EXIT_FAILED);
  EXPECT_FALSE(result.joined);
}

// A line lost, sent twice or cut shifts the rest of its part: the slices
// after it are found where they moved. With two recovery parts, in slices
// of 2048 bytes, four parts with a line changed in one slice each, two in
// each slice, are repaired; LF delivery and a part never ended change
// nothing of that.
TEST(RecoveryParts, AChangedLineCostsTheSliceItTouches) {
  const std::string text = sample_text();
  const Split parts = split(text, {"-r", "2"});
  const struct {
    const char* name;
    size_t at;
    LineChange change;
  } changes[] = {{"DATA.002", 300, LineChange::lost},
                 {"DATA.005", 1000, LineChange::twice},
                 {"DATA.008", 2200, LineChange::cut},
                 {"DATA.010", 2600, LineChange::lost}};
  std::string box;
  for (const auto& [name, part] : parts.files) {
    std::string sent = part;
    for (const auto& change : changes) {
      if (name == change.name) sent = with_line(part, change.at, change.change);
    }
    box += "From: x\r\n\r\n" + sent;
  }
  const std::string out =
      "Repaired part 2 of 11 of DATA.RVO from recovery data\n"
      "Repaired part 5 of 11 of DATA.RVO from recovery data\n"
      "Repaired part 8 of 11 of DATA.RVO from recovery data\n"
      "Repaired part 10 of 11 of DATA.RVO from recovery data\n"
      "Regular End of Combine.\n";
  const std::string tenth_cut = box.substr(0, box.find("_end_of_part_ 10 of 11"));
  for (const std::string& sent :
       {box, lf_only(box), tenth_cut + box.substr(tenth_cut.size() + 60)}) {
    Combined result = combine({sent});
    EXPECT_EQ(result.out, out);
    EXPECT_EQ(result.status, EXIT_SUCCEEDED);
    EXPECT_TRUE(result.joined == text);
  }
}

// Each line of a text as a mail system changed it on the way.
std::string each_line(const std::string& text,
                      const std::function<std::string(const std::string&)>& change) {
  std::string out;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find("\r\n", at);
    if (end == std::string::npos) return out + change(text.substr(at));
    out += change(text.substr(at, end - at)) + "\r\n";
    at = end + 2;
  }
  return out;
}

// Quoted-printable as a mail program writes it: '=' escaped, lines broken
// softly before 76 characters.
std::string quoted_printable(const std::string& line) {
  std::string escaped = replaced(line, "=", "=3D");
  std::string out;
  while (escaped.size() > 75) {
    size_t cut = 75;
    while (escaped[cut - 1] == '=' || escaped[cut - 2] == '=') --cut;
    out += escaped.substr(0, cut) + "=\r\n";
    escaped.erase(0, cut);
  }
  return out + escaped;
}

// Parts that a mail system changed in a way only their checksums tell, and
// that lost a line besides, so that no reading of them matches: their
// slices are read in the reading their signs point to, the good parts in
// the reading that proved them, and the rebuilt bytes are joined. Every
// eighth line begins with a '.', so that dot-stuffing changes every slice.
TEST(RecoveryParts, APartReadAgainThatLostALineIsRepaired) {
  std::string text = sample_text();
  for (size_t line = 0; line < text.size(); line += 8 * 78) text[line] = '.';
  const Split parts = split(text, {"-r", "2"});
  const struct {
    const char* name;
    std::function<std::string(const std::string&)> change;
  } deliveries[] = {
      {"quoted-printable", quoted_printable},
      {"quoted in a reply", [](const std::string& line) { return "> " + line; }},
      {"dot-stuffed",
       [](const std::string& line) { return line.rfind('.', 0) == 0 ? "." + line : line; }},
  };
  for (const auto& delivery : deliveries) {
    SCOPED_TRACE(delivery.name);
    std::string box;
    for (const auto& [name, part] : parts.files) {
      if (name[5] == 'R') {
        box += "From: x\r\n\r\n" + part;
        continue;
      }
      std::string sent = each_line(part, delivery.change);
      if (name == "DATA.003") sent = with_line(sent, 400, LineChange::lost);
      if (name == "DATA.008") sent = with_line(sent, 2500, LineChange::lost);
      box += "From: x\r\n\r\n" + sent;
    }
    for (const std::string& sent : {box, lf_only(box)}) {
      Combined result = combine({sent});
      EXPECT_EQ(result.out,
                "Repaired part 3 of 11 of DATA.RVO from recovery data\n"
                "Repaired part 8 of 11 of DATA.RVO from recovery data\n"
                "Regular End of Combine.\n");
      EXPECT_EQ(result.status, EXIT_SUCCEEDED);
      EXPECT_TRUE(result.joined == text);
    }
  }
}

TEST(RecoveryParts, DataPartsRebuiltFromRecoveryPartsAlone) {
  const std::string text = sample_text().substr(0, 6000);
  FakePlatform platform;
  platform.is_headless = true;
  platform.add_file("C:/IN/DATA.RVO", text);
  Shell shell(platform);
  ASSERT_EQ(shell.run({"-sb", "C:/IN/DATA.RVO", "3000", "-r", "2"}), EXIT_SUCCEEDED);
  Combined result =
      combine({platform.file_text("C:/DATA.R02") + "\r\n" + platform.file_text("C:/DATA.R01")});
  EXPECT_EQ(result.out,
            "Rebuilt part 1 of 2 of DATA.RVO from recovery data\n"
            "Rebuilt part 2 of 2 of DATA.RVO from recovery data\n"
            "Regular End of Combine.\n");
  EXPECT_EQ(result.joined, text);
}

// More recovery parts of a set, asked for later with --from: they combine
// with the earlier ones, alone, and past two digits of the name. A run that
// finds no earlier part takes the first split to have written parts 1 to
// K - 1; one that finds one takes its layout (here the first split's R is 2,
// and a second request starts at 100).
TEST(RecoveryParts, MoreRecoveryPartsOnRequest) {
  const std::string text = sample_text();
  FakePlatform platform;
  platform.is_headless = true;
  platform.add_file("C:/IN/DATA.RVO", text);
  auto run = [&](const std::vector<std::string>& options) {
    std::vector<std::string> args = {"-s", "C:/IN/DATA.RVO", "3000"};
    args.insert(args.end(), options.begin(), options.end());
    platform.out.clear();
    EXPECT_EQ(Shell(platform).run(args), EXIT_SUCCEEDED);
    return platform.out;
  };
  auto part = [&](const std::string& name) { return platform.file_text("C:/" + name); };
  run({"-r", "2"});
  EXPECT_EQ(run({"-r", "3", "--from", "3"}),
            "Regular End of Split\nWrote 3 recovery parts, DATA.R03 to DATA.R05\n");
  EXPECT_EQ(part("DATA.R04").substr(0, part("DATA.R04").find("\r\n")),
            "_begin_of_recovery_ 4 of 2 for 11 parts of file DATA.RVO");
  const std::string r04 = part("DATA.R04");
  EXPECT_EQ(run({"-r", "2", "--from", "100"}),
            "Regular End of Split\nWrote 2 recovery parts, DATA.R100 to DATA.R101\n");
  // Without the earlier parts beside it, the same parts come out.
  FakePlatform elsewhere;
  elsewhere.is_headless = true;
  elsewhere.add_file("C:/IN/DATA.RVO", text);
  EXPECT_EQ(Shell(elsewhere).run({"-s", "C:/IN/DATA.RVO", "3000", "-r", "3", "--from", "3"}),
            EXIT_SUCCEEDED);
  EXPECT_EQ(elsewhere.file_text("C:/DATA.R04"), r04);

  std::string data;
  for (int j = 1; j <= 11; ++j) {
    if (j % 2 == 0) data += part(format_text("DATA.%03d", {j}));
  }
  struct Case {
    const char* name;
    std::vector<const char*> recovery;
  };
  const Case cases[] = {
      {"earlier and later",
       {"DATA.R02", "DATA.R01", "DATA.R03", "DATA.R05", "DATA.R04", "DATA.R101"}},
      {"one earlier, five later",
       {"DATA.R03", "DATA.R04", "DATA.R05", "DATA.R100", "DATA.R101", "DATA.R02"}},
  };
  std::string rebuilt;
  for (int j = 1; j <= 11; j += 2) {
    rebuilt += format_text("Rebuilt part %d of 11 of DATA.RVO from recovery data\n", {j});
  }
  for (const Case& c : cases) {
    std::string box = data;
    for (const char* name : c.recovery) box += "\r\n" + part(name);
    Combined result = combine({box});
    EXPECT_EQ(result.out, rebuilt + "Regular End of Combine.\n") << c.name;
    EXPECT_EQ(result.joined, text) << c.name;
  }
  // Past the last index a set may have, nothing is written.
  platform.out.clear();
  EXPECT_EQ(Shell(platform).run({"-s", "C:/IN/DATA.RVO", "3000", "-r", "5", "--from", "996"}),
            EXIT_FAILED);
  EXPECT_FALSE(platform.exists("C:/DATA.R996"));
}

TEST(RecoveryParts, TooFewPartsSayHowManyMoreAreNeeded) {
  const Split parts = split(sample_text(), {"-r", "2"});
  std::string box;
  for (const auto& [name, body] : parts.files) {
    if (name != "DATA.001" && name != "DATA.006" && name != "DATA.R01") box += body;
  }
  Combined result = combine({box});
  EXPECT_EQ(result.status, EXIT_FAILED);
  EXPECT_EQ(result.out,
            "Too few parts to rebuild DATA.RVO: 1 more part needed (a data part, or recovery "
            "part 1)\n"
            "Found only 9 block of 11 of DATA.RVO\nMissing parts: 1, 6\n"
            "        End of Combine.\n");
  EXPECT_FALSE(result.joined);
}

// A recovery part whose index no set allows is passed over as damaged:
// with it alone beside recovery part 2 two lost parts cannot be rebuilt,
// and beside both good ones it changes nothing. An index that a part
// written later may have (up to 999) is taken, but the data is not that
// part's: what it rebuilds fails its checksum, and nothing is joined.
TEST(RecoveryParts, AnIndexOutsideTheSetIsPassedOver) {
  const std::string text = sample_text();
  const Split parts = split(text, {"-r", "2"});
  const std::string too_few =
      "Too few parts to rebuild DATA.RVO: 1 more part needed (a data part, or recovery "
      "part 1)\n";
  const std::string not_rebuilt = "Could not rebuild part 1 of 11 of DATA.RVO\n";
  const std::pair<const char*, const std::string*> cases[] = {
      {"0", &too_few},    {"3", &not_rebuilt}, {"99", &not_rebuilt},     {"999", &not_rebuilt},
      {"1000", &too_few}, {"1024", &too_few},  {"4294967295", &too_few},
  };
  for (const auto& [index, first_line] : cases) {
    const std::string forged = with_field(parts.files.at("DATA.R01"), 1, index);
    Combined alone = combine({forged + box_of(parts, {"DATA.001", "DATA.002", "DATA.R01"})});
    EXPECT_EQ(alone.status, EXIT_FAILED) << index;
    EXPECT_EQ(alone.out, *first_line +
                             "Found only 9 block of 11 of DATA.RVO\nMissing parts: 1, 2\n"
                             "        End of Combine.\n")
        << index;
    EXPECT_FALSE(alone.joined) << index;
    Combined beside = combine({forged + box_of(parts, {"DATA.001", "DATA.002"})});
    EXPECT_EQ(beside.out,
              "Rebuilt part 1 of 11 of DATA.RVO from recovery data\n"
              "Rebuilt part 2 of 11 of DATA.RVO from recovery data\n"
              "Regular End of Combine.\n")
        << index;
    EXPECT_EQ(beside.joined, text) << index;
  }
}

// Fields that a hostile file sets against the others, on a copy of recovery
// part 1 given before the set's own: the copy is passed over, and the set
// is combined as without it.
TEST(RecoveryParts, ForgedFieldsAreCheckedAgainstEachOther) {
  const std::string text = sample_text();
  const Split parts = split(text, {"-r", "2"});
  const std::string rest = box_of(parts, {"DATA.001", "DATA.002"});
  const std::string out =
      "Rebuilt part 1 of 11 of DATA.RVO from recovery data\n"
      "Rebuilt part 2 of 11 of DATA.RVO from recovery data\n"
      "Regular End of Combine.\n";
  const std::string& r01 = parts.files.at("DATA.R01");
  struct Case {
    int word;
    const char* value;
  } cases[] = {
      // The count, against the index and the limits.
      {3, "0"},
      {3, "3"},
      {3, "1000"},
      {3, "4294967295"},
      // The data parts, against the set's count and the limits.
      {5, "0"},
      {5, "1000"},
      // The version.
      {10, "0"},
      {10, "2"},
      // The file's length against the longest body and the table.
      {11, "0"},
      {11, "99999999999"},
      // The file's checksum against the table.
      {12, "1"},
      // The longest body against the table, the slice and the limits.
      {13, "0"},
      {13, "1"},
      {13, "2000"},
      {13, "1099511627777"},
      // The slice: even, within the shard, and not too many.
      {14, "0"},
      {14, "3"},
      {14, "2"},
      {14, "4096"},
      {14, "99999999999"},
      // The set identifier against the table.
      {15, "0"},
  };
  for (const Case& c : cases) {
    Combined result = combine({with_field(r01, c.word, c.value) + rest});
    EXPECT_EQ(result.out, out) << c.word << " " << c.value;
    EXPECT_EQ(result.joined, text) << c.word << " " << c.value;
  }
}

// Recovery parts of another split of a file of the same name, date and
// count (the file changed in one byte and split again) never pull the set's
// data parts toward that file; the description that the most data parts
// agree with is used, and none on a tie.
TEST(RecoveryParts, RecoveryPartsOfAnotherSplitAreSetAside) {
  const std::string text = sample_text();
  std::string changed_text = text;
  char& byte = changed_text[4 * 3000 + 100];
  byte = byte == 'a' ? 'b' : 'a';
  const Split own = split(text, {"-r", "2"});
  const Split other = split(changed_text, {"-r", "2"});
  std::string changed;
  for (const auto& [name, body] : own.files) {
    if (name.find(".R") == std::string::npos && other.files.at(name) != body) changed = name;
  }
  ASSERT_FALSE(changed.empty());
  ASSERT_NE(changed, "DATA.002");
  const std::string number = std::to_string(std::stoi(changed.substr(5)));
  const std::string others = other.files.at("DATA.R01") + other.files.at("DATA.R02");
  const std::string own_data = box_of(own, {"DATA.002", "DATA.R01", "DATA.R02"});
  const std::string rebuilt_2 = "Rebuilt part 2 of 11 of DATA.RVO from recovery data\n";
  const std::string set_aside = "Set aside recovery parts of another split of DATA.RVO\n";
  struct Case {
    const char* name;
    std::string box;
    std::string out;
    bool joined;
  };
  const Case cases[] = {
      {"the other split's alone", others + own_data, rebuilt_2 + "Regular End of Combine.\n", true},
      {"the other split's before the set's own", others + box_of(own, {"DATA.002"}),
       set_aside + rebuilt_2 + "Regular End of Combine.\n", true},
      // The part that tells them apart is lost: as many data parts agree
      // with either.
      {"a tie", others + box_of(own, {changed}),
       set_aside + "Found only 10 block of 11 of DATA.RVO\nMissing part: " + number +
           "\n        End of Combine.\n",
       false},
      // The part that tells them apart is damaged: the other split's
      // recovery parts cannot say what it held.
      {"a damaged part the other split disagrees with",
       others + damaged(own.files.at(changed), 2000) +
           box_of(own, {"DATA.002", changed, "DATA.R01", "DATA.R02"}),
       "Could not rebuild part " + number + " of 11 of DATA.RVO\n" +
           "Found only 10 block of 11 of DATA.RVO\nMissing part: 2\n        End of Combine.\n",
       false},
  };
  for (const Case& c : cases) {
    Combined result = combine({c.box});
    EXPECT_EQ(result.out, c.out) << c.name;
    EXPECT_EQ(result.status, c.joined ? EXIT_SUCCEEDED : EXIT_FAILED) << c.name;
    // Never the other split's file.
    EXPECT_TRUE(result.joined == (c.joined ? std::optional<std::string>(text) : std::nullopt))
        << c.name;
  }
}

// Recovery parts made from data parts whose bodies are not those their
// trailers describe (another text's, of the same lengths): every record
// reads whole, but what it rebuilds is not the part.
std::string recovery_of_other_bodies(const Split& parts, const Split& other) {
  FakePlatform platform;
  for (const auto& [name, part] : parts.files) {
    if (name.find(".R") != std::string::npos) continue;
    const std::string& body = other.files.at(name);
    platform.add_file("C:/" + name, body.substr(0, body.rfind("_end_of_part_")) +
                                        part.substr(part.rfind("_end_of_part_")));
  }
  Shell shell(platform);
  shell.start_up();
  Outcome outcome =
      write_recovery_parts(platform, shell.reporter(), "C:/IN/DATA.RVO", "DATA.RVO", {1, 0});
  shell.restore_screen();
  EXPECT_EQ(outcome.batch_text(), "Wrote 1 recovery part, DATA.R01\n");
  return platform.file_text("C:/DATA.R01");
}

// Recovery parts that do not belong to the data parts, or cannot be read,
// rebuild nothing, and the repair says why.
TEST(RecoveryParts, ARepairThatCannotBeMadeSaysWhy) {
  const std::string text = sample_text();
  const Split parts = split(text, {"-r", "1"});
  const std::string& r01 = parts.files.at("DATA.R01");
  // The line of fields after each marker line: "VERSION LENGTH CHECKSUM
  // LONGEST SLICE SET DATE".
  const size_t fields_at = r01.find("\r\n") + 2;
  const std::string fields = r01.substr(fields_at, r01.find("\r\n", fields_at) - fields_at);
  const auto with_field_plus_one = [&](int k) {
    size_t begin = 0;
    for (int i = 0; i < k; ++i) begin = fields.find(' ', begin) + 1;
    const size_t end = std::min(fields.find(' ', begin), fields.size());
    const int64_t value = std::stoll(fields.substr(begin, end - begin));
    return replaced(r01, fields,
                    fields.substr(0, begin) + std::to_string(value + 1) + fields.substr(end));
  };
  std::string mixed = sample_text();
  std::reverse(mixed.begin(), mixed.end());
  struct Case {
    const char* name;
    std::string recovery;
    std::string out;
  };
  const Case cases[] = {
      {"a slice length no layout has", with_field_plus_one(4),
       "Recovery parts of DATA.RVO do not fit its data parts\n"},
      {"its table unreadable", damaged(r01, r01.find("\r\n") + 2),
       "Recovery parts of DATA.RVO can't be read\n"},
      {"another file's checksum", with_field_plus_one(2),
       "Recovery parts of DATA.RVO do not fit its data parts\n"},
      // Its checks say that every slice of every part found is damaged.
      {"made from other bodies", recovery_of_other_bodies(parts, split(mixed, {})),
       "Too few parts to rebuild DATA.RVO: 2 more parts needed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string box;
    for (const auto& [name, body] : parts.files) {
      if (name != "DATA.002" && name != "DATA.R01") box += body;
    }
    Combined result = combine({box + c.recovery});
    EXPECT_EQ(result.status, EXIT_FAILED);
    EXPECT_EQ(result.out, c.out +
                              "Found only 10 block of 11 of DATA.RVO\nMissing part: 2\n"
                              "        End of Combine.\n");
    EXPECT_FALSE(result.joined);
  }
}

}  // namespace
}  // namespace ruvo
