/*
 * Serves an open file's bytes at any offset: by a direct read, out of the block last shown, or by
 * seek and read once the platform has declined views. A call may return fewer bytes than asked, so
 * callers loop. The first failed read makes every later copy answer -1.
 */
#include "mail/file_bytes.h"

#include <algorithm>
#include <cstring>

namespace ruvo {

int64_t FileBytes::copy(int64_t offset, uint8_t* to, int64_t n) {
  if (failed_) return -1;
  n = std::min(n, length_ - offset);
  if (n <= 0) return 0;
  const bool shown = offset >= view_start_ && offset < view_start_ + view_length_;
  if (any_thread_ && !shown && n >= DIRECT_READ) {
    // A long read needs no block between.
    const int64_t got = files_.read_at(handle_, offset, to, n);
    // The count was cut to the file's length, so even 0 bytes here is a failure, not the end.
    if (got <= 0) failed_ = true;
    return got > 0 ? got : -1;
  }
  if (viewing_ && !shown) {
    const uint8_t* view = nullptr;
    int64_t got = -1;
    if (any_thread_) {
      // A block at a time, into memory of its own, shown as a view is.
      block_.resize(static_cast<size_t>(VIEW_BLOCK));
      got = files_.read_at(handle_, offset, block_.data(), std::min(VIEW_BLOCK, length_ - offset));
      // Keeps the branch below from switching to seek and read, which any_thread must not use.
      if (got == NO_VIEW) got = -1;
      view = block_.data();
    } else if (files_.seek(handle_, offset, SeekFrom::start) == offset) {
      got = files_.read_view(handle_, VIEW_BLOCK, view);
    }
    if (got == NO_VIEW) {
      viewing_ = false;
    } else if (got <= 0) {
      failed_ = true;
      return -1;
    } else {
      view_ = view;
      view_start_ = offset;
      view_length_ = got;
    }
  }
  if (viewing_) {
    // With a view of 1048576 bytes from 0, a request for 1000 at 1048000 gets 576.
    const int64_t take = std::min(n, view_start_ + view_length_ - offset);
    std::memcpy(to, view_ + (offset - view_start_), static_cast<size_t>(take));
    return take;
  }
  const int64_t got =
      files_.seek(handle_, offset, SeekFrom::start) == offset ? files_.read(handle_, to, n) : -1;
  if (got <= 0) failed_ = true;
  return got > 0 ? got : -1;
}

RuvoMimeBytes FileBytes::for_module() {
  // The result points at this object, which must outlive its use.
  return RuvoMimeBytes{this, length_, [](void* context, int64_t offset, uint8_t* to, int64_t n) {
                         return static_cast<FileBytes*>(context)->copy(offset, to, n);
                       }};
}

}  // namespace ruvo
