// The slices of a damaged body wherever they stand in it. A line lost,
// added or cut shifts everything after it, so that slices are looked for
// at every offset, not only where the sender put them: a check rolled over
// the body a byte at a time finds a slice that moved, and from there the
// next slices are expected one after the other again. Only a slice whose
// check matches is taken, so that damage costs the slices it touches and
// the rest of the body is used where it stands.
//
// The slices found are put where they belong in a copy of the shard (the
// repair's scratch file), so that the rebuild reads them in place.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/file_system.h"
#include "recovery/recovery_format.h"

namespace ruvo {

// Writes the slices found of one shard into its place in a file: the part's
// body from `offset` on, `length` bytes, every slice at its own place. The
// first pass writes the place front to back, zeros where no slice was
// found; later passes write only slices not found before.
class SlicePlacer {
 public:
  SlicePlacer(FileSystem& platform, int handle, int64_t offset, int64_t length,
              const recovery::RecoveryLayout& layout);

  // Whether slice s was found by any pass so far.
  bool found(int64_t s) const { return found_[static_cast<size_t>(s)]; }
  const std::vector<bool>& found_slices() const { return found_; }
  int64_t found_count() const { return found_count_; }
  // Slice s, whose n bytes within the body are at bytes. False once a write
  // failed.
  bool place(int64_t s, const uint8_t* bytes, int64_t n);
  // Ends a pass: the first leaves the whole place written. False once a
  // write failed.
  bool end_pass();

 private:
  bool write_at(int64_t at, const uint8_t* bytes, int64_t n);
  bool flush();

  FileSystem& platform_;
  int handle_;
  int64_t offset_;
  int64_t length_;
  int64_t slice_;
  bool first_pass_ = true;
  int64_t written_to_ = 0;  // the first pass: how far the place is written
  std::vector<uint8_t> pending_;
  int64_t pending_at_ = 0;
  bool failed_ = false;
  std::vector<bool> found_;
  int64_t found_count_ = 0;
};

// One pass over a body in one of its forms, fed front to back.
class MovedSliceSearch {
 public:
  // checks and known hold a check for each slice of the part, and whether
  // it was read; length is the body's length in the table.
  MovedSliceSearch(const recovery::RecoveryLayout& layout, int64_t length,
                   const std::vector<uint32_t>& checks, const std::vector<bool>& known,
                   SlicePlacer& placer);

  // The next bytes of the body; false once the placer failed.
  bool feed(const uint8_t* bytes, size_t n);
  // The body has ended; false once the placer failed.
  bool finish();

  // The slices that this search looks for: those whose checks are known
  // and that hold bytes of the body.
  int64_t wanted() const { return wanted_; }

 private:
  void run(bool at_end);
  // Whether the window at o_ is slice s, and then takes it.
  bool take_if(int64_t s, uint32_t check);
  bool confirmed(int64_t s, bool at_end, bool& wait) const;
  int64_t candidate(uint32_t check) const;
  void try_tail(int64_t at);
  void accept(int64_t s, int64_t at, int64_t n);
  const uint8_t* at(int64_t offset) const { return buffer_.data() + (offset - base_); }
  int64_t have() const { return base_ + static_cast<int64_t>(buffer_.size()); }
  void compact();

  const recovery::RecoveryLayout& layout_;
  const std::vector<uint32_t>& checks_;
  const std::vector<bool>& known_;
  SlicePlacer& placer_;
  int64_t slice_;
  // Slices [0, full_end_) lie wholly within the body; tail_ is the one that
  // holds its last tail_bytes_ bytes and padding after them, when there is
  // one.
  int64_t full_end_ = 0;
  int64_t tail_ = -1;
  int64_t tail_bytes_ = 0;
  int64_t wanted_ = 0;
  // The checks of the whole slices, sorted, and a filter of their top bits.
  std::vector<std::pair<uint32_t, int64_t>> sorted_;
  std::vector<uint64_t> filter_;
  // The fold of a byte leaving the window.
  std::array<uint32_t, 256> leaving_{};

  std::vector<uint8_t> buffer_;
  int64_t base_ = 0;     // the offset in the body of buffer_[0]
  int64_t o_ = 0;        // where the window stands
  int64_t next_ = 0;     // the first slice still looked for
  bool in_step_ = true;  // the window is where slice next_ should be
  uint32_t rolled_ = 0;  // the window's check, while rolling
  bool tail_tried_ = false;
  bool failed_ = false;
};

}  // namespace ruvo
