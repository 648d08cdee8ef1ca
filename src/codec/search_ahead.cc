#include "codec/search_ahead.h"

#include <algorithm>
#include <limits>
#include <system_error>

#include "platform/worker_thread.h"

namespace ruvo {

namespace {

// Five threads reading the page cache together come near what the memory
// of the machines measured gives; more gained nothing there.
constexpr int MAX_HELPERS = 4;
constexpr int64_t NEVER = std::numeric_limits<int64_t>::max();

}  // namespace

SearchAheadShape search_ahead_shape() {
  SearchAheadShape shape;
  shape.helpers = std::clamp(processor_count() - 1, 0, MAX_HELPERS);
  if (shape.helpers == 0) shape.reach = 0;
  return shape;
}

SearchAhead::SearchAhead(const FileReader& reader, int64_t from, Search search, int length,
                         const SearchAheadShape& shape)
    : reader_(reader),
      from_(from),
      search_(std::move(search)),
      length_(length),
      shape_(shape),
      ring_(static_cast<size_t>(shape.reach)),
      stop_(NEVER) {
  for (int i = 0; i < shape_.helpers; ++i) {
    try {
      helpers_.push_back(start_worker_thread([this] { help(); }));
    } catch (const std::system_error&) {
      break;  // the reader's thread searches on with those there are
    }
  }
}

SearchAhead::~SearchAhead() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (std::thread& helper : helpers_) helper.join();
}

// Under the lock: the next stretch, unless it is more than reach ahead of
// the reader's or after one where the search ends.
bool SearchAhead::claim(int64_t& index) {
  if (next_ >= needed_ + shape_.reach || next_ > stop_) return false;
  index = next_++;
  return true;
}

// Under the lock. A pattern found, or the end of what could be read, ends
// the stretches worth taking: the reader looks no further unless it asks.
// One behind the stretch the reader is in ends nothing, so that the one it
// waits for is always taken; nor is it kept, since its slot may hold a
// later stretch already, reach on.
void SearchAhead::store(const Stretch& stretch) {
  if (stretch.index >= needed_) {
    ring_[static_cast<size_t>(stretch.index % shape_.reach)] = stretch;
    if (stretch.ends && stretch.index < stop_) stop_ = stretch.index;
  }
  changed_.notify_all();
}

// Pieces overlap by the pattern's length less one, so that a pattern cut
// by a piece's end is found whole in the next; the last piece reads as far
// into the next stretch.
SearchAhead::Stretch SearchAhead::scan(int64_t index, uint8_t* buffer) const {
  const int64_t start = from_ + index * shape_.stretch;
  const int64_t end = start + shape_.stretch;
  Stretch stretch{index, -1, start, false};
  for (int64_t at = start; at < end; at += shape_.piece) {
    // Given up: what it read is kept, and the rest counts as not read.
    if (stopping_.load(std::memory_order_relaxed) ||
        index > stop_.load(std::memory_order_relaxed)) {
      return stretch;
    }
    const int64_t want = std::min(shape_.piece, end - at) + length_ - 1;
    const int64_t got = std::max<int64_t>(0, reader_.read_ahead(at, buffer, want));
    stretch.read_to = at + got;
    const uint8_t* hit = search_(buffer, buffer + got);
    if (hit != nullptr && at + (hit - buffer) < end) {
      stretch.first = at + (hit - buffer);
      stretch.ends = true;
      return stretch;
    }
    if (got < want) {
      stretch.ends = true;
      return stretch;
    }
  }
  return stretch;
}

void SearchAhead::help() {
  std::vector<uint8_t> buffer(static_cast<size_t>(shape_.piece + length_ - 1));
  std::unique_lock lock(mutex_);
  for (;;) {
    int64_t index = 0;
    changed_.wait(lock, [&] { return stopping_ || claim(index); });
    if (stopping_) return;
    lock.unlock();
    const Stretch stretch = scan(index, buffer.data());
    lock.lock();
    store(stretch);
  }
}

// The reader's thread takes stretches itself while the one it needs is
// not ready. Asked for one after the end of the search (a pattern found
// there did not do), it lets the search go on.
SearchAhead::Stretch SearchAhead::result(int64_t index) {
  std::unique_lock lock(mutex_);
  if (index < needed_) return Stretch{};
  needed_ = index;
  if (index > stop_) stop_ = NEVER;  // stop_ stays at or after needed_
  changed_.notify_all();
  for (;;) {
    const Stretch& kept = ring_[static_cast<size_t>(index % shape_.reach)];
    if (kept.index == index) return kept;
    int64_t other = 0;
    if (claim(other)) {
      lock.unlock();
      if (own_.empty()) own_.resize(static_cast<size_t>(shape_.piece + length_ - 1));
      const Stretch stretch = scan(other, own_.data());
      lock.lock();
      store(stretch);
      continue;
    }
    changed_.wait(lock);
  }
}

// The places where a whole pattern may begin in [p, e) are [lo, hi]; each
// stretch over them answers for its part, in order, as long as it read
// every byte that part needs. Otherwise the block is searched as it stands.
const uint8_t* SearchAhead::first(const uint8_t* p, const uint8_t* e, int64_t at) {
  const int64_t lo = at;
  const int64_t hi = at + (e - p) - length_;
  if (hi < lo || lo < from_) return search_(p, e);
  for (int64_t k = (lo - from_) / shape_.stretch; k <= (hi - from_) / shape_.stretch; ++k) {
    const Stretch stretch = result(k);
    if (stretch.index != k) return search_(p, e);
    const int64_t start = from_ + k * shape_.stretch;
    if (stretch.first >= 0) {
      if (stretch.first < lo) return search_(p, e);  // one before the block: later ones unknown
      return stretch.first <= hi ? p + (stretch.first - at) : nullptr;
    }
    const int64_t last = std::min(hi, start + shape_.stretch - 1);
    if (last + length_ > stretch.read_to) return search_(p, e);
  }
  return nullptr;
}

const uint8_t* BlockSearch::first(const uint8_t* p, const uint8_t* e, int64_t at) {
  if (!ahead_ && blocks_ == 1 && shape_.reach > 0 && input_.start_reading_ahead()) {
    ahead_.emplace(input_, at, search_, length_, shape_);
  }
  return ahead_ ? ahead_->first(p, e, at) : search_(p, e);
}

void BlockSearch::next_block() { ++blocks_; }

}  // namespace ruvo
