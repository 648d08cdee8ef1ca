// A search through a long input run ahead of its reader on helper threads.
//
// Text in front of what a search looks for (the mail before an encoded
// text) is read at the rate of one processor fetching memory, and the
// pages of a mapped input cost the kernel more than the search itself.
// Helpers here each take stretches of the input further on, read them with
// the platform's read_at into a buffer of their own that stays in the
// processor's cache (no page of the mapping is touched), and keep where
// the pattern first stands in each; the reader's own search then asks for
// its blocks' answers instead of looking at their bytes. Anything they
// could not read whole (the end of the input, a file cut short, a failed
// read) or did not keep is searched by the reader as before, in its own
// bytes, where a fault or a short read counts as it always has.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/file_stream.h"

namespace ruvo {

struct SearchAheadShape {
  int helpers = 0;            // threads beside the reader's, which also searches while it waits
  int64_t stretch = 1 << 20;  // bytes a thread takes at a time
  int64_t piece = 64 << 10;   // bytes read and searched at once
  int reach = 32;             // stretches searched ahead of the one the reader is in; 0 for none
};

// The shape for the processors this process may run on: on one processor
// reach 0, no search ahead, and the reader searches alone as before.
SearchAheadShape search_ahead_shape();

class SearchAhead {
 public:
  // The first place in [p, e) where the whole pattern stands, or nullptr.
  using Search = std::function<const uint8_t*(const uint8_t* p, const uint8_t* e)>;

  // Searches the reader's input from its position from on, for a pattern
  // of length bytes; the reader has answered start_reading_ahead(), and
  // the shape's reach is at least 1.
  SearchAhead(const FileReader& reader, int64_t from, Search search, int length,
              const SearchAheadShape& shape);
  ~SearchAhead();
  SearchAhead(const SearchAhead&) = delete;
  SearchAhead& operator=(const SearchAhead&) = delete;

  // What search(p, e) answers for the bytes [p, e) of the reader's block,
  // which stand at its position at on. The blocks asked about go forward
  // through the input.
  const uint8_t* first(const uint8_t* p, const uint8_t* e, int64_t at);

 private:
  // What one stretch [start, start + stretch) held: where the first
  // pattern that begins in it begins (reading on into the next stretch),
  // or -1, how far its bytes were read, and whether the search ends there
  // (a pattern found, or the bytes that could be read ended) rather than
  // being given up.
  struct Stretch {
    int64_t index = -1;
    int64_t first = -1;
    int64_t read_to = 0;
    bool ends = false;
  };
  Stretch result(int64_t index);
  bool claim(int64_t& index);
  Stretch scan(int64_t index, uint8_t* buffer) const;
  void store(const Stretch& stretch);
  void help();

  const FileReader& reader_;
  const int64_t from_;
  const Search search_;
  const int64_t length_;
  const SearchAheadShape shape_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Stretch> ring_;  // stretch k in slot k % reach
  int64_t next_ = 0;           // the next stretch to take
  int64_t needed_ = 0;         // the stretch the reader asked for last
  // No stretch after this one is taken, and one taken stops at its next
  // piece; read without the lock there.
  std::atomic<int64_t> stop_;
  std::atomic<bool> stopping_ = false;
  std::vector<uint8_t> own_;  // the reader's thread's buffer, made when it searches

  std::vector<std::thread> helpers_;
};

// A reader's blocks searched in turn: the first by the search itself, and
// from the second on, should the input go on, by a search ahead of the
// shape given (none when its reach is 0).
class BlockSearch {
 public:
  BlockSearch(FileReader& input, SearchAhead::Search search, int length,
              const SearchAheadShape& shape)
      : input_(input), search_(std::move(search)), length_(length), shape_(shape) {}

  // What search(p, e) answers for the bytes [p, e) of the current block,
  // which stand at the reader's position at on.
  const uint8_t* first(const uint8_t* p, const uint8_t* e, int64_t at);
  // The current block was consumed; the next one begins.
  void next_block();
  // Whether helpers search ahead: the reader can then read_ahead().
  bool ahead() const { return ahead_.has_value(); }

 private:
  FileReader& input_;
  SearchAhead::Search search_;
  const int length_;
  const SearchAheadShape shape_;
  std::optional<SearchAhead> ahead_;
  int blocks_ = 0;
};

}  // namespace ruvo
