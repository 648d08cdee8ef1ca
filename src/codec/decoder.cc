#include "codec/decoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__) || defined(__x86_64__)
#include <immintrin.h>
#endif

#include "codec/cpu_features.h"
#include "codec/crc32.h"
#include "codec/encoded_format.h"
#include "codec/names.h"
#include "codec/progress.h"
#include "codec/text_fields.h"
#include "platform/dos_time.h"

namespace ruvo {

namespace {

constexpr char MARKER[] = "startruvo";
constexpr int MARKER_LENGTH = 9;
// The longest stretch of the input that the state of the marker search
// depends on: a partial match is the 's' and at most seven more letters.
constexpr int MARKER_WINDOW = MARKER_LENGTH - 1;

// ---- The marker search.

// The first complete marker in [p, e), or nullptr.
const uint8_t* find_candidate(const uint8_t* p, const uint8_t* e) {
#if defined(__SSE2__)
  // Sixteen places at a time: only those holding the marker's 's' with its
  // 'v' seven characters on, a pair that mail text seldom has, are compared
  // in full. The last place of a block is compared up to p + 24.
  const __m128i first = _mm_set1_epi8('s');
  const __m128i eighth = _mm_set1_epi8('v');
  while (e - p >= 16 + 8) {
    __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i on = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 7));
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
#elif defined(__GLIBC__) || defined(__APPLE__) || defined(__FreeBSD__) || defined(__NetBSD__) || \
    defined(__OpenBSD__)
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

}  // namespace

bool find_marker(FileReader& input) {
  int matched = 0;  // letters matched at the end of the previous block
  for (;;) {
    const uint8_t* begin = input.data();
    int64_t n = input.available();
    if (n == 0) return false;
    const uint8_t* end = begin + n;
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
        const uint8_t* candidate = find_candidate(p, end);
        if (candidate == nullptr) {
          matched = partial_match_at_end(p, end);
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
  }
}

namespace {

// ---- Reading the header and the trailer.

// The input after the marker, with room to put back the two characters
// that a sign without digits takes to recognise, so that a field that is
// not there consumes nothing.
class TextInput {
 public:
  explicit TextInput(FileReader& reader) : reader_(reader) {}

  int get() { return pending_ > 0 ? back_[--pending_] : reader_.get(); }
  void unget(int c) {
    if (c >= 0) back_[pending_++] = static_cast<uint8_t>(c);
  }
  bool pending() const { return pending_ > 0; }
  FileReader& reader() { return reader_; }

 private:
  FileReader& reader_;
  uint8_t back_[2] = {};
  int pending_ = 0;
};

using fields::read_number;
using fields::read_word;
using fields::skip_space;

struct Header {
  std::string name;  // the last component of the header's name
  int64_t size = 0;
  int version = 0;
};

// The fields after the marker, read as "%s%ld%d\n" reads them: a field that
// is missing ends the reading, and the fields after it keep their start
// values.
Header read_header(TextInput& in) {
  Header header;
  // Only the part after the last drive or directory separator is kept, and
  // of that no more than shows that it is longer than the host's names,
  // however long the word is.
  size_t keep_limit = host_name_max() + 1;
  bool has_name = read_word(in, [&](char c) {
    if (c == ':' || c == '\\' || c == '/') {
      header.name.clear();
    } else if (header.name.size() < keep_limit) {
      header.name += c;
    }
  });
  if (has_name && read_number(in, header.size)) {
    int64_t version = 0;
    // The version is a 16-bit field: values beyond it are held at its ends,
    // which keeps their meaning (old, or version 2 and above).
    if (read_number(in, version)) {
      header.version = static_cast<int>(std::clamp<int64_t>(version, INT16_MIN, INT16_MAX));
    }
  }
  skip_space(in);
  return header;
}

struct Trailer {
  bool regular = false;  // the word is exactly "endruvo"
  int64_t checksum = 0;
  int64_t date_time = 0;
};

// The fields after the closing group, read as "%s%ld %ld" reads them.
Trailer read_trailer(TextInput& in) {
  Trailer trailer;
  std::string word;  // enough of it to tell whether it is "endruvo"
  if (read_word(in, [&](char c) {
        if (word.size() < 8) word += c;
      })) {
    trailer.regular = word == "endruvo";
    if (read_number(in, trailer.checksum)) read_number(in, trailer.date_time);
  }
  return trailer;
}

// ---- The groups.

// What one character at a symbol position stands for, and the digits of
// every remainder character, all with the 16-bit arithmetic of the format
// applied to any code, so that altered data decode into some bytes and
// never stop the decoding.
struct SymbolTables {
  // A character of code 119 to 126 is the count character of 2 to 9 equal
  // bytes. Codes above 126 are taken as count characters as well, since
  // they lie above the last symbol code, but the format gives them no
  // count: they count 9, the largest count the format has, so that an
  // altered symbol never writes more bytes than a symbol of the format can.
  uint8_t is_count[256];
  uint8_t count[256];
  // (code - 33) * 3 modulo 256: the byte of a symbol character before its
  // digit is added.
  uint8_t byte_base[256];
  // The digit of each of the four positions: code - 33 divided by 27, 9, 3
  // and 1 in turn, the quotient truncated toward zero and the rest kept.
  int8_t digits[256][4];
};

constexpr SymbolTables make_symbol_tables() {
  SymbolTables t{};
  for (int c = 0; c < 256; ++c) {
    auto i = static_cast<size_t>(c);
    bool count = c > LAST_SYMBOL_CODE;
    t.is_count[i] = count ? 1 : 0;
    t.count[i] = static_cast<uint8_t>(!count                      ? 1
                                      : c <= COUNT_BASE + MAX_RUN ? c - COUNT_BASE
                                                                  : MAX_RUN);
    t.byte_base[i] = static_cast<uint8_t>(((c - QUOTIENT_BASE) * 3) & 0xFF);
    int r = c - REMAINDER_BASE;
    for (size_t k = 0; k < 4; ++k) {
      int digit = r / DIGIT_WEIGHT[k];
      r -= digit * DIGIT_WEIGHT[k];
      t.digits[i][k] = static_cast<int8_t>(digit);
    }
  }
  return t;
}
constexpr SymbolTables TABLES = make_symbol_tables();

// The most input one group takes: four count characters, four symbol
// characters, the remainder character and one dropped line end.
constexpr int64_t GROUP_INPUT_ROOM = 11;
// The most one group writes, with the 16-byte stores of its last symbol:
// three symbols of 9, then 16 bytes.
constexpr int64_t GROUP_OUTPUT_ROOM = 64;
constexpr int64_t MIN_OUTPUT_BLOCK = 4 * GROUP_OUTPUT_ROOM;
// fast_groups stopped because the block holds too little for a group.
constexpr int NEED_INPUT = 5;

// Writes count copies of byte at o, with two word stores whatever the count
// (1 to 9), and returns the position after the copies.
inline uint8_t* put_copies(uint8_t* o, uint8_t byte, int count) {
  uint64_t word = 0x0101010101010101ull * byte;
  std::memcpy(o, &word, 8);
  std::memcpy(o + 8, &word, 8);
  return o + count;
}

// Eight input bytes, the first in the low byte.
inline uint64_t load_word(const uint8_t* p) {
  uint64_t word = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&word, p, 8);
  } else {
    for (int i = 0; i < 8; ++i) word |= uint64_t{p[i]} << (8 * i);
  }
  return word;
}

// Whether the group in the low five bytes of a word has no count character
// and no space among its four symbol characters. Bytes above 118 have the
// high bit set once 9 is added to their low seven bits, or had it already;
// a space shows as a zero byte after the exclusive or.
inline bool plain_group(uint64_t group) {
  constexpr uint64_t LOW7 = 0x7F7F7F7F;
  constexpr uint64_t HIGH = 0x80808080;
  constexpr uint64_t ONES = 0x01010101;
  uint64_t symbols = group & 0xFFFFFFFF;
  uint64_t counted = (((symbols & LOW7) + 9 * ONES) | symbols) & HIGH;
  uint64_t spaced = symbols ^ (uint64_t{' '} * ONES);
  uint64_t spaces = (spaced - ONES) & ~spaced & HIGH;
  return (counted | spaces) == 0;
}

// Where the slots of a group lie, for each pattern of count characters
// among its first seven characters (bit j: character j is one): a slot
// starts at most six characters in, after three counted symbols.
struct GroupLayout {
  uint8_t slot[4];     // the slot's first character
  uint8_t counted[4];  // 1 where that character is a count character
  uint8_t length;      // characters in the group, the remainder the last
};

constexpr std::array<GroupLayout, 128> make_group_layouts() {
  std::array<GroupLayout, 128> layouts{};
  for (unsigned mask = 0; mask < 128; ++mask) {
    GroupLayout& l = layouts[mask];
    unsigned at = 0;
    for (size_t k = 0; k < 4; ++k) {
      l.slot[k] = static_cast<uint8_t>(at);
      l.counted[k] = static_cast<uint8_t>((mask >> at) & 1);
      at += 1 + l.counted[k];
    }
    l.length = static_cast<uint8_t>(at + 1);
  }
  return layouts;
}
constexpr std::array<GroupLayout, 128> GROUP_LAYOUTS = make_group_layouts();

// Bit j set where byte j of the low seven bytes of a word is a count
// character (above 118), as in plain_group.
inline unsigned count_mask(uint64_t word) {
  constexpr uint64_t LOW7 = 0x7F7F7F7F7F7F7F7Full;
  constexpr uint64_t ONES = 0x0101010101010101ull;
  uint64_t high = ((((word & LOW7) + 9 * ONES) | word) >> 7) & ONES;
  // Gathers the bit of each byte into the top byte, byte j's at bit j.
  return static_cast<unsigned>((high * 0x0102040810204080ull) >> 56) & 0x7F;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define RUVO_TRIPLES_KERNEL 1

// Decodes up to `triples` runs of three groups of the usual form, fifteen
// characters each with no line end among them: symbol characters 33 to
// 118 and remainder characters 33 to 113, so that the digits are those of
// the remainder in base 3. Stops at the first triple that is not of that
// form; returns the triples decoded, twelve bytes each. Reads sixteen bytes
// from the start of each triple and writes sixteen bytes from the start of
// each one's bytes.
__attribute__((target("ssse3"))) int64_t decode_triples(const uint8_t* p, int64_t triples,
                                                        uint8_t* out) {
  const __m128i above = _mm_set1_epi8(32);
  const __m128i below =
      _mm_setr_epi8(119, 119, 119, 119, 114, 119, 119, 119, 119, 114, 119, 119, 119, 119, 114, 0);
  // The symbol and remainder characters of each group position, in 16-bit
  // lanes: the first two groups, then the third.
  const __m128i symbols_a = _mm_setr_epi8(0, -1, 1, -1, 2, -1, 3, -1, 5, -1, 6, -1, 7, -1, 8, -1);
  const __m128i remainders_a =
      _mm_setr_epi8(4, -1, 4, -1, 4, -1, 4, -1, 9, -1, 9, -1, 9, -1, 9, -1);
  const __m128i symbols_b =
      _mm_setr_epi8(10, -1, 11, -1, 12, -1, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i remainders_b =
      _mm_setr_epi8(14, -1, 14, -1, 14, -1, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  // (r * 16 * m) >> 16 is r divided by 27, 9, 3 and 1 for every r from 0
  // to 80, and q divided by 3 for every q up to 80.
  const __m128i by_weight = _mm_setr_epi16(152, 456, 1366, 4096, 152, 456, 1366, 4096);
  const __m128i by_three = _mm_set1_epi16(1366);
  const __m128i remainder_base = _mm_set1_epi16(REMAINDER_BASE);
  const __m128i byte_offset = _mm_set1_epi16(3 * QUOTIENT_BASE);
  const __m128i low_byte = _mm_set1_epi16(0xFF);
  auto bytes_of = [&](__m128i symbols, __m128i remainders) {
    __m128i r = _mm_slli_epi16(_mm_sub_epi16(remainders, remainder_base), 4);
    __m128i q = _mm_mulhi_epu16(r, by_weight);
    __m128i q3 = _mm_mulhi_epu16(_mm_slli_epi16(q, 4), by_three);
    __m128i digit = _mm_sub_epi16(q, _mm_add_epi16(q3, _mm_add_epi16(q3, q3)));
    __m128i thrice = _mm_add_epi16(symbols, _mm_add_epi16(symbols, symbols));
    return _mm_and_si128(_mm_add_epi16(_mm_sub_epi16(thrice, byte_offset), digit), low_byte);
  };
  int64_t done = 0;
  for (; done < triples; ++done, p += 15, out += 12) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i ok = _mm_and_si128(_mm_cmpgt_epi8(v, above), _mm_cmplt_epi8(v, below));
    if ((_mm_movemask_epi8(ok) & 0x7FFF) != 0x7FFF) break;
    __m128i a = bytes_of(_mm_shuffle_epi8(v, symbols_a), _mm_shuffle_epi8(v, remainders_a));
    __m128i b = bytes_of(_mm_shuffle_epi8(v, symbols_b), _mm_shuffle_epi8(v, remainders_b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(a, b));
  }
  return done;
}

#define RUVO_AVX2 __attribute__((target("avx2")))

RUVO_AVX2 inline __m256i twice(__m128i x) { return _mm256_broadcastsi128_si256(x); }

// The bytes of the symbols in the 16-bit lanes of symbols, with the
// remainders beside them, as in decode_triples.
RUVO_AVX2 inline __m256i pair_bytes(__m256i symbols, __m256i remainders) {
  const __m256i by_weight = twice(_mm_setr_epi16(152, 456, 1366, 4096, 152, 456, 1366, 4096));
  const __m256i by_three = _mm256_set1_epi16(1366);
  __m256i r = _mm256_slli_epi16(_mm256_sub_epi16(remainders, _mm256_set1_epi16(REMAINDER_BASE)), 4);
  __m256i q = _mm256_mulhi_epu16(r, by_weight);
  __m256i q3 = _mm256_mulhi_epu16(_mm256_slli_epi16(q, 4), by_three);
  __m256i digit = _mm256_sub_epi16(q, _mm256_add_epi16(q3, _mm256_add_epi16(q3, q3)));
  __m256i thrice = _mm256_add_epi16(symbols, _mm256_add_epi16(symbols, symbols));
  __m256i bytes = _mm256_sub_epi16(thrice, _mm256_set1_epi16(3 * QUOTIENT_BASE));
  return _mm256_and_si256(_mm256_add_epi16(bytes, digit), _mm256_set1_epi16(0xFF));
}

// The same two triples at a time, one in each half of the 256-bit
// registers, where the processor has them; an odd last triple, or one that
// is not of the usual form, is left to decode_triples.
RUVO_AVX2 int64_t decode_triple_pairs(const uint8_t* p, int64_t triples, uint8_t* out) {
  const __m256i above = _mm256_set1_epi8(32);
  const __m256i below = twice(
      _mm_setr_epi8(119, 119, 119, 119, 114, 119, 119, 119, 119, 114, 119, 119, 119, 119, 114, 0));
  const __m256i symbols_a =
      twice(_mm_setr_epi8(0, -1, 1, -1, 2, -1, 3, -1, 5, -1, 6, -1, 7, -1, 8, -1));
  const __m256i remainders_a =
      twice(_mm_setr_epi8(4, -1, 4, -1, 4, -1, 4, -1, 9, -1, 9, -1, 9, -1, 9, -1));
  const __m256i symbols_b =
      twice(_mm_setr_epi8(10, -1, 11, -1, 12, -1, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1));
  const __m256i remainders_b =
      twice(_mm_setr_epi8(14, -1, 14, -1, 14, -1, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1));
  int64_t done = 0;
  for (; done + 2 <= triples; done += 2, p += 30, out += 24) {
    __m256i v = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 15)), 1);
    __m256i ok = _mm256_and_si256(_mm256_cmpgt_epi8(v, above), _mm256_cmpgt_epi8(below, v));
    if ((static_cast<uint32_t>(_mm256_movemask_epi8(ok)) & 0x7FFF7FFFu) != 0x7FFF7FFFu) break;
    __m256i a = pair_bytes(_mm256_shuffle_epi8(v, symbols_a), _mm256_shuffle_epi8(v, remainders_a));
    __m256i b = pair_bytes(_mm256_shuffle_epi8(v, symbols_b), _mm256_shuffle_epi8(v, remainders_b));
    __m256i bytes = _mm256_packus_epi16(a, b);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), _mm256_extracti128_si256(bytes, 1));
  }
  return done + decode_triples(p, triples - done, out);
}
#endif

// Rebuilds the bytes of the groups. The working values of the line layout
// and of the progress display stay in members and in the progress; while the input block
// holds enough for whole groups they are kept in locals and the groups are
// taken straight from the block, with the same result as reading them one
// character at a time.
class GroupDecoder {
 public:
  GroupDecoder(TextInput& in, FileWriter& out, Progress& progress)
      : progress_(progress),
        in_(in),
        out_(out),
        o_(out.cursor()),
        o_safe_(out.limit() - GROUP_OUTPUT_ROOM),
        crc_from_(o_) {}

  // Reads groups while they are full. Returns what the last read_group
  // returned: -1 at the end of the input, or the position of the space
  // that ended the data.
  int decode_groups() {
    int result;
    do {
      if (!in_.pending() && in_.reader().available() >= GROUP_INPUT_ROOM) {
        result = fast_groups();
      } else {
        result = read_group();
      }
    } while (result == 4 || result == NEED_INPUT);
    return result;
  }

  // Folds the last bytes into the checksum and hands them to the writer.
  void finish() { o_ = make_room(o_); }

  // The checksum of the bytes handed to the writer.
  uint32_t checksum() const { return checksum_; }

 private:
  int get_data_char() {
    int c = in_.get();
    if (line_column_++ > DATA_LINE_LENGTH - 2) {
      in_.get();
      in_.get();
      line_column_ = 0;
    }
    return c;
  }

  int read_group() {
    uint8_t symbols[4];
    uint8_t counts[4];
    for (size_t k = 0; k < 4; ++k) {
      int c = get_data_char();
      if (c < 0) return -1;
      counts[k] = TABLES.count[c];
      if (TABLES.is_count[c] != 0) {
        c = get_data_char();
        if (c < 0) return -1;
      }
      symbols[k] = static_cast<uint8_t>(c);
    }
    int remainder = get_data_char();
    if (remainder < 0) return -1;
    return decode_group(symbols, counts, static_cast<uint8_t>(remainder));
  }

  int decode_group(const uint8_t* symbols, const uint8_t* counts, uint8_t remainder) {
    if (o_ > o_safe_) o_ = make_room(o_);
    int64_t counter = progress_.counter();
    int64_t threshold = progress_.threshold();
    int result = put_group(symbols, counts, remainder, o_, counter, threshold);
    progress_.set_counter(counter);
    return result;
  }

  // Writes a group's bytes up to its first space, counting them for the
  // progress display after each symbol. Returns 4, or the position of the
  // space.
  inline int put_group(const uint8_t* symbols, const uint8_t* counts, uint8_t remainder,
                       uint8_t*& o, int64_t& counter, int64_t& threshold) {
    const int8_t* digits = TABLES.digits[remainder];
    for (int k = 0; k < 4; ++k) {
      if (symbols[k] == END_OF_DATA) return k;
      auto byte = static_cast<uint8_t>(TABLES.byte_base[symbols[k]] + digits[k]);
      o = put_copies(o, byte, counts[k]);
      counter += counts[k];
      if (counter > threshold) threshold = progress(counter);
    }
    return 4;
  }

  // Kept out of line, so that its loop has the registers to itself.
  [[gnu::noinline]] int fast_groups() {
    FileReader& reader = in_.reader();
    const uint8_t* const begin = reader.data();
    const uint8_t* const end = begin + reader.available();
    const uint8_t* const last = end - GROUP_INPUT_ROOM;
    const uint8_t* p = begin;
    int column = line_column_;
    int64_t counter = progress_.counter();
    int64_t threshold = progress_.threshold();
    uint8_t* o = o_;
    uint8_t* o_safe = o_safe_;
    int result = NEED_INPUT;
#ifdef RUVO_TRIPLES_KERNEL
    const uint8_t* triples_retry = p;
#endif
    while (p <= last) {
      if (o > o_safe) {
        o = make_room(o);
        o_safe = o_safe_;
      }
#ifdef RUVO_TRIPLES_KERNEL
      // Whole triples of groups at a time, taken from the data characters
      // of the lines ahead put side by side without their line ends. After
      // a triple that was not of the usual form the next try waits for the
      // characters after it (longer after tries that found none), and the
      // stretch put side by side starts short again, so that data full of
      // count characters pay little for it.
      if (triples_ && p >= triples_retry && counter + 12 <= threshold && end - p >= 64) {
        int64_t want = join_size_;
        int64_t n = 0;
        const uint8_t* q = p;
        int col = column;
        while (n < want) {
          int64_t take = std::min<int64_t>(DATA_LINE_LENGTH - col, want - n);
          if (end - q < take + 2 + 16) break;
          // Whole 16-byte copies: what they put past the line's end is
          // overwritten by the next line, or lies past n.
          for (int64_t k = 0; k < take; k += 16) std::memcpy(joined_ + n + k, q + k, 16);
          n += take;
          q += take;
          col += static_cast<int>(take);
          if (col == DATA_LINE_LENGTH) {
            q += 2;
            col = 0;
          }
        }
        int64_t room =
            std::min<int64_t>({n >= 16 ? (n - 16) / 15 + 1 : 0, (threshold - counter) / 12,
                               (o_safe + GROUP_OUTPUT_ROOM - o - 16) / 12 + 1});
        if (room > 0) {
          int64_t done =
              pairs_ ? decode_triple_pairs(joined_, room, o) : decode_triples(joined_, room, o);
          // The input that the characters taken stand for: a line end goes
          // with the line's last character.
          auto input_for = [column](int64_t taken) {
            return taken + 2 * ((column + taken) / DATA_LINE_LENGTH);
          };
          int64_t taken = 15 * done;
          if (done < room) {
            // Each try in a row that finds no triple at all waits twice as
            // long for the next, up to MAX_MISSES doublings.
            misses_ = done > 0 ? 0 : std::min(misses_ + 1, MAX_MISSES);
            triples_retry = p + std::min(input_for(taken + (int64_t{15} << misses_)), end - p);
            join_size_ = JOIN_MIN;
          } else {
            misses_ = 0;
            join_size_ = std::min(join_size_ * 2, JOIN_MAX);
          }
          p += input_for(taken);
          o += 12 * done;
          counter += 12 * done;
          column = static_cast<int>((column + taken) % DATA_LINE_LENGTH);
          if (done > 0) continue;
        }
      }
#endif
      // Most groups are four symbol characters and a remainder character,
      // five characters in all. Such a group is taken whole from eight
      // bytes, the two characters of a line end that falls inside it left
      // out, and decoded without a branch on its contents.
      int left = DATA_LINE_LENGTH - column;  // characters up to the line end, 1 to 76
      uint64_t here = load_word(p);
      uint64_t after_line_end = load_word(p + 2);
      uint64_t keep = left >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * left)) - 1;
      uint64_t group = (here & keep) | (after_line_end & ~keep);
      if (plain_group(group) && counter + 4 <= threshold) {
        const int8_t* digits = TABLES.digits[(group >> 32) & 0xFF];
        for (int k = 0; k < 4; ++k) {
          o[k] = static_cast<uint8_t>(TABLES.byte_base[(group >> (8 * k)) & 0xFF] + digits[k]);
        }
        o += 4;
        counter += 4;
        bool line_ends = left <= 5;
        p += line_ends ? 7 : 5;
        column = line_ends ? 5 - left : column + 5;
        continue;
      }
      uint8_t symbols[4];
      uint8_t counts[4];
      uint8_t remainder;
      if (column < DATA_LINE_LENGTH - 9) {
        // The whole group stands on this line, whatever its length. Which
        // of its first seven characters are count characters gives the
        // place of every slot at once, instead of one slot after another.
        const GroupLayout& layout = GROUP_LAYOUTS[count_mask(here)];
        for (size_t k = 0; k < 4; ++k) {
          counts[k] = TABLES.count[p[layout.slot[k]]];
          symbols[k] = p[layout.slot[k] + layout.counted[k]];
        }
        remainder = p[layout.length - 1];
        p += layout.length;
        column += layout.length;
      } else {
        auto next = [&] {
          uint8_t c = *p++;
          if (column++ > DATA_LINE_LENGTH - 2) {
            p += 2;
            column = 0;
          }
          return c;
        };
        for (size_t k = 0; k < 4; ++k) {
          uint8_t c = next();
          counts[k] = TABLES.count[c];
          if (TABLES.is_count[c] != 0) c = next();
          symbols[k] = c;
        }
        remainder = next();
      }
      int r = put_group(symbols, counts, remainder, o, counter, threshold);
      if (r != 4) {
        result = r;
        break;
      }
    }
    reader.consume(p - begin);
    line_column_ = column;
    progress_.set_counter(counter);
    o_ = o;
    return result;
  }

  // Redraws the percentage; the new threshold.
  [[gnu::noinline]] int64_t progress(int64_t counter) { return progress_.redraw(counter); }

  void fold_checksum(const uint8_t* o) {
    checksum_ = crc32_update(checksum_, crc_from_, static_cast<size_t>(o - crc_from_));
  }

  // Hands the written bytes to the writer, making room for a group.
  [[gnu::noinline]] uint8_t* make_room(uint8_t* o) {
    fold_checksum(o);
    out_.advance_to(o);
    out_.flush();
    o = out_.cursor();
    crc_from_ = o;
    o_safe_ = out_.limit() - GROUP_OUTPUT_ROOM;
    return o;
  }

  Progress& progress_;
  TextInput& in_;
  FileWriter& out_;
#ifdef RUVO_TRIPLES_KERNEL
  bool triples_ = cpu_has_ssse3();
  bool pairs_ = cpu_has_avx2();
  // The data characters put side by side for the triples, and how many to
  // put there at the next try.
  static constexpr int64_t JOIN_MIN = 64;
  static constexpr int64_t JOIN_MAX = 1024;
  int64_t join_size_ = JOIN_MIN;
  // Tries in a row that found no triple, and the most that are counted.
  static constexpr int MAX_MISSES = 6;
  int misses_ = 0;
  uint8_t joined_[JOIN_MAX + 16];
#endif
  uint8_t* o_;           // where the next byte goes in the writer's buffer
  uint8_t* o_safe_;      // the last position with room for a whole group
  uint8_t* crc_from_;    // the first byte not yet folded into the checksum
  int line_column_ = 0;  // data characters already read on the current line
  uint32_t checksum_ = 0;
};

Outcome not_encoded_outcome() {
  return make_outcome(Status::failed, message_of("File is not a ruvo file"));
}

Outcome truncated_outcome() {
  // Printed as a line of its own, so that an empty line follows.
  return make_outcome(Status::failed, Message{"Warning!!! Input file is truncate.", "  ", 40,
                                              "Warning!!! Input file is truncate.\n\n"});
}

// The files of a decode once the output is created.
struct Files {
  Platform& platform;
  Screen& screen;
  int input;
  int output;
};

// The end of the data: the trailer's fields against what was written.
Outcome end_of_data(const Trailer& trailer, uint32_t checksum) {
  std::string line1 = trailer.regular ? "Regular End of File," : "File NOT terminated regularly!";
  bool checksum_ok = static_cast<uint32_t>(trailer.checksum) == checksum;
  std::string line2 =
      checksum_ok ? "Checksum OK!" : "Warning! Bad checksum. File MAY BE corrupted!";
  return make_outcome(trailer.regular && checksum_ok ? Status::succeeded : Status::unverified,
                      Message{line1, line2, 50, line1 + "\n" + line2 + "\n"});
}

// Decodes the groups into the created output, then reads the trailer.
// Closes both files and the progress window.
Outcome decode_data(const Files& files, TextInput& in, const Header& header,
                    const DecodeOptions& options, DecodeDetails& details) {
  Platform& platform = files.platform;
  Progress progress(files.screen, header.size);
  // Without a positive size there is no percentage to draw, and the
  // progress draws none; the threshold is put out of reach rather than
  // passed at every symbol, where a negative step would also run it below
  // any bound.
  if (header.size <= 0) progress.never_redraw();
  Window window = progress.open_window();
  progress.show_label("Decoded     ");

  FileWriter writer(platform, files.output, std::max(options.block_size, MIN_OUTPUT_BLOCK));
  GroupDecoder decoder(in, writer, progress);
  int last = decoder.decode_groups();
  decoder.finish();
  details.checksum = decoder.checksum();
  details.bytes_counted = progress.counter();

  // Every write counts, the last block and the close included, and a
  // failure to write comes before a truncation.
  const std::string& name = header.name;
  if (writer.failed()) {
    files.screen.close_window(window);
    platform.close(files.output);
    platform.close(files.input);
    return disk_error_outcome(name);
  }
  if (last < 0) {
    files.screen.close_window(window);
    bool closed = platform.close(files.output);
    platform.close(files.input);
    return closed ? truncated_outcome() : disk_error_outcome(name);
  }

  progress.show_done();
  Trailer trailer = read_trailer(in);
  Outcome outcome = end_of_data(trailer, decoder.checksum());
  files.screen.close_window(window);
  platform.close(files.input);
  // A date and time that cannot be set leave the file as it is, unreported.
  if (header.version >= 2) {
    platform.set_date_time(
        files.output,
        dos_from_value(static_cast<int32_t>(static_cast<uint32_t>(trailer.date_time))));
  }
  if (!platform.close(files.output)) return disk_error_outcome(name);
  return outcome;
}

}  // namespace

Outcome decode_file(Platform& platform, Screen& screen, int input, const DecodeOptions& options) {
  DecodeDetails details;
  return decode_file(platform, screen, input, options, details);
}

Outcome decode_file(Platform& platform, Screen& screen, int input, const DecodeOptions& options,
                    DecodeDetails& details) {
  FileReader reader(platform, input, options.block_size);
  if (!find_marker(reader)) {
    platform.close(input);
    return not_encoded_outcome();
  }
  TextInput in(reader);
  Header header = read_header(in);
  details.format_version = header.version;
  details.header_size = header.size;
  if (header.version < 1) {
    screen.message_box("WARNING!!! File is encoded with an old version of ruvo",
                       "  It's not possible to make the checksum control !", 60, 1);
  }
  // The name comes from outside: it may only name a plain file in the
  // current directory, and never the input itself.
  const std::string& name = header.name;
  if (!usable_output_name(name) || platform.same_file(input, name)) {
    platform.close(input);
    return cant_open_outcome(visible_name(name));
  }
  int output = platform.create_output(name);
  if (output < 0) {
    platform.close(input);
    return cant_open_outcome(name);
  }
  Files files{platform, screen, input, output};
  return decode_data(files, in, header, options, details);
}

}  // namespace ruvo
