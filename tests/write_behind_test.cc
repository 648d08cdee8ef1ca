// The write-behind of an output over a pipe, whose reader sees every byte in
// the order the kernel got it and can stop reading at a chosen byte, which
// makes the write after it fail (EPIPE) behind the caller.
#include "platform/posix/write_behind.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace ruvo::posix {
namespace {

// Bytes that tell every offset apart.
std::vector<uint8_t> pattern_bytes(size_t n) {
  std::vector<uint8_t> bytes(n);
  uint32_t state = 12345;
  for (auto& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<uint8_t>(state >> 23);
  }
  return bytes;
}

// A pipe with a reader thread that keeps the first `limit` bytes it reads
// and then closes its end.
class PipeReader {
 public:
  explicit PipeReader(size_t limit) {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    read_end_ = fds[0];
    write_end = fds[1];
    thread_ = std::thread([this, limit] {
      uint8_t buffer[1 << 16];
      while (got.size() < limit) {
        ssize_t n = ::read(read_end_, buffer, std::min(sizeof buffer, limit - got.size()));
        if (n <= 0) break;
        got.insert(got.end(), buffer, buffer + n);
      }
      ::close(read_end_);
    });
  }
  // The writer's end closes first, so that a reader that wants more ends.
  void finish() {
    if (write_end >= 0) ::close(write_end);
    write_end = -1;
    thread_.join();
  }
  ~PipeReader() {
    if (thread_.joinable()) finish();
  }

  int write_end = -1;
  std::vector<uint8_t> got;

 private:
  int read_end_ = -1;
  std::thread thread_;
};

class WriteBehindTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = signal(SIGPIPE, SIG_IGN); }
  void TearDown() override { signal(SIGPIPE, saved_); }

 private:
  void (*saved_)(int) = nullptr;
};

// Small writes, large ones and ones across block boundaries, before and
// after the warm-up that sends writes through the thread, and writes asked
// to be made at once, right behind queued bytes or not: the reader sees
// exactly the bytes written, in order, once drained.
TEST_F(WriteBehindTest, BytesArriveInOrder) {
  struct Write {
    size_t n;
    bool at_once;
    bool drained_first = false;
  };
  const std::vector<Write> writes{{1, false},
                                  {WriteBehind::DIRECT_WRITE_LIMIT - 1, false},
                                  {3 << 20, false},
                                  {WriteBehind::WARM_UP_BYTES, false},
                                  {7, false},
                                  {WriteBehind::BLOCK_SIZE + 1, false},
                                  {WriteBehind::BLOCK_SIZE * 3, true},
                                  {100, false},
                                  {WriteBehind::BLOCK_SIZE * WriteBehind::BLOCK_COUNT * 2, false},
                                  {65536, false},
                                  {12345, false},
                                  {WriteBehind::BLOCK_SIZE / 3, true, true}};
  size_t total = 0;
  for (const Write& w : writes) total += w.n;
  const std::vector<uint8_t> data = pattern_bytes(total);
  PipeReader reader(total + 1);
  {
    WriteBehind behind(reader.write_end);
    size_t at = 0;
    for (const Write& w : writes) {
      if (w.drained_first) {
        EXPECT_EQ(behind.drain(), 0);
      }
      ASSERT_EQ(behind.write(data.data() + at, w.n, w.at_once), 0);
      at += w.n;
    }
    EXPECT_EQ(behind.drain(), 0);
  }
  reader.finish();
  EXPECT_TRUE(reader.got == data) << "the reader got " << reader.got.size() << " of " << total;
}

// A failure met by the thread in the middle of the output is the output's
// end: a later write or the drain reports it, and every write after the
// first failing one fails too. (That the file then holds exactly the bytes
// before the failure is the host platform test's, with a file size limit.)
TEST_F(WriteBehindTest, FailureInTheMiddleIsReportedAndEndsTheOutput) {
  constexpr size_t READ_LIMIT = WriteBehind::WARM_UP_BYTES + (3 << 20) + 777;
  const std::vector<uint8_t> data = pattern_bytes(32 << 20);
  PipeReader reader(READ_LIMIT);
  std::vector<int> results;
  int drained = 0;
  {
    WriteBehind behind(reader.write_end);
    for (size_t at = 0; at < data.size(); at += WriteBehind::BLOCK_SIZE) {
      results.push_back(behind.write(data.data() + at, WriteBehind::BLOCK_SIZE));
    }
    drained = behind.drain();
  }
  reader.finish();

  EXPECT_EQ(drained, EPIPE);
  auto first_failure = std::find_if(results.begin(), results.end(), [](int r) { return r != 0; });
  EXPECT_TRUE(std::all_of(first_failure, results.end(), [](int r) { return r == EPIPE; }));
  // The reader stopped where it chose; what it read is the start of the data.
  ASSERT_EQ(reader.got.size(), READ_LIMIT);
  EXPECT_TRUE(std::equal(reader.got.begin(), reader.got.end(), data.begin()));
}

TEST(WriteAll, ReportsTheErrnoOfTheFailure) {
  const std::vector<uint8_t> data = pattern_bytes(100000);
  int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full >= 0) {
    EXPECT_EQ(write_all(full, data.data(), data.size()), ENOSPC);
    close(full);
  }
  EXPECT_EQ(write_all(-1, data.data(), data.size()), EBADF);
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(null, 0);
  EXPECT_EQ(write_all(null, data.data(), data.size()), 0);
  EXPECT_EQ(write_all(null, data.data(), 0), 0);
  close(null);
}

}  // namespace
}  // namespace ruvo::posix
