// The recovery parts' records as text: written by the encoder of encoded
// texts and read back through what mail does to lines, damaged ones passed
// over.
#include "recovery/record_text.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <set>

#include "fake_platform.h"
#include "platform/file_stream.h"
#include "recording_reporter.h"
#include "recovery/recovery_format.h"

namespace ruvo::recovery {
namespace {

using test::FakePlatform;
using Bytes = std::vector<uint8_t>;

// Payloads that reach the corners of the encoding: empty and short ones,
// runs (longer than a count character holds, and across the number and the
// checksum), every byte value, random bytes, and lengths that leave the
// closing group at every position and its fillers at the end of a line.
std::vector<Bytes> sample_payloads() {
  std::vector<Bytes> payloads = {{}, {0}, {0x80}, Bytes(40, 0), Bytes(23, 0x80), Bytes(97, 'x')};
  Bytes all(256);
  for (int v = 0; v < 256; ++v) all[static_cast<size_t>(v)] = static_cast<uint8_t>(v);
  payloads.push_back(all);
  std::mt19937 random(7);
  for (size_t n = 50; n < 130; ++n) {
    Bytes bytes(n);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random() % 5 == 0 ? 0 : random());
    payloads.push_back(bytes);
  }
  Bytes big(5000);
  for (uint8_t& b : big) b = static_cast<uint8_t>(random());
  payloads.push_back(big);
  return payloads;
}

// The records as the writer writes them, numbered from 0.
std::string written(const std::vector<Bytes>& payloads) {
  FakePlatform platform;
  test::RecordingReporter reporter;
  int handle = platform.create_output("R.TXT");
  {
    FileWriter out(platform, handle);
    RecordWriter writer(reporter);
    for (size_t i = 0; i < payloads.size(); ++i) {
      writer.write(out, static_cast<uint32_t>(i), payloads[i].data(), payloads[i].size());
    }
    out.flush();
  }
  platform.close(handle);
  return platform.file_text("C:/R.TXT");
}

// The records a reader finds in text, by number.
std::map<uint32_t, Bytes> read_back(const std::string& text, const std::vector<Bytes>& payloads) {
  FakePlatform platform;
  platform.add_file("C:/R.TXT", "begin lines\r\n" + text + "end lines\r\n");
  const auto begin = static_cast<int64_t>(std::string("begin lines\r\n").size());
  std::map<uint32_t, Bytes> found;
  {
    RecordReader reader(platform, "C:/R.TXT", begin, begin + static_cast<int64_t>(text.size()),
                        [&](uint32_t number) {
                          return number < payloads.size()
                                     ? static_cast<int64_t>(payloads[number].size())
                                     : int64_t{-1};
                        });
    Record record;
    uint32_t least = 0;
    while (reader.next(least, record)) {
      found[record.number] = record.payload;
      least = record.number + 1;
    }
  }
  EXPECT_EQ(platform.open_handles(), 0u);
  return found;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

std::string joined(const std::vector<std::string>& lines, const std::string& line_end) {
  std::string text;
  for (const std::string& line : lines) text += line + line_end;
  return text;
}

// Every line cut into lines of at most width characters, spaces stripped
// at their ends, as a mail gateway with a shorter limit leaves them.
std::string rewrapped(const std::string& text, size_t width, const std::string& line_end) {
  std::vector<std::string> lines;
  for (std::string line : lines_of(text)) {
    do {
      std::string piece = line.substr(0, width);
      line.erase(0, piece.size());
      while (!piece.empty() && piece.back() == ' ') piece.pop_back();
      lines.push_back(piece);
    } while (!line.empty());
  }
  return joined(lines, line_end);
}

// Everything in one stream cut at every width characters: no line start
// is left where a record begins.
std::string reflowed(const std::string& text, size_t width) {
  std::string stream;
  for (const std::string& line : lines_of(text)) stream += line;
  std::vector<std::string> lines;
  for (size_t at = 0; at < stream.size(); at += width) lines.push_back(stream.substr(at, width));
  return joined(lines, "\n");
}

std::string stripped(const std::string& text) {
  std::vector<std::string> lines = lines_of(text);
  for (std::string& line : lines) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
  }
  return joined(lines, "\r\n");
}

TEST(RecordText, EveryRecordReadsBackThroughMailTransformations) {
  const std::vector<Bytes> payloads = sample_payloads();
  const std::string text = written(payloads);
  for (const std::string& line : lines_of(text)) ASSERT_LE(line.size(), 76u);
  // No blank-separated fields anywhere: the fillers of a closing group
  // stand only before its last character.
  EXPECT_EQ(text.find("startruvo "), std::string::npos);
  const std::pair<const char*, std::function<std::string(const std::string&)>> forms[] = {
      {"as written", [](const std::string& t) { return t; }},
      {"LF only", [](const std::string& t) { return joined(lines_of(t), "\n"); }},
      {"CR only", [](const std::string& t) { return joined(lines_of(t), "\r"); }},
      {"fillers stripped", stripped},
      {"40 columns", [](const std::string& t) { return rewrapped(t, 40, "\r\n"); }},
      {"64 columns, LF", [](const std::string& t) { return rewrapped(t, 64, "\n"); }},
      {"72 columns", [](const std::string& t) { return rewrapped(t, 72, "\r\n"); }},
      {"one stream in lines of 132", [](const std::string& t) { return reflowed(t, 132); }},
      {"one stream in lines of 61", [](const std::string& t) { return reflowed(t, 61); }},
  };
  for (const auto& [name, transform] : forms) {
    std::map<uint32_t, Bytes> found = read_back(transform(text), payloads);
    ASSERT_EQ(found.size(), payloads.size()) << name;
    for (size_t i = 0; i < payloads.size(); ++i) EXPECT_EQ(found[i], payloads[i]) << name << i;
  }
}

// A damaged record is passed over; the reader finds the next one at a line
// start after it, whatever the damage did to the lengths.
TEST(RecordText, DamagedRecordsArePassedOverAndTheRestRead) {
  std::vector<Bytes> payloads;
  std::mt19937 random(11);
  for (int i = 0; i < 8; ++i) {
    Bytes bytes(600);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    payloads.push_back(bytes);
  }
  const std::vector<std::string> lines = lines_of(written(payloads));
  // Each record of 608 bytes takes ten lines or so: line 25 is inside the
  // third record (number 2), line 45 inside the fifth.
  auto damage = [&](const std::function<void(std::vector<std::string>&)>& change) {
    std::vector<std::string> damaged = lines;
    change(damaged);
    return rewrapped(joined(damaged, "\r\n"), 72, "\n");
  };
  struct Case {
    const char* name;
    std::function<void(std::vector<std::string>&)> change;
    std::set<uint32_t> lost;
  };
  const Case cases[] = {
      {"a character changed", [](auto& l) { l[25][10] = l[25][10] == 'A' ? 'B' : 'A'; }, {2}},
      {"a line lost", [](auto& l) { l.erase(l.begin() + 25); }, {2}},
      {"a line added", [](auto& l) { l.insert(l.begin() + 25, "Re: hello, world"); }, {2}},
      {"two records hit",
       [](auto& l) {
         l[25].resize(30);
         l[45] = "X" + l[45];
       },
       {2, 4}},
      {"the end cut off", [](auto& l) { l.resize(45); }, {4, 5, 6, 7}},
  };
  for (const Case& c : cases) {
    std::map<uint32_t, Bytes> found = read_back(damage(c.change), payloads);
    for (uint32_t i = 0; i < payloads.size(); ++i) {
      if (c.lost.count(i) != 0) {
        EXPECT_EQ(found.count(i), 0u) << c.name << " " << i;
      } else {
        EXPECT_EQ(found[i], payloads[i]) << c.name << " " << i;
      }
    }
  }
}

}  // namespace
}  // namespace ruvo::recovery
