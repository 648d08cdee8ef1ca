/*
 * Runs the same input through the parallel encoder and the serial one and demands equal results,
 * so the serial encoder defines what is right here. The helper encode() does one complete run on
 * its own fake platform and gathers text, batch message, progress and write count into an Encoded,
 * which the tests then compare field by field. Inputs come from seeded generators, so a failing
 * case comes back the same on the next run.
 */
#include "codec/parallel_encoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "recording_reporter.h"

namespace ruvo {
namespace {

using test::Call;
using test::FakePlatform;

struct Encoded {
  std::string text;
  std::string batch_text;
  std::vector<std::string> shown;  // the progress as it was reported, in order
  int writes = 0;
};

// With nth at 0 no failure is planted and the value of fail has no effect. Otherwise the nth call
// of that kind fails.
Encoded encode(const std::vector<uint8_t>& input, const EncodeOptions& options,
               Call fail = Call::find, int nth = 0) {
  FakePlatform platform;
  test::RecordingReporter reporter;
  platform.add_file("C:/IN.BIN", input);
  if (nth > 0) platform.fail_call(fail, nth);
  int handle = platform.open_read("C:/IN.BIN");
  Outcome outcome = encode_file(platform, reporter, handle, derive_names("C:/IN.BIN"),
                                static_cast<int64_t>(input.size()), options);
  // The handle opened above is not closed in this function, so encode_file has to close it, after
  // a planted failure as well as after success.
  EXPECT_EQ(platform.open_handles(), 0u);
  Encoded e;
  // Without an output file the text stays empty, so two runs that both left no file still compare
  // equal.
  if (platform.exists("C:/IN.RVO")) e.text = platform.file_text("C:/IN.RVO");
  e.batch_text = outcome.batch_text();
  // Lines come first, then the figures, then at most one "100%". The order inside each group is
  // compared, but not how lines and figures were interleaved.
  for (const std::string& line : reporter.lines) e.shown.push_back(line);
  for (int64_t figure : reporter.figures) e.shown.push_back(std::to_string(figure) + "%");
  if (reporter.done > 0) e.shown.push_back("100%");
  e.writes = platform.call_count(Call::write);
  return e;
}

EncodeOptions serial(int64_t read_size, int64_t write_size) {
  EncodeOptions o;
  o.encoder = EncoderChoice::single;
  o.read_size = read_size;
  o.write_size = write_size;
  return o;
}

EncodeOptions parallel(int64_t read_size, int64_t write_size, int64_t unit, int workers,
                       int blocks = 3, bool program_works = false) {
  EncodeOptions o = serial(read_size, write_size);
  o.encoder = EncoderChoice::parallel;
  // The struct takes workers before unit, the reverse of this function's own parameters.
  o.parallel = ParallelEncodeOptions{workers, unit, blocks, program_works};
  return o;
}

// Runs of random lengths from 1 to max_run, of values from a small range
// so that neighbouring runs often join into longer ones.
std::vector<uint8_t> runs_input(unsigned seed, size_t size, int max_run, int values) {
  // The output of mt19937 is fixed by the standard, and plain % keeps the bytes equal across
  // libraries, which a standard distribution would not promise.
  std::mt19937 rng(seed);
  std::vector<uint8_t> v;
  while (v.size() < size) {
    size_t length = 1 + rng() % static_cast<unsigned>(max_run);
    v.insert(v.end(), length, static_cast<uint8_t>(rng() % static_cast<unsigned>(values)));
  }
  // The last run can overshoot, so it is cut: at size 10, runs of 4, 4 and 4 become 4, 4 and 2.
  v.resize(size);
  return v;
}

struct InputCase {
  const char* name;
  std::vector<uint8_t> bytes;
};

std::vector<InputCase> inputs() {
  std::vector<InputCase> cases;
  cases.push_back({"short_runs", runs_input(1, 6000, 12, 256)});
  cases.push_back({"joining_runs", runs_input(2, 6000, 12, 3)});
  cases.push_back({"long_runs", runs_input(3, 8000, 200, 4)});
  cases.push_back({"single_bytes", runs_input(4, 6000, 1, 256)});
  cases.push_back({"one_value", std::vector<uint8_t>(5000, 0x41)});
  // Runs at the lengths where the symbols change: 9, 10, 18, 19 and so on.
  std::vector<uint8_t> edges;
  std::mt19937 rng(5);
  for (int i = 0; edges.size() < 6000; ++i) {
    static const int lengths[] = {1, 2, 8, 9, 10, 11, 17, 18, 19, 20, 27, 28, 63, 64, 65};
    // The value is the run's index modulo 256, so neighbouring runs differ and none of the chosen
    // lengths is lost by joining. The last run is not cut, so the input may end up to 64 bytes
    // past 6000.
    edges.insert(edges.end(), static_cast<size_t>(lengths[rng() % 15]), static_cast<uint8_t>(i));
  }
  cases.push_back({"symbol_edges", edges});
  return cases;
}

// Pieces, reads and output blocks of many sizes, so that the borders
// between them fall at every place of the runs, the groups and the lines.
TEST(ParallelEncoder, GivesTheEncodersTextAndProgressWhateverTheDivision) {
  struct Division {
    int64_t read, write, unit;
    int workers, blocks;
    bool program_works = false;  // the program's thread takes tasks beside the helpers
  };
  const Division divisions[] = {
      {1, 64, 1, 0, 2},
      {7, 64, 3, 0, 2},
      {64, 100, 5, 0, 3},
      {300, 64, 7, 0, 3},
      {4096, 1000, 63, 0, 3},
      {4096, 1000, 64, 0, 2},
      {4096, 1000, 65, 0, 3},
      {1000, 200, 1000, 0, 2},
      {2000, 333, 129, 3, 3},
      {77, 64, 2, 3, 4},
      {4096, 1 << 20, 100, 3, 3},
      {512, 64, 16, 8, 2},
      {2000, 333, 129, 1, 3, true},
      {77, 64, 2, 1, 4, true},
      {4096, 1 << 20, 100, 1, 2, true},
  };
  for (const InputCase& input : inputs()) {
    // One serial run, with a read size larger than any input, serves as reference for text and
    // progress in all divisions. The number of writes depends on the block sizes, so it is
    // compared below with a second serial run that uses the division's own sizes.
    Encoded simple = encode(input.bytes, serial(1 << 20, 1 << 20));
    ASSERT_EQ(simple.batch_text, "Regular End of File.\n");
    for (const Division& d : divisions) {
      SCOPED_TRACE(std::string(input.name) + " read " + std::to_string(d.read) + " write " +
                   std::to_string(d.write) + " unit " + std::to_string(d.unit) + " workers " +
                   std::to_string(d.workers) + (d.program_works ? " and the program's" : ""));
      Encoded fast = encode(
          input.bytes, parallel(d.read, d.write, d.unit, d.workers, d.blocks, d.program_works));
      // A wrong text ends the whole test here, while the softer checks after it let the remaining
      // divisions run.
      ASSERT_EQ(fast.text, simple.text);
      EXPECT_EQ(fast.batch_text, simple.batch_text);
      EXPECT_EQ(fast.shown, simple.shown);
      // The same blocks reach the output.
      EXPECT_EQ(fast.writes, encode(input.bytes, serial(d.read, d.write)).writes);
    }
  }
}

TEST(ParallelEncoder, TinyInputsAndOneByte) {
  // Against the units below, 9 and 10 lie on and just past a multiple of 3, and 65 and 130 just
  // past multiples of 64. Two byte values with runs of up to 4 make joined runs likely.
  for (size_t size : {1u, 2u, 9u, 10u, 65u, 130u}) {
    std::vector<uint8_t> bytes = runs_input(static_cast<unsigned>(size), size, 4, 2);
    Encoded simple = encode(bytes, serial(1 << 20, 1 << 20));
    for (int64_t unit : {1, 3, 64}) {
      Encoded fast = encode(bytes, parallel(256, 1 << 20, unit, 2));
      EXPECT_EQ(fast.text, simple.text) << "size " << size << " unit " << unit;
      EXPECT_EQ(fast.shown, simple.shown) << "size " << size << " unit " << unit;
    }
  }
  // Empty input is checked against the literal message, not against a serial run.
  Encoded empty = encode({}, parallel(64, 64, 4, 2));
  EXPECT_EQ(empty.batch_text, "File empty.\n");
}

// A failed write or read ends the parallel encoding as it ends the
// Encoder's: the same outcome and the same bytes on the disk.
TEST(ParallelEncoder, FailuresEndItAsTheyEndTheEncoder) {
  // At 1000 bytes a read, 20000 bytes need 20 reads, so even the 17th falls inside the data.
  std::vector<uint8_t> bytes = runs_input(9, 20000, 12, 256);
  for (Call call : {Call::write, Call::read}) {
    for (int nth : {1, 2, 5, 17}) {
      SCOPED_TRACE((call == Call::write ? "write " : "read ") + std::to_string(nth));
      Encoded simple = encode(bytes, serial(1000, 1000), call, nth);
      // Both runs use the same read and write sizes, so that the nth call stands at the same place
      // in each. Progress is not compared here.
      Encoded fast = encode(bytes, parallel(1000, 1000, 97, 3), call, nth);
      EXPECT_EQ(fast.batch_text, simple.batch_text);
      EXPECT_EQ(fast.text, simple.text);
      EXPECT_EQ(fast.writes, simple.writes);
    }
  }
}

}  // namespace
}  // namespace ruvo
