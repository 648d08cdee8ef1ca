#include "recovery/slice_search.h"

#include <algorithm>
#include <cstring>

#include "codec/crc32.h"
#include "recovery/body_stream.h"

namespace ruvo {

namespace {

// A slice found this few slices after the one expected is taken at once;
// one further on only when the slice after it matches too, so that a
// chance match of a check far ahead cannot make the search pass over the
// slices between.
constexpr int64_t NEAR_SLICES = 4;
// The filter tells most offsets that hold no slice with one bit of the top
// FILTER_BITS of the rolled check.
constexpr int FILTER_BITS = 20;
// How much of the body is kept before the window at most, beyond a slice.
constexpr int64_t KEPT_BEHIND = 1 << 20;

bool in_filter(const std::vector<uint64_t>& filter, uint32_t check) {
  const uint32_t bit = check >> (32 - FILTER_BITS);
  return (filter[bit >> 6] >> (bit & 63) & 1) != 0;
}

}  // namespace

SlicePlacer::SlicePlacer(FileSystem& platform, int handle, int64_t offset, int64_t length,
                         const recovery::RecoveryLayout& layout)
    : platform_(platform),
      handle_(handle),
      offset_(offset),
      length_(length),
      slice_(layout.slice()),
      found_(static_cast<size_t>(layout.slices()), false) {}

bool SlicePlacer::place(int64_t s, const uint8_t* bytes, int64_t n) {
  if (found_[static_cast<size_t>(s)]) return !failed_;
  found_[static_cast<size_t>(s)] = true;
  ++found_count_;
  const int64_t at = s * slice_;
  if (first_pass_) {
    static const std::vector<uint8_t> zeros(64 * 1024, 0);
    while (written_to_ < at) {
      const int64_t gap = std::min<int64_t>(at - written_to_, static_cast<int64_t>(zeros.size()));
      if (!write_at(written_to_, zeros.data(), gap)) return false;
    }
  }
  return write_at(at, bytes, n);
}

bool SlicePlacer::end_pass() {
  if (first_pass_) {
    first_pass_ = false;
    static const std::vector<uint8_t> zeros(64 * 1024, 0);
    while (written_to_ < length_) {
      const int64_t gap =
          std::min<int64_t>(length_ - written_to_, static_cast<int64_t>(zeros.size()));
      if (!write_at(written_to_, zeros.data(), gap)) return false;
    }
  }
  return flush();
}

// Writes go out in large pieces: slices found one after the other follow
// each other in the file.
bool SlicePlacer::write_at(int64_t at, const uint8_t* bytes, int64_t n) {
  if (failed_) return false;
  if (at != pending_at_ + static_cast<int64_t>(pending_.size()) ||
      pending_.size() + static_cast<size_t>(n) > static_cast<size_t>(REPAIR_READ_BLOCK)) {
    if (!flush()) return false;
    pending_at_ = at;
  }
  pending_.insert(pending_.end(), bytes, bytes + n);
  written_to_ = std::max(written_to_, at + n);
  return true;
}

bool SlicePlacer::flush() {
  if (failed_) return false;
  if (pending_.empty()) return true;
  const auto n = static_cast<int64_t>(pending_.size());
  const int64_t where = offset_ + pending_at_;
  failed_ = platform_.seek(handle_, where, SeekFrom::start) != where ||
            platform_.write(handle_, pending_.data(), n) != n;
  pending_.clear();
  return !failed_;
}

MovedSliceSearch::MovedSliceSearch(const recovery::RecoveryLayout& layout, int64_t length,
                                   const std::vector<uint32_t>& checks,
                                   const std::vector<bool>& known, SlicePlacer& placer)
    : layout_(layout), checks_(checks), known_(known), placer_(placer), slice_(layout.slice()) {
  full_end_ = std::min(length, layout.shard_bytes()) / slice_;
  if (full_end_ < layout.slices()) {
    const int64_t in_tail = std::min(length - full_end_ * slice_, layout.slice_bytes(full_end_));
    if (in_tail > 0) {
      tail_ = full_end_;
      tail_bytes_ = in_tail;
      wanted_ += known_[static_cast<size_t>(tail_)] ? 1 : 0;
    }
  }
  filter_.assign(size_t{1} << (FILTER_BITS - 6), 0);
  for (int64_t s = 0; s < full_end_; ++s) {
    if (!known_[static_cast<size_t>(s)]) continue;
    const uint32_t check = checks_[static_cast<size_t>(s)];
    sorted_.emplace_back(check, s);
    const uint32_t bit = check >> (32 - FILTER_BITS);
    filter_[bit >> 6] |= uint64_t{1} << (bit & 63);
  }
  wanted_ += static_cast<int64_t>(sorted_.size());
  std::sort(sorted_.begin(), sorted_.end());
  // A byte that leaves the window leaves its fold shifted over the window.
  for (uint32_t b = 0; b < 256; ++b) {
    leaving_[b] = crc32_shift(CRC_TABLE[b], static_cast<uint64_t>(slice_));
  }
}

bool MovedSliceSearch::feed(const uint8_t* bytes, size_t n) {
  buffer_.insert(buffer_.end(), bytes, bytes + n);
  run(false);
  compact();
  return !failed_;
}

bool MovedSliceSearch::finish() {
  run(true);
  // The tail of the body, where it was not found behind the slice before
  // it, may still end the body.
  if (tail_ >= 0 && !placer_.found(tail_) && have() - tail_bytes_ >= base_) {
    try_tail(have() - tail_bytes_);
  }
  return !failed_;
}

void MovedSliceSearch::run(bool at_end) {
  while (!failed_) {
    if (next_ >= full_end_) {
      // Only the tail is left, right behind the last whole slice.
      if (!tail_tried_ && tail_ >= 0 && in_step_ && (o_ + tail_bytes_ <= have() || at_end)) {
        tail_tried_ = true;
        if (o_ + tail_bytes_ <= have()) try_tail(o_);
      }
      return;
    }
    if (o_ + slice_ > have()) return;
    if (in_step_) {
      const uint32_t check = crc32_update(0, at(o_), static_cast<size_t>(slice_));
      if (take_if(next_, check)) continue;
      in_step_ = false;
      rolled_ = check;
    }
    if (in_filter(filter_, rolled_)) {
      const int64_t s = candidate(rolled_);
      bool wait = false;
      if (s >= 0 && confirmed(s, at_end, wait)) {
        accept(s, o_, slice_);
        continue;
      }
      if (wait) return;
    }
    if (o_ + slice_ + 1 > have()) return;
    const uint8_t out = *at(o_);
    const uint8_t in = *at(o_ + slice_);
    rolled_ = crc32_update(rolled_, in) ^ leaving_[out];
    ++o_;
  }
}

bool MovedSliceSearch::take_if(int64_t s, uint32_t check) {
  if (!known_[static_cast<size_t>(s)] || checks_[static_cast<size_t>(s)] != check) return false;
  accept(s, o_, slice_);
  return true;
}

// A slice near the one expected is taken as found; one further on when the
// slice after it follows it, or when none can.
bool MovedSliceSearch::confirmed(int64_t s, bool at_end, bool& wait) const {
  if (s - next_ <= NEAR_SLICES || s + 1 >= full_end_ || !known_[static_cast<size_t>(s + 1)]) {
    return true;
  }
  if (o_ + 2 * slice_ > have()) {
    wait = !at_end;
    return false;
  }
  return crc32_update(0, at(o_ + slice_), static_cast<size_t>(slice_)) ==
         checks_[static_cast<size_t>(s + 1)];
}

// The first slice still looked for whose check this is.
int64_t MovedSliceSearch::candidate(uint32_t check) const {
  auto it = std::lower_bound(sorted_.begin(), sorted_.end(), std::make_pair(check, next_));
  return it != sorted_.end() && it->first == check ? it->second : -1;
}

// The tail's bytes, then zeros to the end of its slice.
void MovedSliceSearch::try_tail(int64_t where) {
  if (!known_[static_cast<size_t>(tail_)]) return;
  const int64_t zeros = layout_.slice_bytes(tail_) - tail_bytes_;
  const uint32_t check = crc32_shift(crc32_update(0, at(where), static_cast<size_t>(tail_bytes_)),
                                     static_cast<uint64_t>(zeros));
  if (check == checks_[static_cast<size_t>(tail_)]) accept(tail_, where, tail_bytes_);
}

void MovedSliceSearch::accept(int64_t s, int64_t where, int64_t n) {
  if (!placer_.place(s, at(where), n)) failed_ = true;
  if (s == tail_) return;
  o_ = where + n;
  next_ = s + 1;
  in_step_ = true;
}

// Drops what lies well behind the window, keeping a slice's worth for a
// tail that ends the body.
void MovedSliceSearch::compact() {
  const int64_t keep_from = std::min(o_, have() - slice_);
  if (keep_from - base_ < std::max<int64_t>(KEPT_BEHIND, slice_)) return;
  buffer_.erase(buffer_.begin(), buffer_.begin() + (keep_from - base_));
  base_ = keep_from;
}

}  // namespace ruvo
