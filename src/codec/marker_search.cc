#include "codec/marker_search.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>

#ifdef RUVO_X86_KERNELS
#include <immintrin.h>
#endif

#include "codec/encoded_format.h"
#include "codec/kernels.h"

namespace ruvo {

namespace {

constexpr const char* MARKER = START_MARKER.data();
constexpr int MARKER_LENGTH = static_cast<int>(START_MARKER.size());
// The longest stretch of the input that the state of the marker search
// depends on: a partial match is the 's' and at most seven more letters.
constexpr int MARKER_WINDOW = MARKER_LENGTH - 1;

}  // namespace

const uint8_t* find_marker_candidate_portable(const uint8_t* p, const uint8_t* e) {
#if defined(__GLIBC__) || defined(__APPLE__) || defined(__FreeBSD__) || defined(__NetBSD__) || \
    defined(__OpenBSD__)
  if (e - p < MARKER_LENGTH) return nullptr;
  return static_cast<const uint8_t*>(memmem(p, static_cast<size_t>(e - p), MARKER, MARKER_LENGTH));
#else
  while (e - p >= MARKER_LENGTH) {
    const void* s = std::memchr(p, 's', static_cast<size_t>(e - p - (MARKER_LENGTH - 1)));
    if (s == nullptr) return nullptr;
    p = static_cast<const uint8_t*>(s);
    if (std::memcmp(p, MARKER, MARKER_LENGTH) == 0) return p;
    ++p;
  }
  return nullptr;
#endif
}

#ifdef RUVO_X86_KERNELS
namespace {

// Sixteen places at a time: only those holding the marker's 's' with its
// 'v' seven characters on, a pair that mail text seldom has, are compared
// in full. The last place of a block is compared up to p + 24.
const uint8_t* search_by_16(const uint8_t* p, const uint8_t* e) {
  const __m128i first = _mm_set1_epi8(MARKER[0]);
  const __m128i eighth = _mm_set1_epi8(MARKER[MARKER_LENGTH - 2]);
  while (e - p >= 16 + 8) {
    __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i on = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + MARKER_LENGTH - 2));
    auto places = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(here, first), _mm_cmpeq_epi8(on, eighth))));
    while (places != 0) {
      const uint8_t* at = p + std::countr_zero(places);
      if (std::memcmp(at, MARKER, MARKER_LENGTH) == 0) return at;
      places &= places - 1;
    }
    p += 16;
  }
  for (; e - p >= MARKER_LENGTH; ++p) {
    if (std::memcmp(p, MARKER, MARKER_LENGTH) == 0) return p;
  }
  return nullptr;
}

// Where the marker's 's' stands with its 'v' seven characters on, among the
// 32 places from q; reads up to q + 39.
__attribute__((target("avx2"), always_inline)) inline __m256i marker_pairs(const uint8_t* q,
                                                                           __m256i first,
                                                                           __m256i eighth) {
  __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
  __m256i on = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + MARKER_LENGTH - 2));
  return _mm256_and_si256(_mm256_cmpeq_epi8(here, first), _mm256_cmpeq_epi8(on, eighth));
}

}  // namespace

const uint8_t* find_marker_candidate_sse2(const uint8_t* p, const uint8_t* e) {
  return search_by_16(p, e);
}

// The same filter over 64 places at a time, as two halves whose masks are
// looked at only when one of them holds a pair. The search through mail
// reads the page cache at about the rate one processor can fetch memory;
// with a third of the instructions for each byte the wider loop keeps
// closer to that rate (14 against 12 GB/s on the benchmark's mailbox).
// The last place of a block is compared up to p + 72.
__attribute__((target("avx2"))) const uint8_t* find_marker_candidate_avx2(const uint8_t* p,
                                                                          const uint8_t* e) {
  const __m256i first = _mm256_set1_epi8(MARKER[0]);
  const __m256i eighth = _mm256_set1_epi8(MARKER[MARKER_LENGTH - 2]);
  while (e - p >= 64 + MARKER_LENGTH - 1) {
    __m256i low = marker_pairs(p, first, eighth);
    __m256i high = marker_pairs(p + 32, first, eighth);
    __m256i any = _mm256_or_si256(low, high);
    if (!_mm256_testz_si256(any, any)) {
      uint64_t places = static_cast<uint32_t>(_mm256_movemask_epi8(low)) |
                        uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(high))} << 32;
      while (places != 0) {
        const uint8_t* at = p + std::countr_zero(places);
        if (std::memcmp(at, MARKER, MARKER_LENGTH) == 0) return at;
        places &= places - 1;
      }
    }
    p += 64;
  }
  return search_by_16(p, e);
}
#endif

namespace {

const uint8_t* search_bytes(const uint8_t* p, const uint8_t* e, const uint8_t* needle,
                            size_t length) {
  if (e - p < static_cast<ptrdiff_t>(length)) return nullptr;
#if defined(__GLIBC__) || defined(__APPLE__) || defined(__FreeBSD__) || defined(__NetBSD__) || \
    defined(__OpenBSD__)
  return static_cast<const uint8_t*>(memmem(p, static_cast<size_t>(e - p), needle, length));
#else
  const uint8_t* hit =
      std::search(p, e, std::boyer_moore_horspool_searcher(needle, needle + length));
  return hit == e ? nullptr : hit;
#endif
}

}  // namespace

const uint8_t* find_bytes_portable(const uint8_t* p, const uint8_t* e, const uint8_t* needle,
                                   size_t length) {
  return search_bytes(p, e, needle, length);
}

#ifdef RUVO_X86_KERNELS
// The places whose first byte is the needle's first and whose byte
// length - 1 on is its last are compared in full. The part markers begin
// and end with a '_', which encoded text holds about once in 86
// characters: a place passes both tests about once in 7400. The last place
// of a block is compared up to p + 15 + length (p + 31 + length for AVX2).
const uint8_t* find_bytes_sse2(const uint8_t* p, const uint8_t* e, const uint8_t* needle,
                               size_t length) {
  const __m128i first = _mm_set1_epi8(static_cast<char>(needle[0]));
  const __m128i last = _mm_set1_epi8(static_cast<char>(needle[length - 1]));
  while (e - p >= static_cast<ptrdiff_t>(length + 15)) {
    __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i on = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + length - 1));
    auto places = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(here, first), _mm_cmpeq_epi8(on, last))));
    while (places != 0) {
      const uint8_t* at = p + std::countr_zero(places);
      if (std::memcmp(at, needle, length) == 0) return at;
      places &= places - 1;
    }
    p += 16;
  }
  return search_bytes(p, e, needle, length);
}

__attribute__((target("avx2"))) const uint8_t* find_bytes_avx2(const uint8_t* p, const uint8_t* e,
                                                               const uint8_t* needle,
                                                               size_t length) {
  const __m256i first = _mm256_set1_epi8(static_cast<char>(needle[0]));
  const __m256i last = _mm256_set1_epi8(static_cast<char>(needle[length - 1]));
  while (e - p >= static_cast<ptrdiff_t>(length + 31)) {
    __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    __m256i on = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + length - 1));
    auto places = static_cast<uint32_t>(_mm256_movemask_epi8(
        _mm256_and_si256(_mm256_cmpeq_epi8(here, first), _mm256_cmpeq_epi8(on, last))));
    while (places != 0) {
      const uint8_t* at = p + std::countr_zero(places);
      if (std::memcmp(at, needle, length) == 0) return at;
      places &= places - 1;
    }
    p += 32;
  }
  return search_bytes(p, e, needle, length);
}
#endif

namespace {

// The search reads one character at a time and is either looking for an
// 's' or inside a partial match. Its state just before a position x follows
// from the characters before x alone: the marker holds no second 's', so a
// partial match in progress at x began at the last 's' before x, at most
// eight characters back, and every character since continues the marker.
// Whether that 's' began a match, rather than being dropped as the
// character that broke an earlier one, is the same question asked one 's'
// further back. This answers it for x, given that the search was looking
// for an 's' at lo.
bool looking_before(const uint8_t* lo, const uint8_t* x) {
  bool looking = true;
  for (;;) {
    const uint8_t* from = x - lo > MARKER_WINDOW ? x - MARKER_WINDOW : lo;
    const uint8_t* s = x;
    while (s > from && *(s - 1) != 's') --s;
    if (s == from) return looking;
    --s;
    if (std::memcmp(s + 1, MARKER + 1, static_cast<size_t>(x - s - 1)) != 0) return looking;
    looking = !looking;
    x = s;
  }
}

// Letters of the marker matched at the end of [lo, e), given that the search
// was looking at lo and that the range holds no complete marker.
int partial_match_at_end(const uint8_t* lo, const uint8_t* e) {
  const uint8_t* from = e - lo > MARKER_WINDOW ? e - MARKER_WINDOW : lo;
  const uint8_t* s = e;
  while (s > from && *(s - 1) != 's') --s;
  if (s == from) return 0;
  --s;
  if (std::memcmp(s + 1, MARKER + 1, static_cast<size_t>(e - s - 1)) != 0) return 0;
  return looking_before(lo, s) ? static_cast<int>(e - s) : 0;
}

// The letters matched at the end of [p, e), the bytes of the reader's
// block from p on that stand at its position at, given that the search was
// looking at p. A block the helpers passed over is read there through a
// copy of its last bytes: where the page cache holds large pieces, a look
// at the mapping maps 2 MiB of it at once. Past eight bytes without an 's'
// the search is looking for one whatever came before, and the copy is
// searched from there; without such a place in it, the block is.
int matched_at_end(const FileReader& input, bool ahead, const uint8_t* p, const uint8_t* e,
                   int64_t at) {
  constexpr int64_t TAIL = 128;
  uint8_t tail[TAIL];
  if (!ahead || e - p < TAIL || input.read_ahead(at + (e - p) - TAIL, tail, TAIL) != TAIL) {
    return partial_match_at_end(p, e);
  }
  for (int64_t run = 0, i = 0; i < TAIL; ++i) {
    run = tail[i] == 's' ? 0 : run + 1;
    if (run == MARKER_WINDOW) return partial_match_at_end(tail + i + 1, tail + TAIL);
  }
  return partial_match_at_end(p, e);
}

}  // namespace

bool find_marker(FileReader& input) { return find_marker(input, search_ahead_shape()); }

bool find_marker(FileReader& input, const SearchAheadShape& shape) {
  // The first block by the kernel, and past it (behind mail, say) from
  // helpers that search ahead when there are any.
  BlockSearch candidates(input, kernels().find_marker_candidate, MARKER_LENGTH, shape);
  int matched = 0;  // letters matched at the end of the previous block
  for (;;) {
    const uint8_t* begin = input.data();
    int64_t n = input.available();
    if (n == 0) return false;
    const uint8_t* end = begin + n;
    const int64_t at = input.position();
    const uint8_t* p = begin;
    if (matched > 0) {
      while (p < end && matched < MARKER_LENGTH && *p == MARKER[matched]) {
        ++p;
        ++matched;
      }
      if (matched == MARKER_LENGTH) {
        input.consume(p - begin);
        return true;
      }
      if (p < end) {
        ++p;  // the character that broke the match is dropped
        matched = 0;
      }
    }
    if (matched == 0) {
      for (;;) {
        const uint8_t* candidate = candidates.first(p, end, at + (p - begin));
        if (candidate == nullptr) {
          matched = matched_at_end(input, candidates.ahead(), p, end, at + (p - begin));
          break;
        }
        if (looking_before(p, candidate)) {
          input.consume(candidate + MARKER_LENGTH - begin);
          return true;
        }
        // Its 's' broke a partial match and was dropped.
        p = candidate + 1;
      }
    }
    input.consume(n);
    candidates.next_block();
  }
}

}  // namespace ruvo
