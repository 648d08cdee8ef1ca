/*
 * Cuts an mbox at its message starts into pieces of about 64 KiB, reads the held ones side by
 * side, and hands them back in file order. The cutter carries bytes it has read past a cut over to
 * the next piece, so its calls must run one after another; it has no lock. The readers keep their
 * pieces in a queue under one mutex, which is released while a piece is parsed. A piece's state
 * decides who may touch it: the thread that marked it as being read has it alone until it is
 * marked read.
 */
#include "mail/mbox_pieces.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <system_error>

#include "codec/kernels.h"
#include "mail/reading_helper.h"
#include "platform/worker_thread.h"

namespace ruvo {

namespace {

constexpr std::string_view FROM_LINE = "\nFrom ";
constexpr int64_t READ_BLOCK = 64 * 1024;
constexpr uint8_t LINE_END = '\n';

}  // namespace

// The needle begins with the line end before "From ", so the search starts one byte before from
// and a start is the hit plus one. In "a\n\nFrom b" with from 3, the search begins at 2, hits
// there, sees the line end at 1 and gives 3. Offset 0 is never given, since no empty line precedes
// it.
std::vector<size_t> message_starts(const std::vector<uint8_t>& bytes, size_t from) {
  std::vector<size_t> starts;
  const uint8_t* data = bytes.data();
  const uint8_t* end = data + bytes.size();
  const auto* needle = reinterpret_cast<const uint8_t*>(FROM_LINE.data());
  for (size_t at = from > 0 ? from - 1 : 0; at < bytes.size();) {
    const uint8_t* hit = kernels().find_bytes(data + at, end, needle, FROM_LINE.size());
    if (hit == nullptr) break;
    const auto i = static_cast<size_t>(hit - data);
    // The line before is empty: "\n\n" or "\n\r\n".
    const bool empty_before =
        (i >= 1 && data[i - 1] == '\n') || (i >= 2 && data[i - 1] == '\r' && data[i - 2] == '\n');
    if (empty_before && i + 1 >= from) starts.push_back(i + 1);
    at = i + 1;
  }
  return starts;
}

// Appends up to n bytes, fewer at the file's end; at must not lie past that end. The vector grows
// before the copy, so after a failure its tail holds zeros that were never read, and the callers
// must drop it.
bool MboxCutter::fill(std::vector<uint8_t>& to, int64_t at, int64_t n) {
  n = std::min(n, bytes_.length() - at);
  const size_t old = to.size();
  to.resize(old + static_cast<size_t>(n));
  for (int64_t done = 0; done < n;) {
    const int64_t got = bytes_.copy(at + done, to.data() + old + done, n - done);
    if (got <= 0) return false;
    done += got;
  }
  return true;
}

// Between calls, carry_ holds the file's bytes from at_ on, already read; whatever moves one must
// move the other. A cut of 0 means none is found yet, which works because a message start is never
// 0.
bool MboxCutter::next(MboxPiece& piece) {
  if (at_ >= bytes_.length() || bytes_.failed()) return false;
  piece.begin = at_;
  piece.held = true;
  piece.rest = -1;
  piece.given_up = false;
  piece.readings.clear();
  piece.undone.clear();
  std::vector<uint8_t>& held = piece.bytes;
  held.swap(carry_);
  carry_.clear();
  size_t scanned = 0;
  size_t last = 0;  // the last message start found before PIECE_TARGET
  size_t cut = 0;
  while (cut == 0) {
    // Each round searches only the new bytes and the 6 before them, where a start cut by the
    // block's end may lie. With 65536 bytes scanned, a "From " line at 65532 has its blank at
    // 65536, so it is found only now, by searching again from 65530.
    for (size_t start : message_starts(held, std::max<size_t>(1, scanned > 6 ? scanned - 6 : 1))) {
      if (start >= static_cast<size_t>(PIECE_TARGET)) {
        cut = start;
        break;
      }
      last = std::max(last, start);
    }
    if (cut != 0) break;
    scanned = held.size();
    if (piece.begin + static_cast<int64_t>(held.size()) >= bytes_.length()) {
      cut = held.size();
    } else if (held.size() >= static_cast<size_t>(HOLD_LIMIT)) {
      if (last == 0) {
        piece.held = false;
        piece.end = skip_to_start(held);
        at_ = piece.end;
        return !bytes_.failed();
      }
      // The message that begins at last has not ended yet. Cutting before it keeps this piece
      // whole, and its bytes so far go to the next piece through carry_.
      cut = last;
    } else if (!fill(held, piece.begin + static_cast<int64_t>(held.size()), READ_BLOCK)) {
      return false;
    }
  }
  carry_.assign(held.begin() + static_cast<std::ptrdiff_t>(cut), held.end());
  held.resize(cut);
  piece.end = piece.begin + static_cast<int64_t>(cut);
  at_ = piece.end;
  if (header_bytes(held) > HEADER_LIMIT) {
    // The parser keeps headers in memory many times over: such a piece is
    // read on the program's thread, one message at a time, as it stands.
    piece.held = false;
    // The swap gives the memory back, which clear() would not; the piece keeps only its begin and
    // end.
    std::vector<uint8_t>().swap(held);
  }
  return true;
}

// Counts the empty line too: "From a\nX: 1\n\nbody\n" gives 7 + 5 + 1 = 13. Offset 0 is added as a
// start because message_starts never gives it.
size_t header_bytes(const std::vector<uint8_t>& bytes) {
  std::vector<size_t> starts = message_starts(bytes, 1);
  starts.insert(starts.begin(), 0);
  starts.push_back(bytes.size());
  size_t total = 0;
  for (size_t i = 0; i + 1 < starts.size(); ++i) {
    // Up to the empty line, or the message's end.
    size_t at = starts[i];
    while (at < starts[i + 1]) {
      const auto* line_end =
          static_cast<const uint8_t*>(std::memchr(bytes.data() + at, '\n', starts[i + 1] - at));
      const size_t next =
          line_end == nullptr ? starts[i + 1] : static_cast<size_t>(line_end - bytes.data()) + 1;
      const size_t length = next - at;
      at = next;
      if (length == 1 || (length == 2 && bytes[next - 2] == '\r')) break;
    }
    total += at - starts[i];
  }
  return total;
}

int64_t MboxCutter::skip_to_start(std::vector<uint8_t>& held) {
  // Only the last bytes are kept, in which a start cut by a block's end
  // begins.
  constexpr size_t KEEP = 8;
  int64_t held_at = at_;  // the file's offset of held[0]
  for (;;) {
    if (held.size() > KEEP) {
      const size_t drop = held.size() - KEEP;
      held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(drop));
      // held_at moves with every drop, so that held_at plus an index stays an offset in the file.
      held_at += static_cast<int64_t>(drop);
    }
    const int64_t filled = held_at + static_cast<int64_t>(held.size());
    if (filled >= bytes_.length()) {
      held.clear();
      return bytes_.length();
    }
    if (!fill(held, filled, READ_BLOCK)) {
      held.clear();
      return bytes_.length();
    }
    for (size_t start : message_starts(held, 1)) {
      // A start the piece begins with is none.
      if (held_at + static_cast<int64_t>(start) <= at_) continue;
      carry_.assign(held.begin() + static_cast<std::ptrdiff_t>(start), held.end());
      held.clear();
      return held_at + static_cast<int64_t>(start);
    }
  }
}

// The parser works in offsets of the whole file, so piece.begin is taken off wherever they index
// the piece's bytes.
void read_piece(const RuvoMimeInterface& mime, FileSystem& files, MboxPiece& piece) {
  HeldBytes held{piece.bytes, piece.begin};
  const RuvoMimeBytes bytes = held.for_module();
  RuvoMimeMessages* messages = mime.open(&bytes, 1, piece.begin);
  if (messages == nullptr) {
    piece.given_up = true;
    return;
  }
  // The readings seldom outgrow the messages.
  piece.readings.reserve(piece.bytes.size() + 1024);
  int64_t begin = 0;
  int64_t end = 0;
  int64_t reached = piece.begin;
  for (int found; (found = mime.next(messages, &begin, &end)) != RUVO_MIME_END;) {
    if (found == RUVO_MIME_REST) {
      piece.rest = begin;
      // The rest counts as reached; otherwise the check at the end would give the piece up.
      reached = piece.end;
      break;
    }
    reached = end;
    RuvoMimeMessage* message = mime.take(messages);
    const auto from = static_cast<int64_t>(piece.readings.size());
    int kinds = 0;
    const HeldVerdict verdict = message != nullptr ? read_held(mime, files, message, piece.bytes,
                                                               piece.begin, piece.readings, kinds)
                                                   : HeldVerdict::as_it_stands;
    if (verdict == HeldVerdict::reading && kinds != 0) {
      piece.undone.push_back({from, static_cast<int64_t>(piece.readings.size()), kinds});
    }
    if (verdict == HeldVerdict::too_long) {
      mime.release(message);
      piece.given_up = true;
      break;
    }
    if (verdict == HeldVerdict::as_it_stands) {
      const auto* raw = piece.bytes.data() + (begin - piece.begin);
      piece.readings.insert(piece.readings.end(), raw, raw + (end - begin));
      piece.readings.push_back(LINE_END);
    }
  }
  mime.close(messages);
  // A piece whose messages stopped short of its end was not read whole.
  if (reached < piece.end) piece.given_up = true;
}

PieceReaders::PieceReaders(const RuvoMimeInterface& mime, FileSystem& files, int helpers)
    : mime_(mime), files_(files) {
  for (int i = 0; i < helpers; ++i) {
    try {
      helpers_.push_back(start_worker_thread([this] { run(); }));
    } catch (const std::system_error&) {
      // A thread that cannot be started is no failure: oldest() reads whatever the helpers have
      // not begun.
      break;
    }
  }
}

PieceReaders::~PieceReaders() {
  {
    // Set under the lock, so that a helper about to wait cannot miss the notice. Helpers finish
    // the piece they are reading, but leave queued ones unread.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  queued_.notify_all();
  for (std::thread& helper : helpers_) helper.join();
}

void PieceReaders::add(std::unique_ptr<MboxPiece> piece) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ += static_cast<int64_t>(piece->bytes.size());
    // A piece that is not held has nothing to parse, so it counts as read at once and only keeps
    // its place in the order.
    const State state = piece->held ? State::queued : State::read;
    slots_.push_back(Slot{std::move(piece), state});
  }
  queued_.notify_one();
}

MboxPiece* PieceReaders::claim() {
  for (Slot& slot : slots_) {
    if (slot.state == State::queued) {
      slot.state = State::reading;
      return slot.piece.get();
    }
  }
  return nullptr;
}

// The pointer is still good after the unlocked reading, because oldest() removes a slot only once
// it is marked read.
void PieceReaders::finish(MboxPiece* piece) {
  for (Slot& slot : slots_) {
    if (slot.piece.get() == piece) slot.state = State::read;
  }
  // Only the program's thread waits for pieces read.
  read_.notify_one();
}

void PieceReaders::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    MboxPiece* piece = nullptr;
    // The condition itself claims a piece, under the lock, so no two threads get the same one. A
    // null piece here means stopping.
    queued_.wait(lock, [&] { return stopping_ || (piece = claim()) != nullptr; });
    if (piece == nullptr) return;
    lock.unlock();
    read_piece(mime_, files_, *piece);
    lock.lock();
    finish(piece);
  }
}

std::unique_ptr<MboxPiece> PieceReaders::oldest() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (slots_.empty()) return nullptr;
  while (slots_.front().state != State::read) {
    // Rather than wait, read a piece no helper has begun: the oldest, or
    // beside a single helper any (the program's thread then does as much
    // of the reading as its share of cutting and writing leaves it time
    // for; beside more it would only hold back the cutting).
    MboxPiece* piece =
        slots_.front().state == State::queued || helpers_.size() < 2 ? claim() : nullptr;
    if (piece == nullptr) {
      read_.wait(lock);
      continue;
    }
    lock.unlock();
    read_piece(mime_, files_, *piece);
    lock.lock();
    finish(piece);
  }
  std::unique_ptr<MboxPiece> piece = std::move(slots_.front().piece);
  slots_.pop_front();
  // Takes off what add() put on, so a piece's bytes must keep their size while it is in the queue.
  held_ -= static_cast<int64_t>(piece->bytes.size());
  return piece;
}

size_t PieceReaders::count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return slots_.size();
}

// Counts the pieces' mbox bytes only, not the readings made from them.
int64_t PieceReaders::held_bytes() {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_;
}

}  // namespace ruvo
