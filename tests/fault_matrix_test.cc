// Every file call that encode, decode, split, combine, the recovery writer
// and the repair make, failed in turn: at the first call of its kind, at one
// in the middle and at the last, once as a plain failure and once through
// the critical-error handler. Each
// run must end in the operation's own failure text, or in its regular end
// with exactly the files a run without the fault writes; never a regular
// end over a file that did not come out whole. Whatever the outcome, every
// file is closed, the screen is as it was found, nothing is written outside
// the current directory and the files written before the failure are whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "codec/parallel_encoder.h"
#include "fake_platform.h"
#include "parts/combine.h"
#include "picker/directory.h"
#include "picker/marked_files.h"
#include "recovery/recovery_writer.h"
#include "shell/shell.h"

namespace ruvo {
namespace {

using test::Call;
using test::FakePlatform;
using FileTree = std::map<std::string, std::vector<uint8_t>>;
using Boxes = std::vector<std::pair<std::string, std::string>>;

constexpr std::array<Call, 8> FILE_CALLS = {Call::open,     Call::create, Call::read,
                                            Call::write,    Call::seek,   Call::get_time,
                                            Call::set_time, Call::close};

const char* call_name(Call call) {
  static const char* const names[] = {"open",     "create",   "read",  "write", "seek",
                                      "get_time", "set_time", "close", "find"};
  return names[static_cast<int>(call)];
}

// An input of about a megabyte and a half, so that its reads and the
// output's writes take more than one call each: stretches of random bytes
// between runs of every length.
std::vector<uint8_t> sample_input() {
  std::mt19937 random(2026);
  std::vector<uint8_t> data;
  while (data.size() < 1'500'000) {
    auto byte = static_cast<uint8_t>(random());
    size_t length = random() % 4 == 0 ? 1 + random() % 40 : 1;
    data.insert(data.end(), length, byte);
  }
  return data;
}

FileTree snapshot(const FakePlatform& platform) {
  FileTree tree;
  for (const std::string& path : platform.file_paths()) tree[path] = platform.file_data(path);
  return tree;
}

bool in_current_directory(const std::string& path) {
  return path.rfind("C:/OUT/", 0) == 0 && path.find('/', 7) == std::string::npos;
}

// The text up to the last blank before its end: a trailer without its date
// and time, which a failed read of the input's date leaves at 0.
std::vector<uint8_t> without_date(const std::vector<uint8_t>& text) {
  auto last = std::find(text.rbegin() + std::min<size_t>(text.size(), 1), text.rend(), ' ');
  return std::vector<uint8_t>(text.begin(), last.base());
}

// One operation, as the program runs it: the files it starts from, and the
// run itself, which gives its result as a batch run would print it.
struct Operation {
  std::string name;
  std::function<void(FakePlatform&)> set_up;
  std::function<std::string(FakePlatform&)> run;
  std::string regular_end;
  // Whether a failure text, with the message boxes shown, is one of the
  // operation's own.
  std::function<bool(const std::string& text, const Boxes& boxes)> own_failure;
  // Outputs written side by side, so that a failure leaves each of them
  // cut short, where otherwise only the one being written may differ.
  bool outputs_cut_together = false;
  // A phase of the operation whose calls are failed at their first, middle
  // and last use too: from the create call of this number (0-based, an
  // output or a scratch file) to the next one; -1 for none.
  int phase_create = -1;
  // Failure texts that some fault must bring about.
  std::vector<std::string> must_reach = {};
};

struct RunResult {
  std::string text;
  FileTree files;
  Boxes echoed;
  std::array<int, 9> calls{};
  // The calls of each kind made before each create call.
  std::vector<std::array<int, 9>> creates;
};

// The fake with its drive C: as every run finds it: the current directory
// C:/OUT holds a file of its own, and files lie outside it.
void prepare(FakePlatform& platform) {
  platform.add_directory("C:/OUT");
  platform.drive(DRIVE_C).current_directory = "OUT";
  platform.add_file("C:/OUT/KEEP.TXT", "a file of the current directory");
  platform.add_file("C:/ELSEWHERE.TXT", "a file outside it");
}

RunResult run_once(const Operation& operation,
                   const std::function<void(FakePlatform&, const std::array<int, 9>&)>& arm) {
  FakePlatform platform;
  prepare(platform);
  operation.set_up(platform);
  std::array<int, 9> before_calls{};
  for (int k = 0; k < 9; ++k) before_calls[static_cast<size_t>(k)] = platform.call_count(Call(k));
  arm(platform, before_calls);
  const FileTree before = snapshot(platform);
  const TextBuffer cells = platform.cells();

  RunResult result;
  result.text = operation.run(platform);
  result.files = snapshot(platform);
  result.echoed = platform.echoed;
  for (int k = 0; k < 9; ++k) {
    result.calls[static_cast<size_t>(k)] =
        platform.call_count(Call(k)) - before_calls[static_cast<size_t>(k)];
  }
  for (std::array<int, 9> counts : platform.counts_at_create) {
    for (size_t k = 0; k < counts.size(); ++k) counts[k] -= before_calls[k];
    result.creates.push_back(counts);
  }

  EXPECT_EQ(platform.open_handles(), 0u) << "a file was left open";
  EXPECT_EQ(platform.cells(), cells) << "the screen is not as it was found";
  for (const auto& [path, data] : before) {
    if (in_current_directory(path) && path != "C:/OUT/KEEP.TXT") continue;
    auto it = result.files.find(path);
    EXPECT_TRUE(it != result.files.end() && it->second == data) << path << " was not kept";
  }
  for (const auto& [path, data] : result.files) {
    EXPECT_EQ(path.find(".ruvo-tmp"), std::string::npos) << "a temporary was left: " << path;
    if (before.count(path) == 0) {
      EXPECT_TRUE(in_current_directory(path)) << "written outside the current directory: " << path;
    }
  }
  return result;
}

// The files an operation wrote: those of the current directory that were
// not there before it.
FileTree outputs(const FileTree& files) {
  FileTree written;
  for (const auto& [path, data] : files) {
    if (in_current_directory(path) && path != "C:/OUT/KEEP.TXT") written[path] = data;
  }
  return written;
}

// Where a call of this kind is failed: its first, middle and last use, in
// the whole run and in the operation's phase.
std::set<int> positions_of(const Operation& operation, const RunResult& clean, Call call) {
  const auto k = static_cast<size_t>(call);
  const int made = clean.calls[k];
  std::set<int> positions = {1, (made + 1) / 2, made};
  const auto phase = static_cast<size_t>(operation.phase_create);
  if (operation.phase_create >= 0 && phase + 1 < clean.creates.size()) {
    const int from = clean.creates[phase][k] + 1;
    const int to = clean.creates[phase + 1][k];
    if (to >= from) positions.insert({from, (from + to) / 2, to});
  }
  return positions;
}

// The outputs that a failure left different from a run without it are
// those it may damage: the one being written, or, for outputs written side
// by side, any of them cut short.
void expect_damage_contained(const Operation& operation, const FileTree& written,
                             const FileTree& clean_outputs) {
  std::vector<std::string> differing;
  for (const auto& [path, data] : written) {
    auto it = clean_outputs.find(path);
    EXPECT_TRUE(it != clean_outputs.end()) << "an output no clean run makes: " << path;
    if (it == clean_outputs.end() || it->second == data) continue;
    differing.push_back(path);
    if (operation.outputs_cut_together) {
      EXPECT_TRUE(data.size() < it->second.size() &&
                  std::equal(data.begin(), data.end(), it->second.begin()))
          << path << " is not cut short";
    }
  }
  if (operation.outputs_cut_together) return;
  EXPECT_LE(differing.size(), 1u) << "more than the file being written is damaged";
  if (!differing.empty()) {
    EXPECT_EQ(differing.front(), written.rbegin()->first)
        << "a file written before the one that failed is damaged";
  }
}

// Runs operation with every fault and checks each outcome; returns the
// number of faults injected.
int run_matrix(const Operation& operation) {
  const RunResult clean = run_once(operation, [](FakePlatform&, const std::array<int, 9>&) {});
  EXPECT_EQ(clean.text, operation.regular_end) << "without a fault";
  EXPECT_EQ(clean.echoed, Boxes{}) << "without a fault";
  const FileTree clean_outputs = outputs(clean.files);
  EXPECT_FALSE(clean_outputs.empty());

  int injected = 0;
  std::set<std::string> ended_with;
  for (Call call : FILE_CALLS) {
    const int made = clean.calls[static_cast<size_t>(call)];
    if (made == 0) continue;
    for (int nth : positions_of(operation, clean, call)) {
      for (bool critical : {false, true}) {
        SCOPED_TRACE(operation.name + ": " + (critical ? "critical error" : "failure") + " at " +
                     call_name(call) + " " + std::to_string(nth) + " of " + std::to_string(made));
        ++injected;
        const RunResult faulted =
            run_once(operation, [&](FakePlatform& platform, const std::array<int, 9>& before) {
              platform.fail_call(call, before[static_cast<size_t>(call)] + nth, critical);
            });
        if (critical) {
          EXPECT_FALSE(faulted.echoed.empty());
          if (faulted.echoed.empty()) continue;
          EXPECT_EQ(faulted.echoed.front(),
                    (std::pair<std::string, std::string>(" Errore disco drive C",
                                                         " Operazione annullata !")))
              << "the critical-error handler's box comes first";
        }
        ended_with.insert(faulted.text);
        const FileTree written = outputs(faulted.files);
        if (faulted.text == operation.regular_end) {
          // A fault the operation could pass over: the files are exactly
          // those of a run without it, but for the date and time, which a
          // failed get or set of it leaves as it is, unreported.
          EXPECT_EQ(written.size(), clean_outputs.size()) << "a regular end with other files";
          for (const auto& [path, data] : clean_outputs) {
            EXPECT_EQ(written.count(path), 1u) << path << " missing after a regular end";
            if (written.count(path) == 0) continue;
            if (call == Call::get_time) {
              EXPECT_TRUE(without_date(written.at(path)) == without_date(data))
                  << path << " differs after a regular end";
            } else {
              EXPECT_TRUE(written.at(path) == data) << path << " differs after a regular end";
            }
          }
          continue;
        }
        Boxes boxes = faulted.echoed;
        if (critical && !boxes.empty()) boxes.erase(boxes.begin());
        EXPECT_TRUE(operation.own_failure(faulted.text, boxes))
            << "not a failure of the operation's own: " << faulted.text
            << (boxes.empty() ? "" : " after the box " + boxes.back().first + boxes.back().second);
        // The files written before the failure are whole.
        expect_damage_contained(operation, written, clean_outputs);
      }
    }
  }
  for (const std::string& text : operation.must_reach) {
    EXPECT_TRUE(std::any_of(
        ended_with.begin(), ended_with.end(),
        [&](const std::string& ended) { return ended.find(text) != std::string::npos; }))
        << "no fault brings about: " << text;
  }
  return injected;
}

// ---- The four operations.

const std::vector<uint8_t>& input() {
  static const std::vector<uint8_t> data = sample_input();
  return data;
}

std::string run_shell(FakePlatform& platform, const std::vector<std::string>& args) {
  Shell shell(platform);
  const int status = shell.run(args);
  // Only a run whose every operation succeeded and was verified ends with 0,
  // and no read failed: one after the last text, or in a combine's search,
  // may have cost texts or parts that the run never saw.
  const bool verified = platform.out == "Regular End of File.\n" ||
                        platform.out == "Regular End of File,\nChecksum OK!\n" ||
                        platform.out == "Regular End of Split\n";
  const bool read_failed = platform.faults_met(Call::read) > 0;
  EXPECT_EQ(status, verified && !read_failed ? EXIT_SUCCEEDED : EXIT_FAILED) << platform.out;
  return platform.out;
}

// What a clean run of an operation leaves in the current directory, to be
// the input of the next one.
FileTree clean_outputs_of(const Operation& operation) {
  FakePlatform platform;
  prepare(platform);
  operation.set_up(platform);
  EXPECT_EQ(operation.run(platform), operation.regular_end);
  return outputs(snapshot(platform));
}

bool starts_with(const std::string& text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

Operation encode_operation() {
  return Operation{
      "encode", [](FakePlatform& platform) { platform.add_file("C:/IN/DATA.BIN", input()); },
      [](FakePlatform& platform) {
        return run_shell(platform, {"-e", "C:/IN/DATA.BIN"});
      },
      "Regular End of File.\n",
      [](const std::string& text, const Boxes& boxes) {
        static const std::set<std::string> own = {
            "Can't open C:/IN/DATA.BIN\n", "Can't open DATA.RVO\n",
            "Disk error while writing DATA.RVO\n", "Disk error while reading DATA.BIN\n"};
        return boxes.empty() && own.count(text) != 0;
      }};
}

// The encoder spread over threads, as large inputs are encoded, with small
// reads and pieces so that a small input takes many of them.
Operation parallel_encode_operation() {
  return Operation{"parallel encode",
                   [](FakePlatform& platform) {
                     platform.add_file(
                         "C:/IN/DATA.BIN",
                         std::vector<uint8_t>(input().begin(), input().begin() + 300'000));
                   },
                   [](FakePlatform& platform) {
                     Shell shell(platform);
                     shell.start_up();
                     int input = platform.open_read("C:/IN/DATA.BIN");
                     if (input < 0) {
                       shell.restore_screen();
                       return std::string("Can't open C:/IN/DATA.BIN\n");
                     }
                     // The length as the shell measures it.
                     const int64_t size = platform.seek(input, 0, SeekFrom::end);
                     if (size < 0 || platform.seek(input, 0, SeekFrom::start) != 0) {
                       platform.close(input);
                       shell.restore_screen();
                       return std::string("Disk error while reading DATA.BIN\n");
                     }
                     ParallelEncodeOptions parallel;
                     parallel.workers = 2;
                     parallel.unit_size = 4096;
                     EncodeOptions options;
                     options.encoder = EncoderChoice::parallel;
                     options.parallel = parallel;
                     options.read_size = 16384;
                     options.write_size = 65536;
                     Outcome outcome = encode_file(shell.platform(), shell.reporter(), input,
                                                   derive_names("C:/IN/DATA.BIN"), size, options);
                     shell.restore_screen();
                     return outcome.batch_text();
                   },
                   "Regular End of File.\n", encode_operation().own_failure};
}

Operation decode_operation() {
  static const std::vector<uint8_t> encoded =
      clean_outputs_of(encode_operation()).at("C:/OUT/DATA.RVO");
  return Operation{
      "decode",
      [](FakePlatform& platform) {
        std::string mail = "From: IW2XYZ\r\nSubject: the file\r\n\r\n";
        std::vector<uint8_t> text(mail.begin(), mail.end());
        text.insert(text.end(), encoded.begin(), encoded.end());
        platform.add_file("C:/IN/MAIL.TXT", text);
      },
      [](FakePlatform& platform) {
        return run_shell(platform, {"-d", "C:/IN/MAIL.TXT"});
      },
      "Regular End of File,\nChecksum OK!\n",
      [](const std::string& text, const Boxes& boxes) {
        // A read that fails ends the input, as a DOS read does: the text
        // then looks cut short, or is not found at all.
        static const std::set<std::string> own = {
            "Can't open C:/IN/MAIL.TXT\n",
            "Can't open DATA.BIN\n",
            "Disk error while writing DATA.BIN\n",
            "Disk error while reading MAIL.TXT\n",
            "File is not a ruvo file\n",
            "Warning!!! Input file is truncate.\n\n",
            "File NOT terminated regularly!\nWarning! Bad checksum. File MAY BE corrupted!\n",
            "Regular End of File,\nWarning! Bad checksum. File MAY BE corrupted!\n"};
        return boxes.empty() && own.count(text) != 0;
      }};
}

Operation split_operation() {
  static const std::vector<uint8_t> encoded =
      clean_outputs_of(encode_operation()).at("C:/OUT/DATA.RVO");
  return Operation{
      "split", [](FakePlatform& platform) { platform.add_file("C:/IN/DATA.RVO", encoded); },
      [](FakePlatform& platform) {
        // Three parts.
        return run_shell(platform,
                         {"-sb", "C:/IN/DATA.RVO", std::to_string(encoded.size() / 3 + 1)});
      },
      "Regular End of Split\n",
      [](const std::string& text, const Boxes& boxes) {
        if (text == "Can't open C:/IN/DATA.RVO\n" ||
            text == "Disk error while reading DATA.RVO\n") {
          return boxes.empty();
        }
        // A part that cannot be created has its own box before the result.
        if (starts_with(text, "Disk error while writing DATA.00")) {
          return boxes.empty() || (boxes.size() == 1 && boxes[0].first == "Can't open " &&
                                   text == "Disk error while writing " + boxes[0].second + "\n");
        }
        return false;
      }};
}

Operation combine_operation() {
  static const FileTree parts = clean_outputs_of(split_operation());
  return Operation{
      "combine",
      [](FakePlatform& platform) {
        for (const auto& [path, data] : parts) {
          platform.add_file("C:/IN/" + path.substr(path.rfind('/') + 1), data);
        }
        platform.add_file("C:/IN/NOTE.TXT", "no part in here");
      },
      [](FakePlatform& platform) {
        // The picker's listing and marks, as the menu leaves them.
        DirectoryList list;
        list.read_directory(platform, "C:/IN/*.*", "*.*");
        list.sort_entries();
        for (int i = 0; i < list.file_count(); ++i) {
          list.entry(i).selected = list.entry(i).is_directory() ? 0 : 1;
        }
        // The shell's start-up installs the critical-error handler and
        // opens the main window; the screen is restored as at any exit.
        Shell shell(platform);
        shell.start_up();
        Outcome outcome = combine_parts(platform, shell.reporter(), marked_files(list, "C:/IN/"));
        // The reports before the closing line are boxes in the program.
        for (size_t i = 0; i + 1 < outcome.messages.size(); ++i) {
          shell.screen().message_box(outcome.messages[i].line1, outcome.messages[i].line2,
                                     box_width(outcome.messages[i].kind), Prompt::press_any_key);
        }
        std::string text = outcome.last().batch_text;
        shell.restore_screen();
        return text;
      },
      "Regular End of Combine.\n",
      [](const std::string& text, const Boxes& boxes) {
        if (text != "        End of Combine.\n" || boxes.empty()) return false;
        const std::string& line1 = boxes.back().first;
        static const char* const own[] = {"Can't open ",       "Error writing in ",
                                          "Error reading ",    "Found only ",
                                          "Problems in part ", "Unreadable part header in "};
        return std::any_of(std::begin(own), std::end(own),
                           [&](const char* prefix) { return starts_with(line1, prefix); });
      }};
}

// The recovery writer after a split: the data parts in the current
// directory, read back, and every recovery part written at once.
Operation recovery_writer_operation() {
  static const FileTree parts = clean_outputs_of(split_operation());
  Operation operation{
      "recovery writer",
      [](FakePlatform& platform) {
        platform.add_file("C:/IN/DATA.RVO", "the split file");
        for (const auto& [path, data] : parts) platform.add_file(path, data);
      },
      [](FakePlatform& platform) {
        Shell shell(platform);
        shell.start_up();
        Outcome outcome = write_recovery_parts(platform, shell.reporter(), "C:/IN/DATA.RVO",
                                               "DATA.RVO", RecoveryAmount{2, 0});
        shell.restore_screen();
        return outcome.batch_text();
      },
      "Wrote 2 recovery parts, DATA.R01 to DATA.R02\n",
      [](const std::string& text, const Boxes& boxes) {
        std::set<std::string> own;
        for (const char* part : {"DATA.001", "DATA.002", "DATA.003"}) {
          own.insert(std::string("Can't read the data part for recovery: ") + part + "\n");
          own.insert(std::string("Disk error while reading ") + part + "\n");
        }
        for (const char* part : {"DATA.R01", "DATA.R02"}) {
          own.insert(std::string("Disk error while writing ") + part + "\n");
        }
        return boxes.empty() && own.count(text) != 0;
      }};
  operation.outputs_cut_together = true;
  operation.must_reach = {"Can't read the data part for recovery: ", "Disk error while reading ",
                          "Disk error while writing DATA.R01\n",
                          "Disk error while writing DATA.R02\n"};
  return operation;
}

// Combine of a set that lost a part and has another damaged, both rebuilt
// from the recovery parts; the repair's phase runs from the scratch file it
// makes to the joined file.
Operation repair_operation() {
  static const FileTree parts = clean_outputs_of(recovery_writer_operation());
  Operation operation{
      "repair",
      [](FakePlatform& platform) {
        for (const auto& [path, data] : parts) {
          const std::string name = path.substr(path.rfind('/') + 1);
          if (name == "DATA.002") continue;
          std::vector<uint8_t> part = data;
          if (name == "DATA.003") {
            const size_t line = static_cast<size_t>(
                std::find(part.begin() + static_cast<int64_t>(part.size() / 2), part.end(), '\n') -
                part.begin() + 1);
            for (size_t k = line; k < line + 20; ++k) part[k] = part[k] == '#' ? '$' : '#';
          }
          platform.add_file("C:/IN/" + name, part);
        }
      },
      [](FakePlatform& platform) {
        DirectoryList list;
        list.read_directory(platform, "C:/IN/*.*", "*.*");
        list.sort_entries();
        for (int i = 0; i < list.file_count(); ++i) {
          list.entry(i).selected = list.entry(i).is_directory() ? 0 : 1;
        }
        Shell shell(platform);
        shell.start_up();
        Outcome outcome = combine_parts(platform, shell.reporter(), marked_files(list, "C:/IN/"));
        shell.restore_screen();
        return outcome.batch_text();
      },
      "Rebuilt part 2 of 3 of DATA.RVO from recovery data\n"
      "Repaired part 3 of 3 of DATA.RVO from recovery data\n"
      "Regular End of Combine.\n",
      [](const std::string& text, const Boxes& boxes) {
        const std::string closing = "        End of Combine.\n";
        if (!boxes.empty() || text.size() < closing.size() ||
            text.compare(text.size() - closing.size(), closing.size(), closing) != 0) {
          return false;
        }
        static const char* const own[] = {"Can't open ",
                                          "Error writing in ",
                                          "Error reading ",
                                          "Found only ",
                                          "Problems in part ",
                                          "Unreadable part header in ",
                                          "Recovery parts of ",
                                          "Can't make a scratch file",
                                          "Can't write the scratch file",
                                          "Too few parts to rebuild ",
                                          "Could not rebuild part "};
        // The repair's report of what it rebuilt may come first.
        for (size_t line = 0; line < text.size(); line = text.find('\n', line) + 1) {
          const std::string rest = text.substr(line);
          if (std::any_of(std::begin(own), std::end(own),
                          [&](const char* prefix) { return starts_with(rest, prefix); })) {
            return true;
          }
        }
        return false;
      }};
  operation.phase_create = 0;
  operation.must_reach = {"Error reading DATA.001\nFound only 2 block of 3 of DATA.RVO\n",
                          "Error reading DATA.003\nFound only 2 block of 3 of DATA.RVO\n",
                          "Can't make a scratch file in the current directory\n",
                          "Can't write the scratch file in the current directory\n",
                          "Too few parts to rebuild DATA.RVO"};
  return operation;
}

TEST(FaultMatrix, Encode) {
  int injected = run_matrix(encode_operation());
  EXPECT_GT(injected, 0);
  RecordProperty("faults", injected);
}

TEST(FaultMatrix, ParallelEncode) {
  int injected = run_matrix(parallel_encode_operation());
  EXPECT_GT(injected, 0);
  RecordProperty("faults", injected);
}

TEST(FaultMatrix, Decode) {
  int injected = run_matrix(decode_operation());
  EXPECT_GT(injected, 0);
  RecordProperty("faults", injected);
}

TEST(FaultMatrix, Split) {
  int injected = run_matrix(split_operation());
  EXPECT_GT(injected, 0);
  RecordProperty("faults", injected);
}

TEST(FaultMatrix, Combine) {
  int injected = run_matrix(combine_operation());
  EXPECT_GT(injected, 0);
  RecordProperty("faults", injected);
}

TEST(FaultMatrix, RecoveryWriter) {
  int injected = run_matrix(recovery_writer_operation());
  EXPECT_GT(injected, 0);
  RecordProperty("faults", injected);
}

TEST(FaultMatrix, Repair) {
  int injected = run_matrix(repair_operation());
  EXPECT_GT(injected, 0);
  RecordProperty("faults", injected);
}

// A disk that fills up in the middle of each operation: the operation's
// write failure, and what was written before it stays as it was written.
TEST(FaultMatrix, DiskFullLeavesTheWrittenStartOfTheOutput) {
  for (const Operation& operation :
       {encode_operation(), decode_operation(), split_operation(), combine_operation()}) {
    SCOPED_TRACE(operation.name);
    const FileTree clean = clean_outputs_of(operation);
    int64_t total = 0;
    for (const auto& [path, data] : clean) total += static_cast<int64_t>(data.size());
    const RunResult full =
        run_once(operation, [&](FakePlatform& platform, const std::array<int, 9>&) {
          platform.disk_capacity = total / 2;
        });
    EXPECT_NE(full.text, operation.regular_end);
    EXPECT_TRUE(operation.own_failure(full.text, full.echoed)) << full.text;
    const FileTree written = outputs(full.files);
    ASSERT_FALSE(written.empty());
    int64_t kept = 0;
    for (const auto& [path, data] : written) {
      const std::vector<uint8_t>& whole = clean.at(path);
      ASSERT_LE(data.size(), whole.size()) << path;
      EXPECT_TRUE(std::equal(data.begin(), data.end(), whole.begin())) << path << " is no prefix";
      kept += static_cast<int64_t>(data.size());
    }
    EXPECT_EQ(kept, total / 2) << "every byte that fitted stays";
  }
}

}  // namespace
}  // namespace ruvo
