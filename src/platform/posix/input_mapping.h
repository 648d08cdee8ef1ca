// Inputs read in place: a regular file mapped into memory and shown to the
// reader a view at a time, with no copy. Every view stays readable while
// the input is open; the pages behind the last few views are given back as
// the reader goes on (they are read in again from the page cache should it
// look at them again), so that the program's resident memory stays that of
// a few views whatever the size of the file.
//
// A mapped file that shrinks while it is read, or whose disk fails, raises
// SIGBUS where read() would have returned less or failed, on the thread that
// read. A handler of that signal replaces the pages of the input from the
// one that faulted on with zeros, counts the fault for the thread (see
// platform/mapped_read.h), and the next view of the input reports a failed
// read, so that the operation ends as it ends after a read error instead of
// the program dying.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ruvo::posix {

class InputMapping {
 public:
  explicit InputMapping(int fd) : fd_(fd) {}
  ~InputMapping();
  InputMapping(const InputMapping&) = delete;
  InputMapping& operator=(const InputMapping&) = delete;

  // A view of up to n bytes of the file from offset on, given its size now:
  // the file is mapped again when it has grown past the mapping, the old
  // mapping being kept. Returns the count of bytes (0 at or past the end),
  // -1 when a page of the mapping faulted, or NO_VIEW when the file could
  // not be mapped.
  int64_t view(int64_t offset, int64_t n, int64_t file_size, const uint8_t*& data);

  // The pages before the last KEPT_VIEWS views are given back: the most a
  // reader works on at once are the parallel encoder's three blocks in
  // flight, the newest included.
  static constexpr int KEPT_VIEWS = 3;
  // How far behind the pages given back are given back again.
  static constexpr int64_t REDROP_BYTES = 4 << 20;

 private:
  struct Region {
    uint8_t* base = nullptr;
    size_t length = 0;  // whole pages
    int64_t file_bytes = 0;
    int slot = -1;  // in the table of the fault handler
  };
  static bool map(int fd, int64_t size, Region& region);
  static void unmap(Region& region);
  bool faulted() const;
  void drop_behind(int64_t offset);

  const int fd_;
  Region current_;
  std::vector<Region> retired_;      // mappings before the file grew, until the end
  int64_t starts_[KEPT_VIEWS] = {};  // where the last views began, by view count
  int64_t views_ = 0;
  int64_t dropped_to_ = 0;  // the pages before this offset were given back
};

}  // namespace ruvo::posix
