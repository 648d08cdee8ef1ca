#include "mail/file_bytes.h"

#include <algorithm>
#include <cstring>

namespace ruvo {

int64_t FileBytes::copy(int64_t offset, uint8_t* to, int64_t n) {
  if (failed_) return -1;
  n = std::min(n, length_ - offset);
  if (n <= 0) return 0;
  if (viewing_ && (offset < view_start_ || offset >= view_start_ + view_length_)) {
    const uint8_t* view = nullptr;
    int64_t got = files_.seek(handle_, offset, SeekFrom::start) == offset
                      ? files_.read_view(handle_, VIEW_BLOCK, view)
                      : -1;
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
    const int64_t take = std::min(n, view_start_ + view_length_ - offset);
    std::memcpy(to, view_ + (offset - view_start_), static_cast<size_t>(take));
    return take;
  }
  const int64_t got = any_thread_ ? files_.read_at(handle_, offset, to, n)
                      : files_.seek(handle_, offset, SeekFrom::start) == offset
                          ? files_.read(handle_, to, n)
                          : -1;
  if (got <= 0) failed_ = true;
  return got > 0 ? got : -1;
}

RuvoMimeBytes FileBytes::for_module() {
  return RuvoMimeBytes{this, length_, [](void* context, int64_t offset, uint8_t* to, int64_t n) {
                         return static_cast<FileBytes*>(context)->copy(offset, to, n);
                       }};
}

}  // namespace ruvo
