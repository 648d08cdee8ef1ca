// The check that writes nothing (-t) through the command line on the test
// platform: a line for each text and each set of parts, each state as the
// decoder or combine would find it, nothing written, and "rebuildable"
// exactly where combine rebuilds.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "fake_platform.h"
#include "shell/shell.h"

namespace ruvo {
namespace {

using test::FakePlatform;

// The fixed seed gives the same bytes in every run, so the damage offsets used below hit the same
// characters each time.
std::string random_bytes(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes;
  for (size_t i = 0; i < n; ++i) bytes += static_cast<char>(random() & 0xFF);
  return bytes;
}

// The files a run leaves, by path, with their bytes.
std::map<std::string, std::string> files_of(const FakePlatform& platform) {
  std::map<std::string, std::string> files;
  for (const std::string& path : platform.file_paths()) files[path] = platform.file_text(path);
  return files;
}

// The encoded text of a file of this name and these bytes.
std::string encoded(const std::string& name, const std::string& bytes) {
  // Encoding goes through the command line on a platform of its own, so none of its files reach
  // the platform under test. The result is read from the root under the name's stem: GOOD.BIN
  // gives C:/GOOD.RVO.
  FakePlatform platform;
  platform.is_headless = true;
  platform.add_file("C:/IN/" + name, bytes);
  Shell shell(platform);
  EXPECT_EQ(shell.run({"-e", "C:/IN/" + name}), EXIT_SUCCEEDED);
  return platform.file_text("C:/" + name.substr(0, name.find('.')) + ".RVO");
}

// The parts (and recovery parts) of a split of a text, by name.
std::map<std::string, std::string> parts_of(const std::string& text,
                                            const std::vector<std::string>& recovery) {
  FakePlatform platform;
  platform.is_headless = true;
  platform.add_file("C:/IN/DATA.RVO", text);
  std::vector<std::string> args = {"-s", "C:/IN/DATA.RVO", "3000"};
  args.insert(args.end(), recovery.begin(), recovery.end());
  Shell shell(platform);
  EXPECT_EQ(shell.run(args), EXIT_SUCCEEDED);
  std::map<std::string, std::string> parts;
  for (const std::string& path : platform.file_paths()) {
    // The split text itself lies under C:/IN and does not match this prefix, so only the parts are
    // collected. Dropping the first 3 characters turns C:/DATA.002 into DATA.002.
    if (path.rfind("C:/DATA.", 0) == 0) parts[path.substr(3)] = platform.file_text(path);
  }
  return parts;
}

// A data line's characters replaced from `at` on by others of the text.
std::string damaged(std::string text, size_t at) {
  // Starts at the line after the one that holds `at`, so a line end must follow `at`, and the next
  // line needs at least ten characters or its line end is overwritten. Each character is sure to
  // change, since a '#' becomes '$', while the length stays the same.
  const size_t line = text.find('\n', at) + 1;
  for (size_t k = line; k < line + 10; ++k) text[k] = text[k] == '#' ? '$' : '#';
  return text;
}

struct Ran {
  int status;
  std::string out;
};

// Runs the command line on the mailbox; the check also must leave every
// file as it was, and no scratch file.
Ran run_on(const std::vector<std::string>& options, const std::string& box) {
  FakePlatform platform;
  platform.is_headless = true;
  platform.add_file("C:/MAIL/BOX", box);
  const auto before = files_of(platform);
  std::vector<std::string> args = options;
  args.push_back("C:/MAIL/BOX");
  Shell shell(platform);
  // The braces evaluate from left to right, so the run has finished before its output is copied.
  Ran run{shell.run(args), platform.out};
  // Only a check is held to leaving the files alone, as combine writes its result. The test looks
  // at the last option, so callers must put -t at the end.
  if (options.back() == "-t") {
    EXPECT_EQ(files_of(platform), before);
  }
  EXPECT_EQ(platform.open_handles(), 0u);
  EXPECT_EQ(platform.scratches_left(), 0u);
  return run;
}

TEST(Check, TextsAsTheDecoderFindsThem) {
  const std::string text = encoded("GOOD.BIN", random_bytes(5000, 1));
  const size_t trailer = text.find("endruvo");
  std::string unended = text;
  // Turns the final letter of the trailer word into an x, so the line is no longer a trailer but
  // all the data before it is intact.
  unended[trailer + 6] = 'x';
  const struct {
    const char* name;
    std::string box;
    // The size is 5000 bytes even for the text cut in half, so it cannot be a count of the bytes
    // decoded.
    std::string line;
    int status;
  } cases[] = {
      {"whole", text, "GOOD.BIN      5000 bytes   ok\n", EXIT_SUCCEEDED},
      {"a data line changed", damaged(text, 1000), "GOOD.BIN      5000 bytes   bad checksum\n",
       EXIT_FAILED},
      {"cut in the middle", text.substr(0, text.size() / 2),
       "GOOD.BIN      5000 bytes   truncated\n", EXIT_FAILED},
      {"no regular trailer", unended, "GOOD.BIN      5000 bytes   not terminated\n", EXIT_FAILED},
      {"nothing of ours", "Dear all,\r\nno text here.\r\n", "File is not a ruvo file\n",
       EXIT_FAILED},
  };
  for (const auto& c : cases) {
    // Mail header lines go first, so the text has to be found inside the file and not just at its
    // start.
    const Ran run = run_on({"-t"}, "From: x\r\n\r\n" + c.box);
    EXPECT_EQ(run.out, c.line) << c.name;
    EXPECT_EQ(run.status, c.status) << c.name;
  }
}

TEST(Check, SetsAsCombineWouldJoinThem) {
  const std::string text = encoded("DATA.BIN", random_bytes(10000, 2));
  // Splitting at 3000 gives five parts, shown as "set of 5". With one recovery part added the same
  // set shows as "set of 5+1".
  const auto plain = parts_of(text, {});
  const auto with = parts_of(text, {"-r", "1"});
  // Builds a mailbox from the parts in name order. A part not named in `changed` goes in as it is,
  // one with an empty string is left out, and any other string takes its place.
  auto box = [](const std::map<std::string, std::string>& parts,
                const std::map<std::string, std::string>& changed) {
    std::string box;
    for (const auto& [name, part] : parts) {
      auto it = changed.find(name);
      if (it == changed.end()) {
        box += "From: x\r\n\r\n" + part;
      } else if (!it->second.empty()) {
        box += "From: x\r\n\r\n" + it->second;
      }
    }
    return box;
  };
  const std::string lost;  // a part's place in `changed` that leaves it out
  // A part cut short after `keep` bytes of its body, and one without its
  // end line: never ended, they are damaged parts where recovery parts
  // cover their set.
  auto cut_short = [](const std::string& part, size_t keep) {
    // `keep` counts from after the part's first line, so that line survives and the part can still
    // be recognised as a member of its set.
    return part.substr(0, part.find("\r\n") + 2 + keep);
  };
  auto no_end_line = [](const std::string& part) {
    return part.substr(0, part.rfind("_end_of_part_"));
  };
  // One recovery part makes up for one lost part, so losing 1 and damaging 5 still needs one more.
  // Damage in two parts can be repaired when it falls in different slices: part 2 is hurt near its
  // start and part 4 lacks only what follows byte 2600 of its body. A part cut short counts as
  // damaged only where recovery parts exist; without them it is missing.
  const struct {
    const char* name;
    std::string box;
    std::string line;
  } cases[] = {
      {"whole", box(plain, {}), "DATA.RVO      set of 5     complete\n"},
      {"whole, recovery unused", box(with, {}), "DATA.RVO      set of 5+1   complete\n"},
      {"a part lost", box(plain, {{"DATA.002", lost}}),
       "DATA.RVO      set of 5     missing 2; needs 1 more part\n"},
      {"a part damaged", box(plain, {{"DATA.004", damaged(plain.at("DATA.004"), 500)}}),
       "DATA.RVO      set of 5     damaged 4; needs 1 more part\n"},
      {"a part lost, rebuilt", box(with, {{"DATA.002", lost}}),
       "DATA.RVO      set of 5+1   missing 2; rebuildable from 1 recovery part\n"},
      {"a part damaged, repaired", box(with, {{"DATA.003", damaged(with.at("DATA.003"), 900)}}),
       "DATA.RVO      set of 5+1   damaged 3; rebuildable from 1 recovery part\n"},
      {"lost and damaged beyond repair",
       box(with, {{"DATA.001", lost}, {"DATA.005", damaged(with.at("DATA.005"), 100)}}),
       "DATA.RVO      set of 5+1   missing 1; damaged 5; needs 1 more part (any data part or new "
       "recovery part)\n"},
      {"a part never ended, repaired", box(with, {{"DATA.003", no_end_line(with.at("DATA.003"))}}),
       "DATA.RVO      set of 5+1   damaged 3; rebuildable from 1 recovery part\n"},
      {"a part cut short, its good slices counted",
       box(with, {{"DATA.002", damaged(with.at("DATA.002"), 100)},
                  {"DATA.004", cut_short(with.at("DATA.004"), 2600)}}),
       "DATA.RVO      set of 5+1   damaged 2, 4; rebuildable from 1 recovery part\n"},
      {"a part cut short, without recovery parts",
       box(plain, {{"DATA.004", cut_short(plain.at("DATA.004"), 2000)}}),
       "DATA.RVO      set of 5     missing 4; needs 1 more part\n"},
      {"three lost", box(plain, {{"DATA.001", lost}, {"DATA.002", lost}, {"DATA.003", lost}}),
       "DATA.RVO      set of 5     missing 1-3; needs 3 more parts\n"},
  };
  for (const auto& c : cases) {
    const Ran check = run_on({"-t"}, c.box);
    EXPECT_EQ(check.out, c.line) << c.name;
    // Whole or rebuildable is what combine joins with a regular end.
    const bool joinable = c.line.find("complete") != std::string::npos ||
                          c.line.find("rebuildable") != std::string::npos;
    EXPECT_EQ(check.status, joinable ? EXIT_SUCCEEDED : EXIT_FAILED) << c.name;
    // Combine runs on the same mailbox on a fresh platform and must end with the same status. This
    // ties the check's verdict to what combine really does, so a change to one of them alone fails
    // here.
    EXPECT_EQ(run_on({"-c"}, c.box).status, check.status) << c.name;
  }
}

TEST(Check, OneLineForEachItemQuietAndVerbose) {
  const std::string good = encoded("GOOD.BIN", random_bytes(700, 3));
  const std::string bad = damaged(encoded("BAD.BIN", random_bytes(3000, 4)), 800);
  const auto parts = parts_of(encoded("DATA.BIN", random_bytes(10000, 5)), {});
  std::string box = "From: x\r\n\r\n" + good + "From: y\r\n\r\n" + bad;
  for (const auto& [name, part] : parts) {
    // Part 5 is left out so that the mailbox holds a good text, a bad text and an incomplete set
    // in one run.
    if (name != "DATA.005") box += "From: z\r\n\r\n" + part;
  }
  const Ran all = run_on({"-t"}, box);
  // The texts are listed in mailbox order and the set after them. One bad item is enough to fail
  // the whole run, though GOOD.BIN is ok.
  EXPECT_EQ(all.out,
            "GOOD.BIN      700 bytes    ok\n"
            "BAD.BIN       3000 bytes   bad checksum\n"
            "DATA.RVO      set of 5     missing 5; needs 1 more part\n");
  EXPECT_EQ(all.status, EXIT_FAILED);
  // Quiet mode drops the line for the good text and keeps the two that report trouble.
  EXPECT_EQ(run_on({"-q", "-t"}, box).out,
            "BAD.BIN       3000 bytes   bad checksum\n"
            "DATA.RVO      set of 5     missing 5; needs 1 more part\n");
  // Verbose mode puts the name of the searched file before the results.
  EXPECT_EQ(run_on({"-v", "-t"}, "From: x\r\n\r\n" + good).out,
            "Found in C:/MAIL/BOX\nGOOD.BIN      700 bytes    ok\n");
}

TEST(Check, WritesNothingSoRefusesWhereOutputsGo) {
  // Naming the vector type for the first list fixes the element type, and the other braced lists
  // convert to it.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-p", "C:/OUT", "-t"}, {"-n", "-t"}, {"-o", "X", "-t"}}) {
    FakePlatform platform;
    platform.is_headless = true;
    platform.add_file("C:/MAIL/BOX", "x");
    std::vector<std::string> line = args;
    line.push_back("C:/MAIL/BOX");
    Shell shell(platform);
    // A mailbox holding just "x" would fail an ordinary check with EXIT_FAILED, so EXIT_USAGE
    // shows that the options themselves were refused.
    EXPECT_EQ(shell.run(line), EXIT_USAGE) << args[0];
    EXPECT_NE(platform.err.find("-t writes nothing"), std::string::npos) << args[0];
  }
}

}  // namespace
}  // namespace ruvo
