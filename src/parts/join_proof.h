// What proves that the parts of a set make one file: their lengths, when a
// byte-mode split cut them, and the joined text, when they carry one.
#pragma once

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
// from the very blocks that the copy reads, handed over one at a time, so
// that the bodies are read once and the decode costs no time of its own.
// The helper makes no call of the platform: its reader takes the blocks
// offered, and its decoder writes nothing. Without a thread to be had,
// running() is false, and the proof is made after the copy as above.
class ProofBeside {
 public:
  ProofBeside(FileSystem& platform, int64_t block_size);
  // Abandons a proof that was not finished.
  ~ProofBeside();
  ProofBeside(const ProofBeside&) = delete;
  ProofBeside& operator=(const ProofBeside&) = delete;

  bool running() const { return helper_.joinable(); }
  // The next bytes of the bodies as received, from the part file named
  // file: they must stay as they are, and file too, until settle()
  // returns.
  void offer(const uint8_t* data, int64_t n, const std::string& file);
  // Waits until the helper is done with the bytes offered last.
  void settle();
  // The bodies are all offered: the proof's answer, none when viewed bytes
  // that the helper read faulted, failed_file then naming their file.
  std::optional<TextProof> finish(std::string& failed_file);
  // The proof is not wanted (the copy stopped, or a checksum was wrong).
  void abandon();

 private:
  class Source;
  void prove();
  void end(bool abandoned);

  FileSystem& platform_;
  int64_t block_size_;
  std::mutex mutex_;
  std::condition_variable changed_;
  const uint8_t* block_ = nullptr;  // what is left of the bytes offered last
  int64_t left_ = 0;
  const std::string* file_ = nullptr;     // their file
  const std::string* proving_ = nullptr;  // the file of the bytes the helper reads
  bool in_use_ = false;                   // the helper may still be reading bytes it was given
  bool ended_ = false;                    // no more bytes come
  bool abandoned_ = false;
  bool done_ = false;  // the helper has its answer
  std::optional<TextProof> proof_;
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

}  // namespace ruvo
