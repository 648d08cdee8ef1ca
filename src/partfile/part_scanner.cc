#include "partfile/part_scanner.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "codec/crc32.h"
#include "codec/kernels.h"
#include "partfile/line_fields.h"
#include "partfile/part_format.h"

namespace ruvo {

namespace {

// Bytes kept before the read area at each refill: a marker that began in
// the previous block, and the characters that reading a field puts back;
// from a held marker on, everything up to its fields' budget.
constexpr int64_t KEEP_BEHIND = 64;
static_assert(KEEP_BEHIND >= static_cast<int64_t>(PART_BEGIN_MARKER.size()) + 2);
constexpr int64_t PAGE = 4096;
constexpr int64_t MOST_KEPT = (FIELD_BUDGET + KEEP_BEHIND + PAGE - 1) / PAGE * PAGE;

}  // namespace

PartScanner::PartScanner(FileSystem& platform, int64_t block_size)
    : platform_(platform), block_size_(std::max<int64_t>(block_size, 1)) {}

void PartScanner::start(int handle) {
  handle_ = handle;
  viewing_ = true;
  begin_ = pos_ = end_ = area_ = nullptr;
  area_offset_ = 0;
  at_end_ = false;
  failed_ = false;
  in_body_ = false;
  release();
}

bool PartScanner::restart_at(int64_t offset) {
  const bool failed = failed_;
  start(handle_);
  failed_ = failed;
  if (platform_.seek(handle_, offset, SeekFrom::start) != offset) return false;
  area_offset_ = offset;
  return true;
}

bool PartScanner::find(std::string_view marker, int64_t& marker_offset) {
  const auto tail = static_cast<ptrdiff_t>(marker.size() - 1);
  for (;;) {
    const uint8_t* hit =
        pos_ == nullptr
            ? nullptr
            : kernels().find_bytes(pos_, end_, reinterpret_cast<const uint8_t*>(marker.data()),
                                   marker.size());
    if (hit != nullptr) {
      pos_ = hit;
      marker_offset = tell();
      pos_ = hit + marker.size();
      return true;
    }
    // A match can only begin among the last bytes, which the refill keeps.
    if (end_ - pos_ > tail) pos_ = end_ - tail;
    if (!refill()) {
      pos_ = end_;
      return false;
    }
  }
}

int PartScanner::find_any(std::span<const std::string_view> markers, int64_t& marker_offset) {
  size_t longest = 0;
  for (std::string_view marker : markers) longest = std::max(longest, marker.size());
  assert(longest > 0 && static_cast<int64_t>(longest) + 2 <= KEEP_BEHIND);
  const auto tail = static_cast<ptrdiff_t>(longest - 1);
  for (;;) {
    const uint8_t* first = nullptr;
    int which = -1;
    for (size_t i = 0; i < markers.size(); ++i) {
      // Only a match that begins before the one found so far can come
      // first, and it ends before that one's start plus its own length.
      const uint8_t* to =
          first == nullptr ? end_
                           : std::min(end_, first + static_cast<ptrdiff_t>(markers[i].size()) - 1);
      const uint8_t* hit =
          pos_ == nullptr
              ? nullptr
              : kernels().find_bytes(pos_, to, reinterpret_cast<const uint8_t*>(markers[i].data()),
                                     markers[i].size());
      if (hit != nullptr && (first == nullptr || hit < first)) {
        first = hit;
        which = static_cast<int>(i);
      }
    }
    if (first != nullptr) {
      pos_ = first;
      marker_offset = tell();
      pos_ = first + markers[static_cast<size_t>(which)].size();
      return which;
    }
    if (end_ - pos_ > tail) pos_ = end_ - tail;
    if (!refill()) {
      pos_ = end_;
      return -1;
    }
  }
}

// Reads the next block behind the last bytes of this one. False at the end
// of the file (a failed read ends it too, as DOS would); the kept bytes stay
// readable behind the position. A view that follows the block in memory is
// taken where it stands, the kept bytes being there in front of it already;
// any other is copied behind the kept bytes, as a read is.
bool PartScanner::refill() {
  if (at_end_) return false;
  const int64_t end_offset = area_offset_ + (end_ - area_);
  int64_t keep = KEEP_BEHIND;
  if (hold_offset_ != INT64_MAX) keep = std::max(keep, end_offset - hold_offset_ + 1);
  keep = std::min<int64_t>(std::min(keep, MOST_KEPT), end_ - begin_);
  const int64_t behind = end_ - pos_;  // the kept bytes not yet read
  // Every body byte that leaves the buffer is folded first.
  if (in_body_) fold_to(end_offset - keep);
  int64_t n = NO_VIEW;
  const uint8_t* view = nullptr;
  if (viewing_) {
    n = platform_.read_view(handle_, block_size_, view);
    viewing_ = n != NO_VIEW;
  }
  // A view that begins where the block ends follows it in memory (the
  // scanner's own storage is never the platform's), with the kept bytes in
  // front of it: views stay readable while the file is open.
  if (n > 0 && (keep == 0 || view == end_)) {
    area_ = view;
  } else {
    if (!storage_) storage_ = make_stream_buffer(MOST_KEPT + block_size_);
    uint8_t* area = storage_.get() + MOST_KEPT;
    if (keep > 0) std::memmove(area - keep, end_ - keep, static_cast<size_t>(keep));
    if (!viewing_) {
      n = platform_.read(handle_, area, block_size_);
    } else if (n > 0) {
      std::memcpy(area, view, static_cast<size_t>(n));
    }
    area_ = area;
  }
  begin_ = area_ - keep;
  pos_ = area_ - behind;
  area_offset_ = end_offset;
  end_ = area_;
  if (n <= 0) {
    at_end_ = true;
    failed_ = n < 0;
    return false;
  }
  end_ = area_ + n;
  return true;
}

void PartScanner::resume_at(int64_t offset) { pos_ = at(offset); }

bool PartScanner::read_number(int64_t& value) { return line_fields::read_number(*this, value); }

bool PartScanner::read_word(std::string& word, size_t limit) {
  return line_fields::read_word(*this, word, limit);
}

bool PartScanner::read_keyword(std::string_view keyword) {
  return line_fields::read_keyword(*this, keyword);
}

int PartScanner::line_end() {
  int c = get();
  if (c == '\n') return 1;
  if (c == '\r') {
    int d = get();
    if (d == '\n') return 2;
    unget(d);
    return 1;
  }
  unget(c);
  return 0;
}

void PartScanner::begin_body(int64_t offset) {
  in_body_ = true;
  folded_to_ = offset;
  checksum_ = 0;
  release();
}

void PartScanner::fold_to(int64_t offset) {
  offset = std::min(offset, hold_offset_);
  const int64_t first = area_offset_ - (area_ - begin_);  // the first byte still here
  if (offset <= folded_to_ || folded_to_ < first) return;
  checksum_ = crc32_update(checksum_, at(folded_to_), static_cast<size_t>(offset - folded_to_));
  folded_to_ = offset;
}

uint32_t PartScanner::end_body(int64_t end_offset) {
  release();
  fold_to(end_offset);
  in_body_ = false;
  return checksum_;
}

}  // namespace ruvo
