// An mbox read in pieces side by side. The file is cut at its "From " lines
// that follow an empty line: the MIME parser ends a message at every such
// line (a line that begins "From " ends a body at any depth, and after an
// empty line it is never inside a header block), so a parser that begins
// at one makes the messages the whole file's parser makes from there. Each
// piece is copied into memory by the program's thread, parsed and read by
// a helper (or by the program's thread while it waits), and its readings
// written in the order of the file. Only the program's thread touches
// files.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "mail/file_bytes.h"
#include "mail/mime_interface.h"
#include "mail/undone_stretches.h"
#include "platform/file_system.h"

namespace ruvo {

// A piece of an mbox: its bytes [begin, end) of the file, and once read,
// the readings of its messages one after another.
struct MboxPiece {
  int64_t begin = 0;
  int64_t end = 0;
  // Held in memory; empty for a piece too long to hold, which the program's
  // thread reads where it stands.
  std::vector<uint8_t> bytes;
  bool held = true;
  std::vector<uint8_t> readings;
  // What each message's reading undid, where it stands in readings.
  std::vector<UndoneStretch> undone;
  // Where what the parser could not make a message of begins: there the
  // file is written as it stands to its end, as the whole file's parser
  // leaves it. Negative when every byte of the piece made messages.
  int64_t rest = -1;
  // The readings could not all be held: the piece is read where it stands.
  bool given_up = false;
};

// Cuts an mbox into pieces, in the order of the file.
class MboxCutter {
 public:
  explicit MboxCutter(FileBytes& bytes) : bytes_(bytes) {}

  // The next piece into piece, its bytes read; false at the file's end or
  // when a read failed (bytes.failed()).
  bool next(MboxPiece& piece);

  // A piece ends at the first message start this far into it, or at the
  // last one before when none comes before HOLD_LIMIT; with none at all
  // before HOLD_LIMIT it is not held but read where it stands.
  static constexpr int64_t PIECE_TARGET = 64 * 1024;
  static constexpr int64_t HOLD_LIMIT = 2 * 1024 * 1024;
  // A piece whose messages' headers are longer than this in all is not
  // held either: the parser's memory grows with the headers it keeps (some
  // ten times their bytes), and no two such pieces are parsed at once.
  static constexpr size_t HEADER_LIMIT = 64 * 1024;

 private:
  // Where the message start after the held bytes lies, reading on without
  // holding them; the file's length when there is none.
  int64_t skip_to_start(std::vector<uint8_t>& tail);
  bool fill(std::vector<uint8_t>& to, int64_t at, int64_t n);

  FileBytes& bytes_;
  int64_t at_ = 0;              // where the next piece begins
  std::vector<uint8_t> carry_;  // its first bytes, read with the last piece's
};

// How long the header sections of the messages in bytes (an mbox's piece)
// are in all, each from its "From " line to its empty line.
size_t header_bytes(const std::vector<uint8_t>& bytes);

// Reads a held piece's messages into its readings: any thread.
void read_piece(const RuvoMimeInterface& mime, FileSystem& files, MboxPiece& piece);

// Pieces read on helpers in the order they are added, and handed back in
// that order. A piece no helper has begun when the program's thread asks
// for it, or any later one while it waits, is read on the program's thread.
class PieceReaders {
 public:
  // helpers: how many threads beside the program's (fewer when the system
  // gives fewer; none reads every piece on the program's thread).
  PieceReaders(const RuvoMimeInterface& mime, FileSystem& files, int helpers);
  ~PieceReaders();
  PieceReaders(const PieceReaders&) = delete;
  PieceReaders& operator=(const PieceReaders&) = delete;

  // A piece to be read; one that is not held is handed back as it is.
  void add(std::unique_ptr<MboxPiece> piece);
  // The oldest piece added, read; null when none is left.
  std::unique_ptr<MboxPiece> oldest();
  // How many pieces are added and not handed back, and their held bytes.
  size_t count();
  int64_t held_bytes();

 private:
  enum class State { queued, reading, read };
  struct Slot {
    std::unique_ptr<MboxPiece> piece;
    State state;
  };
  // A queued piece, marked as being read; null when none. Under the lock.
  MboxPiece* claim();
  void finish(MboxPiece* piece);
  void run();

  const RuvoMimeInterface& mime_;
  FileSystem& files_;
  std::mutex mutex_;
  std::condition_variable queued_;  // a piece was added, or stopping_
  std::condition_variable read_;    // a piece was read
  std::deque<Slot> slots_;
  int64_t held_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> helpers_;
};

// The message starts in bytes: offsets of "From " lines that follow an empty
// line, in [from, bytes.size()).
std::vector<size_t> message_starts(const std::vector<uint8_t>& bytes, size_t from);

}  // namespace ruvo
