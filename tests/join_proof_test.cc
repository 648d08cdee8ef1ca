#include "parts/join_proof.h"

#include <gtest/gtest.h>

#include <random>

#include "codec/candidate_readings.h"
#include "decode_run.h"

namespace ruvo {
namespace {

using namespace test;

// The proof made beside a copy must answer as the proof of the whole text
// does, however the copy cuts its blocks: pieces smaller than a group and
// larger than the helper's buffers, texts that end before the bytes do.
TEST(ProofBeside, AnswersAsTheProofOfTheWholeText) {
  std::mt19937 rng(11);
  const std::string small = encoded(random_file(rng, 5000));
  const std::string large = encoded(random_file(rng, 3000000));
  const size_t line_at = large.find("\r\n", large.size() / 2) + 2;
  const size_t trailer_at = small.rfind("endruvo ");
  ASSERT_NE(trailer_at, std::string::npos);
  std::string other_checksum = small;
  other_checksum.insert(trailer_at + 8, "1");
  const struct {
    const char* what;
    std::string input;
    TextProof proof;
  } cases[] = {
      {"whole", small, TextProof::proved},
      {"larger than every buffer", large, TextProof::proved},
      {"much more behind it", large + std::string(3000000, 'x'), TextProof::proved},
      {"checksum of another text", other_checksum, TextProof::disproved},
      {"a line lost", large.substr(0, line_at) + large.substr(line_at + 78), TextProof::disproved},
      {"cut short", large.substr(0, large.size() / 2), TextProof::disproved},
      {"no header at its start", "Mail\r\n" + small, TextProof::no_text},
      {"nothing", "", TextProof::no_text},
  };
  for (const auto& c : cases) {
    for (size_t most : {size_t{7}, size_t{100000}, size_t{2000000}}) {
      SCOPED_TRACE(std::string(c.what) + ", pieces up to " + std::to_string(most));
      FakePlatform platform;
      ProofBeside proof(platform);
      ASSERT_TRUE(proof.running());
      const auto* bytes = reinterpret_cast<const uint8_t*>(c.input.data());
      // Every piece is gone (overwritten) once offered: the helper keeps
      // copies of its own.
      std::vector<uint8_t> piece;
      for (size_t at = 0; at < c.input.size();) {
        const size_t n = std::min(c.input.size() - at, 1 + rng() % most);
        piece.assign(bytes + at, bytes + at + n);
        proof.offer(piece.data(), static_cast<int64_t>(n));
        std::fill(piece.begin(), piece.end(), 'A');
        at += n;
      }
      EXPECT_EQ(proof.finish(), c.proof);
      EXPECT_EQ(platform.call_count(Call::open) + platform.call_count(Call::read), 0);
    }
  }
}

// A proof that is no longer wanted ends at once, whether the helper waits
// for more bytes, or the copy stopped with the buffers full.
TEST(ProofBeside, EndsWhenAbandonedOrDropped) {
  std::mt19937 rng(12);
  const std::string text = encoded(random_file(rng, 2000000));
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  for (int64_t offered : {int64_t{0}, int64_t{1000}, static_cast<int64_t>(text.size() / 2)}) {
    FakePlatform platform;
    {
      ProofBeside proof(platform);
      proof.offer(bytes, offered);
      proof.abandon();
      proof.abandon();
    }
    ProofBeside dropped(platform);
    dropped.offer(bytes, offered);
  }
}

// Without a helper the proof reads the bodies again after the copy, one
// part file open at a time; a part that cannot be read is named.
TEST(JoinProof, TheBodiesReadAgainProveTheText) {
  std::mt19937 rng(13);
  const std::string text = encoded(random_file(rng, 40000));
  FakePlatform platform;
  PartTable table;
  const size_t cuts[] = {0, 1000, 1000, text.size() / 2, text.size()};
  for (size_t k = 0; k + 1 < std::size(cuts); ++k) {
    const std::string path = "C:/P.00" + std::to_string(k + 1);
    platform.add_file(path, "HEAD" + text.substr(cuts[k], cuts[k + 1] - cuts[k]) + "TAIL");
    PartRecord record;
    record.path = path;
    record.file_name = "P.00" + std::to_string(k + 1);
    record.data_start = 4;
    record.data_length = static_cast<int64_t>(cuts[k + 1] - cuts[k]);
    table.push_back(record);
  }
  std::string failed_file;
  for (int64_t block : {int64_t{5}, STREAM_BLOCK_SIZE}) {
    EXPECT_EQ(prove_joined_text(platform, table, block, failed_file), TextProof::proved);
  }
  std::swap(table[2], table[3]);
  EXPECT_EQ(prove_joined_text(platform, table, 64, failed_file), TextProof::disproved);
  std::swap(table[2], table[3]);
  {
    // A part whose checksum a reading proved is proved as that reading
    // gives it.
    PartTable escaped = table;
    std::string body;
    for (char c : text.substr(cuts[3])) body += c == '&' ? std::string("&amp;") : std::string(1, c);
    platform.add_file("C:/P.ESC", "HEAD" + body + "TAIL");
    escaped[3]->path = "C:/P.ESC";
    escaped[3]->data_length = static_cast<int64_t>(body.size());
    EXPECT_EQ(prove_joined_text(platform, escaped, 64, failed_file), TextProof::disproved);
    escaped[3]->reading = BodyReading{CHARACTER_REFERENCES, 0, {}, 0, 0, false};
    EXPECT_EQ(prove_joined_text(platform, escaped, 64, failed_file), TextProof::proved);
  }
  table[2]->path = "C:/GONE";
  EXPECT_EQ(prove_joined_text(platform, table, 64, failed_file), std::nullopt);
  EXPECT_EQ(failed_file, "P.003");
  EXPECT_EQ(platform.open_handles(), 0u);
}

// Bodies of one split: line mode ends each of them but the last with a
// line end; byte mode gives each but the last the block size.
TEST(JoinProof, LengthsMakeOneSplit) {
  const struct {
    const char* what;
    std::vector<BodyEnd> bodies;
    bool one;
  } cases[] = {
      {"line mode", {{100, true}, {80, true}, {30, false}}, true},
      {"byte mode", {{100, false}, {100, true}, {30, false}}, true},
      {"line mode, an empty part after the last", {{100, true}, {7, false}, {0, false}}, true},
      {"byte mode, a shorter body before the last",
       {{100, false}, {90, false}, {30, false}},
       false},
      {"byte mode, a longer body before the last", {{100, false}, {120, true}, {30, false}}, false},
      {"one body", {{30, false}}, true},
      {"no bytes at all", {{0, false}, {0, false}}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lengths_make_one_split(c.bodies), c.one) << c.what;
  }
}

}  // namespace
}  // namespace ruvo
