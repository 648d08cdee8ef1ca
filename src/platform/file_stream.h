// Buffered byte streams over a file handle of the platform. The codec reads and
// writes one byte at a time in its logic; these keep that cheap and turn it
// into large block calls on the handle.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "platform/file_system.h"

namespace ruvo {

// Large blocks: the kernel's cost per write call dominates below about
// 256 KiB, and a megabyte in each direction keeps memory small.
constexpr int64_t STREAM_BLOCK_SIZE = 1024 * 1024;

// Stream buffers start on a page boundary: the kernel copies to and from
// page-aligned memory about twice as fast.
struct PageFree {
  void operator()(uint8_t* p) const { std::free(p); }
};
using StreamBuffer = std::unique_ptr<uint8_t[], PageFree>;
inline StreamBuffer make_stream_buffer(int64_t size) {
  constexpr size_t page = 4096;
  size_t rounded = (static_cast<size_t>(size) + page - 1) / page * page;
  auto* p = static_cast<uint8_t*>(std::aligned_alloc(page, rounded));
  if (p == nullptr) throw std::bad_alloc();
  return StreamBuffer(p);
}

// Reads exactly n bytes from the handle's position; false when the file
// ends first or a read fails.
inline bool read_fully(FileSystem& platform, int handle, uint8_t* out, int64_t n) {
  while (n > 0) {
    int64_t got = platform.read(handle, out, n);
    if (got <= 0) return false;
    out += got;
    n -= got;
  }
  return true;
}

// Where a reader takes its blocks when they are not the bytes of one handle
// (the bodies of a split's parts, one after another).
class BlockSource {
 public:
  virtual ~BlockSource() = default;
  // As FileSystem::read_view: up to n bytes, data set to where they stand,
  // readable until the next call; 0 at the end, -1 when a read failed.
  virtual int64_t next_block(int64_t n, const uint8_t*& data) = 0;
};

// Reads the input in place where the platform can show it (a mapped file,
// read with no copy), and into a buffer of its own otherwise (a pipe,
// standard input): the callers see blocks of bytes either way.
class FileReader {
 public:
  FileReader(FileSystem& platform, int handle, int64_t block_size = STREAM_BLOCK_SIZE)
      : platform_(platform), handle_(handle), capacity_(block_size) {}
  // Reads the blocks that source gives.
  FileReader(FileSystem& platform, BlockSource& source, int64_t block_size = STREAM_BLOCK_SIZE)
      : platform_(platform), handle_(-1), capacity_(block_size), source_(&source) {}
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // The next byte, or -1 at the end of the input (or after a read failure,
  // which ends the input as DOS would).
  int get() {
    if (next_ == end_ && !refill()) return -1;
    return *next_++;
  }

  // The bytes buffered and not yet consumed; refills when empty. An empty
  // result means the end of the input.
  const uint8_t* data() {
    if (next_ == end_) refill();
    return next_;
  }
  int64_t available() const { return end_ - next_; }
  void consume(int64_t n) { next_ += n; }
  // Where the next byte stands in the input.
  int64_t position() const { return read_ - (end_ - next_); }

  // Whether the bytes given out stay where they are until the input is
  // closed: views of the handle, not the reader's own buffer nor a block
  // source's.
  bool in_place() const { return viewing_ && source_ == nullptr; }

  // Readers of the bytes ahead of this one, on other threads: after a true
  // answer of start_reading_ahead() (on the reader's own thread, where the
  // current block is the input's latest), read_ahead() reads up to n bytes
  // that stand at this reader's position at on, on any thread, as long as
  // the reader lives, and returns their count or -1 (platform read_at).
  // False when the platform cannot read the input so.
  bool start_reading_ahead() {
    if (!in_place() || resume_next_ != nullptr) return false;
    uint8_t none[1];
    if (platform_.read_at(handle_, 0, none, 0) != 0) return false;
    const int64_t handle_at = platform_.seek(handle_, 0, SeekFrom::current);
    if (handle_at < read_) return false;
    ahead_origin_ = handle_at - read_;
    return true;
  }
  int64_t read_ahead(int64_t at, uint8_t* buffer, int64_t n) const {
    const int64_t got = platform_.read_at(handle_, ahead_origin_ + at, buffer, n);
    return got < 0 ? -1 : got;
  }

  // Gives out again the bytes [from, to), which in_place() blocks gave out
  // before and which lie side by side in memory, and then what is left of
  // the current block, unless it is the one that ends at to.
  void step_back(const uint8_t* from, const uint8_t* to) {
    // The current block ends them: it is given again from there.
    if (to == end_) {
      next_ = from;
      return;
    }
    if (next_ != end_) {
      resume_next_ = next_;
      resume_end_ = end_;
    }
    next_ = from;
    end_ = to;
  }

  // Refills the buffer when it is empty; false at the end of the input.
  bool refill() {
    if (resume_next_ != nullptr) {
      next_ = resume_next_;
      end_ = resume_end_;
      resume_next_ = resume_end_ = nullptr;
      return true;
    }
    if (at_end_) return false;
    int64_t n = NO_VIEW;
    if (viewing_) {
      const uint8_t* view = nullptr;
      n = source_ != nullptr ? source_->next_block(capacity_, view)
                             : platform_.read_view(handle_, capacity_, view);
      if (n > 0) {
        next_ = view;
        end_ = view + n;
        read_ += n;
        return true;
      }
      viewing_ = n != NO_VIEW;
    }
    if (!viewing_) {
      if (!buffer_) buffer_ = make_stream_buffer(capacity_);
      n = platform_.read(handle_, buffer_.get(), capacity_);
    }
    if (n <= 0) {
      at_end_ = true;
      failed_ = n < 0 || read_ < expected_;
      next_ = end_ = none_;
      return false;
    }
    next_ = buffer_.get();
    end_ = next_ + n;
    read_ += n;
    return true;
  }

  // The length the input had when it was measured: should it end before
  // that many bytes were read, it shrank meanwhile, and what was read of it
  // is not the file that was measured, as after a failed read.
  void expect_length(int64_t length) { expected_ = length; }

  // True when the input ended because a read failed, not at its end (or
  // before the length expected): what was read of it is then not the whole
  // file.
  bool failed() const { return failed_; }
  // Bytes of a view faulted where another thread read them.
  void note_failed_read() { failed_ = true; }

 private:
  FileSystem& platform_;
  int handle_;
  int64_t capacity_;
  BlockSource* source_ = nullptr;
  bool viewing_ = true;  // until the platform answers NO_VIEW
  StreamBuffer buffer_;  // made at the first read
  const uint8_t* next_ = nullptr;
  const uint8_t* end_ = nullptr;
  uint8_t none_[1] = {};  // where an ended input points
  // What was left of the block when step_back went back, for the next refill.
  const uint8_t* resume_next_ = nullptr;
  const uint8_t* resume_end_ = nullptr;
  bool at_end_ = false;
  bool failed_ = false;
  int64_t read_ = 0;          // bytes given out so far
  int64_t ahead_origin_ = 0;  // the handle's offset of the reader's position 0
  int64_t expected_ = 0;      // see expect_length
};

// A writer on this handle keeps nothing of what it is given: for a decode
// that only checks a text.
constexpr int DISCARDED_OUTPUT = -1;

class FileWriter {
 public:
  FileWriter(FileSystem& platform, int handle, int64_t block_size = STREAM_BLOCK_SIZE)
      : platform_(platform),
        handle_(handle),
        buffer_(make_stream_buffer(block_size)),
        next_(buffer_.get()),
        end_(buffer_.get() + block_size) {}
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  void put(uint8_t c) {
    if (next_ == end_) flush();
    *next_++ = c;
  }
  void write(const uint8_t* data, int64_t n) {
    while (n > 0) {
      if (next_ == end_) flush();
      int64_t room = end_ - next_;
      int64_t take = n < room ? n : room;
      std::memcpy(next_, data, static_cast<size_t>(take));
      next_ += take;
      data += take;
      n -= take;
    }
  }
  void write(std::string_view text) {
    write(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int64_t>(text.size()));
  }

  // Direct access for fast producers: room for at least `need` bytes (need
  // no larger than the block size), filled through cursor() and advance().
  uint8_t* reserve(int64_t need) {
    if (end_ - next_ < need) flush();
    return next_;
  }
  uint8_t* cursor() { return next_; }
  uint8_t* limit() { return end_; }
  void advance_to(uint8_t* p) { next_ = p; }

  // For producers that fill whole blocks in memory of their own. The bytes
  // buffered and not yet handed to the platform move to `to`, and the
  // buffer is empty after; returns how many there were.
  int64_t take_buffered(uint8_t* to) {
    int64_t n = next_ - buffer_.get();
    std::memcpy(to, buffer_.get(), static_cast<size_t>(n));
    next_ = buffer_.get();
    return n;
  }
  // Hands a full block to the platform as flush() hands the buffer, while
  // nothing is buffered, so that the order of the bytes is kept.
  void write_block(const uint8_t* data, int64_t n) {
    if (n > 0 && handle_ != DISCARDED_OUTPUT && platform_.write(handle_, data, n) != n) {
      failed_ = true;
    }
  }
  // The same, written at once (FileSystem::write_now): for a caller whose
  // thread does nothing else meanwhile.
  void write_block_now(const uint8_t* data, int64_t n) {
    if (n > 0 && handle_ != DISCARDED_OUTPUT && platform_.write_now(handle_, data, n) != n) {
      failed_ = true;
    }
  }
  int64_t block_size() const { return end_ - buffer_.get(); }

  // Hands the buffered bytes to the platform. A failure is remembered: the
  // writer goes on accepting bytes, as the DOS writes it stands for would.
  void flush() {
    int64_t n = next_ - buffer_.get();
    if (n > 0 && handle_ != DISCARDED_OUTPUT && platform_.write(handle_, buffer_.get(), n) != n) {
      failed_ = true;
    }
    next_ = buffer_.get();
  }
  bool failed() const { return failed_; }

 private:
  FileSystem& platform_;
  int handle_;
  StreamBuffer buffer_;
  uint8_t* next_;
  uint8_t* end_;
  bool failed_ = false;
};

}  // namespace ruvo
