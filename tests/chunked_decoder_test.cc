// The chunked decoder against the one-thread decoder: the same files, the
// same results, checksums, byte counts and progress figures, whatever the
// chunks, the helpers, the blocks the input comes in and the kernels, and
// whatever the text holds that is not a clean line.
#include "codec/chunked_decoder.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "codec/decoder.h"
#include "codec/encoder.h"
#include "codec/kernels.h"
#include "fake_platform.h"
#include "interactive/screen_reporter.h"
#include "recording_reporter.h"

namespace ruvo {
namespace {

using test::Call;
using test::FakePlatform;

std::string encoded(const std::vector<uint8_t>& data, const std::string& name = "DATA.BIN") {
  FakePlatform platform;
  Screen screen(platform);
  ScreenReporter reporter(screen);
  platform.add_file("C:/" + name, data);
  DerivedNames names = derive_names(name);
  encode_file(platform, reporter, platform.open_read("C:/" + name), names,
              static_cast<int64_t>(data.size()));
  return platform.file_text("C:/" + names.output_name);
}

// Single bytes with runs of up to 25 among them, one in `runs` places.
std::vector<uint8_t> data_with_runs(std::mt19937& rng, size_t size, unsigned runs) {
  std::vector<uint8_t> v;
  while (v.size() < size) {
    size_t length = runs > 0 && rng() % runs == 0 ? 1 + rng() % 25 : 1;
    v.insert(v.end(), std::min(length, size - v.size()), static_cast<uint8_t>(rng()));
  }
  return v;
}

// The text with `erased` characters at `at` replaced by `put`.
std::string spliced(const std::string& text, size_t at, size_t erased, const std::string& put) {
  return text.substr(0, at) + put + text.substr(std::min(text.size(), at + erased));
}

// Everything a decode leaves that can be seen.
struct Decoded {
  std::string batch_text;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
  DecodeDetails details;
  std::vector<int64_t> figures;
  int writes = 0;

  bool operator==(const Decoded& other) const {
    return batch_text == other.batch_text && files == other.files &&
           details.texts == other.details.texts && details.checksum == other.details.checksum &&
           details.bytes_counted == other.details.bytes_counted && figures == other.figures;
  }
};

struct Way {
  int workers = 0;  // 0: the one-thread decoder alone
  int64_t first_lines = 200;
  int64_t lines = 2600;
  int64_t window = 48;
  int64_t block = STREAM_BLOCK_SIZE;
  KernelLevel level = best_kernel_level();
  bool program_decodes = false;  // the program's thread takes chunks too

  std::string name() const {
    return "workers " + std::to_string(workers) + (program_decodes ? " and the program's" : "") +
           ", chunks " + std::to_string(first_lines) + "/" + std::to_string(lines) + ", window " +
           std::to_string(window) + ", block " + std::to_string(block) + ", " + level_name(level);
  }
};

Decoded decode(const std::string& text, const Way& way,
               const std::function<void(FakePlatform&)>& setup = {}) {
  FakePlatform platform;
  test::RecordingReporter reporter;
  platform.add_file("C:/IN.TXT", text);
  if (setup) setup(platform);
  DecodeOptions options{way.block, &kernels_at(way.level), {}};
  options.chunked.workers = way.workers;
  options.chunked.program_decodes = way.program_decodes ? 1 : 0;
  options.chunked.first_chunk_lines = way.first_lines;
  options.chunked.chunk_lines = way.lines;
  options.chunked.window_lines = way.window;
  options.chunked.min_size = 0;
  Decoded d;
  d.batch_text =
      decode_file(platform, reporter, platform.open_read("C:/IN.TXT"), options, d.details)
          .batch_text();
  EXPECT_EQ(platform.open_handles(), 0u);
  for (const std::string& path : platform.file_paths()) {
    if (path != "C:/IN.TXT") d.files.emplace_back(path, platform.file_data(path));
  }
  d.figures = reporter.figures;
  d.writes = platform.call_count(Call::write);
  return d;
}

// The same as the one-thread decode in every way given; where the text's
// data lines are `clean` lines of `width` (before the last line of the
// data), every chunk of them was written by the chunks, none given up to
// the one-thread decoder for nothing.
void expect_same(const std::string& text, const std::vector<Way>& ways, const std::string& what,
                 int64_t clean = 0, int64_t width = 76) {
  const Decoded expected = decode(text, Way{});
  auto lines_of = [width](int64_t lines76) { return std::max<int64_t>(1, lines76 * 76 / width); };
  for (const Way& way : ways) {
    const Decoded got = decode(text, way);
    ASSERT_TRUE(got == expected) << what << "; " << way.name();
    if (clean > lines_of(way.first_lines)) {
      ASSERT_GE(got.writes, 1 + (clean - lines_of(way.first_lines)) / lines_of(way.lines))
          << what << "; " << way.name();
    }
  }
}

// The text with its line ends replaced by `end`, and its data lines
// wrapped again at `width` (the header and the trailer as they were).
std::string relaid(const std::string& text, size_t width, const std::string& end) {
  const size_t data_start = text.find("\r\n") + 2;
  const size_t trailer = text.rfind("endruvo");
  std::string stream;
  for (size_t i = data_start; i < trailer; ++i) {
    if (text[i] != '\r' && text[i] != '\n') stream += text[i];
  }
  std::string out = text.substr(0, data_start - 2) + end;
  for (size_t i = 0; i < stream.size(); i += width) out += stream.substr(i, width) + end;
  return out + text.substr(trailer, text.size() - trailer - 2) + end;
}

// Full data lines of `width` before the last line of the data.
int64_t full_lines(const std::string& text, size_t width) {
  const size_t data_start = text.find("\n", text.find("startruvo")) + 1;
  size_t data = 0;
  for (size_t i = data_start; i < text.rfind("endruvo"); ++i) {
    data += text[i] != '\r' && text[i] != '\n' ? 1 : 0;
  }
  return static_cast<int64_t>(data / width) - 1;
}

// Chunks of every size from a line up, the first one on its own, helpers
// decoding in turn (one) or from the count (several), windows that end
// inside and at the end of chunks, and input blocks that end anywhere.
std::vector<Way> many_ways() {
  std::vector<Way> ways;
  for (KernelLevel level : runnable_levels()) {
    for (int workers : {1, 2, 4}) {
      for (int64_t lines : {1, 2, 3, 5, 8, 13, 40}) {
        for (int64_t first : {int64_t{1}, lines}) {
          ways.push_back(Way{workers, first, lines, 1 + lines % 4, STREAM_BLOCK_SIZE, level});
        }
      }
      for (int64_t block : {97, 1000, 4099}) {
        ways.push_back(Way{workers, 3, 7, 2, block, level});
      }
    }
    // The program's thread taking chunks beside one helper or two.
    for (int workers : {1, 2}) {
      for (int64_t lines : {1, 3, 8}) {
        ways.push_back(Way{workers, 1, lines, 2, STREAM_BLOCK_SIZE, level, true});
      }
      ways.push_back(Way{workers, 3, 7, 2, 1000, level, true});
    }
  }
  return ways;
}

TEST(ChunkedDecoder, GivesTheOneThreadDecodeForEveryChunkAndBlock) {
  std::mt19937 rng(26);
  const std::vector<Way> ways = many_ways();
  // Random bytes, with some runs and made of runs (count characters at
  // every place of the lines and of the chunks), and lengths that end the
  // data at each place of a line and of a group.
  for (unsigned runs : {0u, 8u, 1u}) {
    for (size_t size : {size_t{3000}, size_t{3001}, size_t{3002}, size_t{3003}, size_t{20000}}) {
      const std::string text = encoded(data_with_runs(rng, size, runs));
      expect_same("Mail header\r\n\r\n" + text + "-- \r\nsignature\r\n", ways,
                  std::to_string(size) + " bytes, runs " + std::to_string(runs),
                  full_lines(text, 76));
    }
  }
}

// Lines of another width, or ended by LF alone, all alike: the chunks take
// them as they take the encoder's.
TEST(ChunkedDecoder, LinesOfAnotherWidthOrEnd) {
  std::mt19937 rng(72);
  std::vector<Way> ways;
  for (KernelLevel level : runnable_levels()) {
    for (int workers : {1, 3}) {
      for (int64_t lines : {1, 4, 30}) ways.push_back(Way{workers, 2, lines, 3, 4099, level});
    }
  }
  for (unsigned runs : {0u, 2u}) {
    const std::string text = encoded(data_with_runs(rng, 20000, runs));
    for (size_t width : {size_t{32}, size_t{40}, size_t{64}, size_t{72}, size_t{76}, size_t{132}}) {
      for (const char* end : {"\n", "\r\n"}) {
        expect_same("Mail header\n\n" + relaid(text, width, end), ways,
                    "width " + std::to_string(width) + (end[0] == '\n' ? ", LF" : ", CR LF"),
                    full_lines(text, width), static_cast<int64_t>(width));
      }
    }
  }
}

// A text whose data lines end exactly at column 76 has an empty line
// before its trailer; one of sixty symbols fills fifteen groups, so that
// the closing group stands alone on the last line.
TEST(ChunkedDecoder, DataThatFillsTheLastLine) {
  std::mt19937 rng(3);
  std::vector<Way> ways;
  for (int workers : {1, 3}) {
    for (int64_t lines : {1, 2, 4}) ways.push_back(Way{workers, lines, lines, 1});
  }
  for (size_t size = 1200; size <= 1300; ++size) {
    std::vector<uint8_t> data = data_with_runs(rng, size, 0);
    for (size_t i = 1; i < data.size(); ++i) {
      if (data[i] == data[i - 1]) data[i] = static_cast<uint8_t>(data[i] + 1);
    }
    expect_same(encoded(data), ways, std::to_string(size) + " bytes");
  }
}

// Lines that are not as the encoder writes them, from one place on: the
// one-thread decoder reads them from the group where the chunks stopped.
TEST(ChunkedDecoder, WhatIsNotACleanLineGoesToTheOneThreadDecoder) {
  std::mt19937 rng(76);
  const std::string runs_text = encoded(data_with_runs(rng, 30000, 2));
  const std::string plain_text = encoded(data_with_runs(rng, 30000, 0));
  const size_t data_start = plain_text.find("\r\n") + 2;
  struct Change {
    const char* what;
    std::function<std::string(const std::string&, size_t)> apply;  // at a place in the data
  };
  const Change changes[] = {
      {"a space", [](const std::string& t, size_t at) { return spliced(t, at, 1, " "); }},
      {"a control character",
       [](const std::string& t, size_t at) { return spliced(t, at, 1, "\x01"); }},
      {"a character above 126",
       [](const std::string& t, size_t at) { return spliced(t, at, 1, "\xC8"); }},
      {"a count character after a count character",
       [](const std::string& t, size_t at) { return spliced(t, at, 2, "~~"); }},
      {"a character more", [](const std::string& t, size_t at) { return spliced(t, at, 0, "A"); }},
      {"a character less", [](const std::string& t, size_t at) { return spliced(t, at, 1, ""); }},
      {"LF alone from here",
       [](std::string t, size_t at) {
         for (size_t i = t.find("\r\n", at); i != std::string::npos; i = t.find("\r\n", i)) {
           t.erase(i, 1);
         }
         return t;
       }},
      {"a header line",
       [](std::string t, size_t at) {
         const size_t line = t.rfind("\r\n", at) + 2;
         return spliced(t, line, 0, "startruvo OTHER.BIN 3 2\r\nAAAA!\r\n\r\nendruvo 0 0\r\n");
       }},
      {"the text cut short", [](std::string t, size_t at) { return t.substr(0, at); }},
  };
  const std::vector<Way> ways = {Way{1, 2, 16, 2, 4099}, Way{3, 2, 1, 1, 4099},
                                 Way{3, 2, 16, 5, 4099},
                                 Way{3, 2, 3, 2, 4099, KernelLevel::portable},
                                 Way{1, 2, 3, 2, 4099, best_kernel_level(), true}};
  for (const std::string* text : {&plain_text, &runs_text}) {
    const size_t lines = (text->rfind("endruvo") - data_start) / 78;
    for (const Change& change : changes) {
      // The first line, a line inside the chunks, the last lines of the
      // first chunks and of the text.
      for (size_t line : {size_t{0}, size_t{1}, size_t{17}, lines / 2, lines - 2}) {
        for (size_t column : {size_t{0}, size_t{37}, size_t{75}, size_t{76}}) {
          const size_t at = data_start + 78 * line + column;
          expect_same(change.apply(*text, at), ways,
                      std::string(change.what) + " at line " + std::to_string(line) + ", column " +
                          std::to_string(column));
        }
      }
    }
  }
}

// The progress is drawn at the symbols where the one-thread decoder draws
// it, for sizes in the header that make it redraw often or never; where it
// would redraw more often than every nine bytes the chunks are not used.
TEST(ChunkedDecoder, TheProgressOfAnySizeInTheHeader) {
  std::mt19937 rng(9);
  const std::string text = encoded(data_with_runs(rng, 40000, 1));
  const size_t size_end = text.find(" 2\r\n");
  const size_t size_start = text.rfind(' ', size_end - 1) + 1;
  std::vector<Way> ways;
  for (int workers : {1, 2, 4}) ways.push_back(Way{workers, 1, 5, 1, 4099});
  for (const char* size : {"0", "-5", "100", "809", "810", "811", "900", "40000", "123456789"}) {
    expect_same(spliced(text, size_start, size_end - size_start, size), ways,
                std::string("size ") + size);
  }
}

// A text after the first in a mailbox, and text after the trailer.
TEST(ChunkedDecoder, EveryTextOfAMailbox) {
  std::mt19937 rng(12);
  const std::string one = encoded(data_with_runs(rng, 9000, 4), "ONE.BIN");
  const std::string two = encoded(data_with_runs(rng, 12000, 0), "TWO.BIN");
  std::vector<Way> ways;
  for (int workers : {1, 4}) {
    for (int64_t block : {500, 5000, 1000000}) ways.push_back(Way{workers, 3, 9, 2, block});
  }
  ways.push_back(Way{1, 3, 2, 2, 5000, best_kernel_level(), true});
  expect_same("From: a\r\n\r\n" + one + "\r\nFrom: b\r\n\r\n" + two + "-- \r\n", ways, "mailbox");
  expect_same(one + two, ways, "texts back to back");
}

// A failed write, whichever chunk it is, ends as a disk error, with the
// output kept beside a file of its name.
TEST(ChunkedDecoder, FailedWritesAreDiskErrors) {
  std::mt19937 rng(14);
  const std::string text = encoded(data_with_runs(rng, 50000, 3));
  const Way chunked{2, 2, 20, 4};
  // The chunks go to the output as they are done: many writes for a text
  // that the one-thread decoder writes at once.
  const int writes = decode(text, chunked).writes;
  EXPECT_GT(writes, 10);
  for (int nth : {1, 2, writes / 2, writes}) {
    const Decoded got = decode(text, chunked, [nth](FakePlatform& p) {
      p.add_file("C:/DATA.BIN", std::string("the good file"));
      p.fail_call(Call::write, nth);
    });
    EXPECT_EQ(got.batch_text,
              "Disk error while writing DATA.BIN\n"
              "Kept the existing DATA.BIN; this output is DATA.BIN.1\n")
        << nth;
    ASSERT_EQ(got.files.size(), 2u);
    const std::string good = "the good file";
    EXPECT_EQ(got.files[0].second, std::vector<uint8_t>(good.begin(), good.end()));
  }
}

}  // namespace
}  // namespace ruvo
