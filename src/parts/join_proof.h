// What proves that the parts of a set make one file: their lengths, when a
// byte-mode split cut them, and the joined text, when they carry one.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "codec/decoder.h"
#include "parts/body_checks.h"
#include "parts/combine.h"
#include "platform/file_stream.h"

namespace ruvo {

// The line every proof that fails ends with.
inline constexpr const char* NOT_ONE_TEXT =
    "The parts do not make one text: parts of different splits?";
// The width of its box: room for the whole line.

// The bodies of a set's parts in part order, as they were received, for a
// reader: one part file open at a time.
class JoinedBodies : public BlockSource {
 public:
  JoinedBodies(FileSystem& platform, const PartTable& parts, int64_t block_size);
  ~JoinedBodies() override;
  JoinedBodies(const JoinedBodies&) = delete;
  JoinedBodies& operator=(const JoinedBodies&) = delete;

  int64_t next_block(int64_t n, const uint8_t*& data) override;
  // A part could not be opened or read whole: the name of its file.
  bool failed() const { return failed_; }
  const std::string& failed_file() const { return failed_file_; }

 private:
  bool open_next();
  void close_part();

  FileSystem& platform_;
  const PartTable& parts_;
  int64_t block_size_;
  size_t next_part_ = 0;
  int handle_ = -1;
  std::unique_ptr<FileReader> reader_;
  // A part read again is proved as its reading gives it.
  std::unique_ptr<BlockSource> reading_;
  int64_t remaining_ = 0;
  bool failed_ = false;
  std::string failed_file_;
};

// Whether the joined bodies begin an encoded text that decodes whole with
// its checksum and size; none when a part could not be read, failed_file
// then naming its file.
std::optional<TextProof> prove_joined_text(FileSystem& platform, const PartTable& parts,
                                           int64_t block_size, std::string& failed_file);

// The same proof made beside the copy: a helper thread decodes the bodies
// from copies of the blocks that the copy reads, handed over through a few
// buffers of its own, so that the bodies are read once and the decode
// costs no time of its own while the copy runs ahead. The helper makes no
// call of the platform: its reader takes the blocks offered, and its
// decoder writes nothing. Without a thread to be had, running() is false,
// and the proof is made after the copy as above.
class ProofBeside {
 public:
  explicit ProofBeside(FileSystem& platform);
  // Abandons a proof that was not finished.
  ~ProofBeside();
  ProofBeside(const ProofBeside&) = delete;
  ProofBeside& operator=(const ProofBeside&) = delete;

  bool running() const { return helper_.joinable(); }
  // The next bytes of the bodies as received; waits while every buffer
  // still waits for the helper.
  void offer(const uint8_t* data, int64_t n);
  // The bodies are all offered: the proof's answer.
  TextProof finish();
  // The proof is not wanted (the copy stopped, or a checksum was wrong).
  void abandon();

 private:
  class Source;
  static constexpr size_t SLOTS = 4;
  static constexpr int64_t SLOT_BYTES = 256 * 1024;

  void prove();
  // Counts the buffer being filled as filled.
  void hand_over();
  void end(bool abandoned);

  FileSystem& platform_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // The buffers, made when first filled, taken in turn: `filled_` of them
  // from `next_` on wait for the helper, which reads the one at next_. The
  // copy fills each one whole before the helper is given it.
  std::array<StreamBuffer, SLOTS> slots_;
  std::array<int64_t, SLOTS> sizes_{};
  size_t next_ = 0;
  size_t filled_ = 0;
  // The buffer after them, while the copy fills it.
  std::optional<size_t> filling_;
  bool ended_ = false;  // no more bytes come
  bool abandoned_ = false;
  bool done_ = false;  // the helper has its answer
  TextProof proof_ = TextProof::no_text;
  std::exception_ptr error_;
  std::thread helper_;
};

// How a body ends, as the join writes it.
struct BodyEnd {
  int64_t length = 0;
  bool ends_line = false;  // its last byte is a CR or an LF
};

// Whether bodies of these lengths can come from one split. Line mode ends
// every body but the one where the input ran out (and the empty ones after
// it) behind a line end; so a body that ends inside a line with more of
// the file after it was cut by byte mode, in which every body but the last
// holds the block size.
bool lengths_make_one_split(const std::vector<BodyEnd>& bodies);
// Whether the lengths of a set's bodies, every part there, can be those of
// one split. Only bodies that match their checksums as received show the
// lengths split gave them; with any other, nothing is concluded.
bool lengths_agree(BodyChecks& checks, PartTable& table);

}  // namespace ruvo
