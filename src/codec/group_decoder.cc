#include "codec/group_decoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "codec/crc32.h"
#include "codec/encoded_format.h"
#include "codec/kernels.h"

#ifdef RUVO_X86_KERNELS
#include <emmintrin.h>
#endif

namespace ruvo {

namespace {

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

// fast_groups stopped where the careful reading must go on.
constexpr int CAREFUL = 5;
// What get_data_char meets instead of a character, besides the end of the
// input (-1): a line that begins with a header, or with a trailer where
// the character just read may be a remainder.
constexpr int HEADER_MET = -2;
constexpr int TRAILER_MET = -3;

constexpr uint8_t CR = '\r';
constexpr uint8_t LF = '\n';
inline bool is_blank(int c) { return c == ' ' || c == '\t'; }
// The codes a remainder character may have.
constexpr int FIRST_REMAINDER = REMAINDER_BASE;
constexpr int LAST_REMAINDER = REMAINDER_BASE + 80;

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

// The byte of the symbol character at position k of a group whose
// remainder character has these digits.
inline uint8_t symbol_byte(uint8_t symbol, const int8_t* digits, int k) {
  return static_cast<uint8_t>(TABLES.byte_base[symbol] + digits[k]);
}

// The four bytes of a group that plain_group passed, from its word.
inline void put_plain_group(uint64_t group, uint8_t* o) {
  const int8_t* digits = TABLES.digits[(group >> 32) & 0xFF];
  for (int k = 0; k < GROUP_SYMBOLS; ++k)
    o[k] = symbol_byte(static_cast<uint8_t>(group >> (8 * k)), digits, k);
}

// The symbol characters of the group at q and their counts; its length in
// characters, the remainder the last. Reads eight bytes at q.
inline int gather_group(const uint8_t* q, uint8_t* symbols, uint8_t* counts) {
  const GroupLayout& layout = GROUP_LAYOUTS[count_mask(load_word(q))];
  for (size_t k = 0; k < GROUP_SYMBOLS; ++k) {
    counts[k] = TABLES.count[q[layout.slot[k]]];
    symbols[k] = q[layout.slot[k] + layout.counted[k]];
  }
  return layout.length;
}

// The shortest group: four symbol characters and the remainder.
constexpr int64_t PLAIN_GROUP_CHARACTERS = 5;

}  // namespace

// The values fast_groups works with, held in locals while it runs.
struct GroupDecoder::Cursor {
  const uint8_t* q;   // the next character in the window
  int64_t counter;    // bytes written, for the progress display
  int64_t threshold;  // the progress is redrawn once the counter passes it
  uint8_t* o;         // where the next byte goes
  uint8_t* o_safe;    // the last position with room for a whole group
};

// The data characters of a window side by side, with room for the vector
// copies, and the stretches they came from.
struct GroupDecoder::Window {
  uint8_t joined[WINDOW_INPUT + 16];
  Stretch stretches[WINDOW_INPUT + 1];
  int count = 0;

  // The input offset of the character after the first `used` ones.
  int64_t input_after(int64_t used) const {
    // The last stretch that begins before it.
    const Stretch* s = std::upper_bound(
        stretches, stretches + count, used,
        [](int64_t value, const Stretch& stretch) { return value <= stretch.joined; });
    --s;
    return s->input + (used - s->joined);
  }
};

GroupDecoder::GroupDecoder(TextInput& in, FileWriter& out, Progress& progress,
                           const Kernels& kernels)
    : progress_(progress),
      in_(in),
      out_(out),
      triples_(kernels.decode_triples),
      join_(kernels.join_lines),
      crc32_(kernels.crc32),
      window_(std::make_unique<Window>()),
      o_(out.cursor()),
      o_safe_(out.limit() - GROUP_OUTPUT_ROOM),
      crc_from_(o_) {}

GroupDecoder::~GroupDecoder() = default;

int GroupDecoder::decode_groups() {
  for (;;) {
    int result = in_.pending() ? CAREFUL : fast_groups();
    if (result == CAREFUL) result = read_group();
    if (result != GROUP_SYMBOLS) return result;
  }
}

// The next data character: line ends are left out wherever they stand, and
// so are the runs of blanks next to them (space-stuffing, soft breaks,
// trailing blanks); blanks_before_ says whether any were left out just
// before it. At the start of a line a complete header ends the text, and a
// complete trailer, after the line's blanks too, ends the data when
// remainder_possible; either is left unread.
int GroupDecoder::get_data_char(bool remainder_possible) {
  bool line_start = in_.at_line_start();
  bool indented = false;  // blanks were left out since the line began
  blanks_before_ = false;
  for (;;) {
    int c = in_.get();
    if (c == CR || c == LF) {
      line_start = true;
      indented = false;
      continue;
    }
    if (is_blank(c) && (line_start || blanks_end_line())) {
      blanks_before_ = true;
      indented = line_start;
      continue;
    }
    const bool header = line_start && !indented && c == START_MARKER[0];
    if (header || (line_start && remainder_possible && c == END_MARKER[0])) {
      in_.unget(c);
      if (header ? header_ahead(in_) : trailer_ahead(in_)) return header ? HEADER_MET : TRAILER_MET;
      in_.get();
    }
    return c;
  }
}

// Whether the blank just taken begins a run of blanks that ends its line;
// the run is then taken. A run longer than a header's look ahead is data.
bool GroupDecoder::blanks_end_line() {
  int64_t k = 0;
  while (k < HEADER_LOOKAHEAD && is_blank(in_.peek(k))) ++k;
  const int next = in_.peek(k);
  if (next != CR && next != LF) return false;
  for (; k > 0; --k) in_.get();
  return true;
}

int GroupDecoder::read_group() {
  uint8_t symbols[GROUP_SYMBOLS];
  uint8_t counts[GROUP_SYMBOLS];
  // Whether the last character read may be the closing group's remainder
  // character, if the fillers before it were stripped with the end of its
  // line: a symbol character standing alone, of a remainder's code.
  bool remainder_possible = false;
  // Whether, besides, blanks next to a line end were left out just before
  // it, where the fillers stand: the end of the input, or a line that
  // begins with a header, then ends the data there as a trailer does.
  bool fillers_dropped = false;
  for (size_t k = 0; k < GROUP_SYMBOLS; ++k) {
    int c = get_data_char(remainder_possible);
    if (c == TRAILER_MET || (c < 0 && fillers_dropped)) return end_group(symbols, counts, k);
    if (c < 0) return -1;
    counts[k] = TABLES.count[c];
    remainder_possible = c >= FIRST_REMAINDER && c <= LAST_REMAINDER;
    fillers_dropped = remainder_possible && blanks_before_;
    if (TABLES.is_count[c] != 0) {
      c = get_data_char(false);
      if (c < 0) return -1;
      remainder_possible = false;
      fillers_dropped = false;
    }
    symbols[k] = static_cast<uint8_t>(c);
  }
  int remainder = get_data_char(remainder_possible);
  if (remainder == TRAILER_MET || (remainder < 0 && fillers_dropped)) {
    return end_group(symbols, counts, GROUP_SYMBOLS);
  }
  if (remainder < 0) return -1;
  return decode_group(symbols, counts, static_cast<uint8_t>(remainder));
}

// The data ended after the symbol position k - 1: the character read there
// is the remainder, and the positions from its own on are fillers.
int GroupDecoder::end_group(uint8_t* symbols, const uint8_t* counts, size_t k) {
  uint8_t remainder = symbols[k - 1];
  std::fill(symbols + k - 1, symbols + GROUP_SYMBOLS, END_OF_DATA);
  return decode_group(symbols, counts, remainder);
}

int GroupDecoder::decode_group(const uint8_t* symbols, const uint8_t* counts, uint8_t remainder) {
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
inline int GroupDecoder::put_group(const uint8_t* symbols, const uint8_t* counts, uint8_t remainder,
                                   uint8_t*& o, int64_t& counter, int64_t& threshold) {
  const int8_t* digits = TABLES.digits[remainder];
  for (int k = 0; k < GROUP_SYMBOLS; ++k) {
    if (symbols[k] == END_OF_DATA) return k;
    o = put_copies(o, symbol_byte(symbols[k], digits, k), counts[k]);
    counter += counts[k];
    if (counter > threshold) threshold = progress(counter);
  }
  return GROUP_SYMBOLS;
}

// Whole triples of groups at a time. After a triple that was not of the
// usual form the next try waits for the characters after it (longer after
// tries that found none), so that data full of count characters pay little
// for it. True when it decoded any.
[[gnu::always_inline]] inline bool GroupDecoder::take_triples(Cursor& c, const uint8_t* end,
                                                              const uint8_t*& retry) {
  // The progress due, and it is not worth trying.
  if (c.counter + TRIPLE_BYTES > c.threshold || end - c.q < TRIPLE_VECTOR) return false;
  int64_t room =
      std::min<int64_t>({(end - c.q - TRIPLE_VECTOR) / TRIPLE_CHARACTERS + 1,
                         (c.threshold - c.counter) / TRIPLE_BYTES,
                         (c.o_safe + GROUP_OUTPUT_ROOM - c.o - TRIPLE_VECTOR) / TRIPLE_BYTES + 1});
  if (room <= 0) return false;
  int64_t done = triples_(c.q, room, c.o);
  if (done < room) {
    // Each try in a row that finds no triple at all waits twice as long
    // for the next, up to MAX_MISSES doublings.
    misses_ = done > 0 ? 0 : std::min(misses_ + 1, MAX_MISSES);
    retry = c.q + TRIPLE_CHARACTERS * done + (TRIPLE_CHARACTERS << misses_);
  } else {
    misses_ = 0;
  }
  c.q += TRIPLE_CHARACTERS * done;
  c.o += TRIPLE_BYTES * done;
  c.counter += TRIPLE_BYTES * done;
  return done > 0;
}

// Most groups are four symbol characters and a remainder character, five
// characters in all. Such a group is taken whole from eight bytes and
// decoded without a branch on its contents. False, with nothing taken, for
// any other group, or when the progress is due.
[[gnu::always_inline]] inline bool GroupDecoder::take_plain_group(Cursor& c) {
  uint64_t group = load_word(c.q);
  if (!plain_group(group) || c.counter + 4 > c.threshold) return false;
  put_plain_group(group, c.o);
  c.o += 4;
  c.counter += 4;
  c.q += 5;
  return true;
}

// Any other group: what put_group returns. Which of its first seven
// characters are count characters gives the place of every slot at once,
// instead of one slot after another.
[[gnu::always_inline]] inline int GroupDecoder::take_group(Cursor& c) {
  uint8_t symbols[GROUP_SYMBOLS];
  uint8_t counts[GROUP_SYMBOLS];
  const int length = gather_group(c.q, symbols, counts);
  uint8_t remainder = c.q[length - 1];
  c.q += length;
  return put_group(symbols, counts, remainder, c.o, c.counter, c.threshold);
}

// Window after window from the input block, while each gives groups. Kept
// out of line, so that its loop has the registers to itself.
[[gnu::noinline]] int GroupDecoder::fast_groups() {
  int result = CAREFUL;
  Window& w = *window_;
  for (;;) {
    const uint8_t* p = in_.data();
    int64_t n = std::min(in_.available(), WINDOW_INPUT);
    // Line ends alone make a window of nothing: they are passed at once,
    // however many there are.
    int64_t ends = 0;
    while (ends < n && (p[ends] == CR || p[ends] == LF)) ++ends;
    if (ends == n && n > 0) {
      in_.consume(n);
      continue;
    }
    if (n < GROUP_CHARACTERS) break;
    const int64_t chars = join_(p, n, in_.at_line_start(), w.joined, w.stretches, &w.count);
    // Each group is taken whole from the window: the last few characters,
    // which may belong to a group that goes on beyond it, wait for the
    // next window or the careful reading.
    const uint8_t* const end = w.joined + chars;
    Cursor c{w.joined, progress_.counter(), progress_.threshold(), o_, o_safe_};
    const uint8_t* triples_retry = c.q;
    int r = GROUP_SYMBOLS;
    while (end - c.q >= GROUP_CHARACTERS) {
      if (c.o > c.o_safe) {
        c.o = make_room(c.o);
        c.o_safe = o_safe_;
      }
      if (triples_ != nullptr && c.q >= triples_retry && take_triples(c, end, triples_retry)) {
        continue;
      }
      if (take_plain_group(c)) continue;
      r = take_group(c);
      if (r != GROUP_SYMBOLS) break;
    }
    progress_.set_counter(c.counter);
    o_ = c.o;
    const int64_t used = c.q - w.joined;
    if (used > 0) in_.consume(w.input_after(used));
    if (r != GROUP_SYMBOLS) {
      result = r;
      break;
    }
    if (used == 0) break;
  }
  return result;
}

SpanGroups decode_group_span(const uint8_t* p, int64_t n, int64_t max_bytes, uint8_t* out) {
  return decode_group_span(p, n, max_bytes, out, kernels().decode_triples);
}

SpanGroups decode_group_span(const uint8_t* p, int64_t n, int64_t max_bytes, uint8_t* out,
                             TriplesKernel triples) {
  const uint8_t* q = p;
  const uint8_t* const end = p + n;
  uint8_t* o = out;
  uint8_t* const o_end = out + max_bytes;
  // After a try at triples the next waits for the characters after them
  // and one more triple, twice as long after each try in a row that found
  // none, so that data full of count characters pay little.
  const uint8_t* retry = p;
  int misses = 0;
  while (end - q >= PLAIN_GROUP_CHARACTERS) {
    if (triples != nullptr && q >= retry) {
      const int64_t room = std::min((end - q) / TRIPLE_CHARACTERS, (o_end - o) / TRIPLE_BYTES);
      const int64_t done = room > 0 ? triples(q, room, o) : 0;
      q += TRIPLE_CHARACTERS * done;
      o += TRIPLE_BYTES * done;
      misses = done > 0 ? 0 : std::min(misses + 1, 6);
      retry = q + (TRIPLE_CHARACTERS << misses);
      if (end - q < PLAIN_GROUP_CHARACTERS) break;
    }
    const uint64_t word = load_word(q);
    if (plain_group(word)) {
      if (o_end - o < GROUP_SYMBOLS) break;
      put_plain_group(word, o);
      o += GROUP_SYMBOLS;
      q += PLAIN_GROUP_CHARACTERS;
      continue;
    }
    uint8_t symbols[GROUP_SYMBOLS];
    uint8_t counts[GROUP_SYMBOLS];
    const int length = gather_group(q, symbols, counts);
    if (length > end - q) break;
    const int8_t* digits = TABLES.digits[q[length - 1]];
    uint8_t* after = o;
    int k = 0;
    for (; k < GROUP_SYMBOLS && symbols[k] != END_OF_DATA; ++k) {
      after = put_copies(after, symbol_byte(symbols[k], digits, k), counts[k]);
    }
    if (after > o_end) break;
    o = after;
    q += length;
    if (k < GROUP_SYMBOLS) break;
  }
  return {q - p, o - out};
}

namespace {

// The characters decode_counted_groups finds the count characters of at a
// time, and the last place in them where a group may begin: its count
// characters are looked up seven at a time, and it holds nine at most.
constexpr int64_t COUNTED_STRETCH = 64;
constexpr int64_t LAST_COUNTED_START = COUNTED_STRETCH - GROUP_CHARACTERS;
// Whether fewer than four bits are set: fewer count characters in a
// stretch than make it worth taking here rather than by the groups kernels
// (without a popcount instruction, which not every target has).
inline bool fewer_than_four(uint64_t bits) {
  bits &= bits - 1;
  bits &= bits - 1;
  bits &= bits - 1;
  return bits == 0;
}

// Bit j set where character j of the 64 at q is a count character, in
// counted, and where it is a space, in spaced.
inline void find_counted(const uint8_t* q, uint64_t& counted, uint64_t& spaced) {
  counted = 0;
  spaced = 0;
#ifdef RUVO_X86_KERNELS
  const __m128i first_count = _mm_set1_epi8(static_cast<char>(LAST_SYMBOL_CODE + 1));
  const __m128i space = _mm_set1_epi8(static_cast<char>(END_OF_DATA));
  for (int i = 0; i < 4; ++i) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16 * i));
    const auto c =
        static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, first_count), v)));
    const auto b = static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, space)));
    counted |= uint64_t{c} << (16 * i);
    spaced |= uint64_t{b} << (16 * i);
  }
#else
  for (int j = 0; j < COUNTED_STRETCH; ++j) {
    counted |= uint64_t{TABLES.is_count[q[j]]} << j;
    spaced |= uint64_t{q[j] == END_OF_DATA} << j;
  }
#endif
}

// Decodes the group at `group`, laid out as given, into o; the position
// after its bytes.
inline uint8_t* put_counted_group(const uint8_t* group, const GroupLayout& layout, uint8_t* o) {
  const int8_t* digits = TABLES.digits[group[layout.length - 1]];
  for (int k = 0; k < GROUP_SYMBOLS; ++k) {
    const uint8_t* slot = group + layout.slot[k];
    o = put_copies(o, symbol_byte(slot[layout.counted[k]], digits, k), TABLES.count[slot[0]]);
  }
  return o;
}

}  // namespace

SpanGroups decode_counted_groups(const uint8_t* p, int64_t n, int64_t max_bytes, uint8_t* out) {
  const uint8_t* q = p;
  uint8_t* o = out;
  uint8_t* const o_end = out + max_bytes;
  while (p + n - q >= COUNTED_STRETCH) {
    uint64_t counted;
    uint64_t spaced;
    find_counted(q, counted, spaced);
    if (spaced != 0) break;
    // A stretch with few count characters is mostly groups of the usual
    // form, which the groups kernels take many at a time: only its first
    // group is taken here, the first stretch's, so that a caller that
    // stopped at it goes on.
    const bool sparse = fewer_than_four(counted);
    if (sparse && q != p) break;
    const int64_t last_start = sparse ? 0 : LAST_COUNTED_START;
    int64_t g = 0;
    while (g <= last_start) {
      const GroupLayout& layout = GROUP_LAYOUTS[(counted >> g) & 0x7F];
      uint8_t* after = put_counted_group(q + g, layout, o);
      if (after > o_end) return {q + g - p, o - out};
      o = after;
      g += layout.length;
    }
    q += g;
    if (sparse) break;
  }
  return {q - p, o - out};
}

int64_t symbol_end(const uint8_t* p, int64_t n, int64_t target) {
  int64_t written = 0;
  for (const uint8_t* q = p; q < p + n;) {
    uint8_t symbols[GROUP_SYMBOLS];
    uint8_t counts[GROUP_SYMBOLS];
    const int length = gather_group(q, symbols, counts);
    if (length > p + n - q) return -1;
    for (size_t k = 0; k < GROUP_SYMBOLS; ++k) {
      if (symbols[k] == END_OF_DATA) return -1;
      written += counts[k];
      if (written > target) return written;
    }
    q += length;
  }
  return -1;
}

int symbol_count(uint8_t c) { return TABLES.count[c]; }

// Redraws the percentage; the new threshold.
[[gnu::noinline]] int64_t GroupDecoder::progress(int64_t counter) {
  return progress_.redraw(counter);
}

// Hands the written bytes to the writer, making room for a group.
[[gnu::noinline]] uint8_t* GroupDecoder::make_room(uint8_t* o) {
  checksum_ = crc32_(checksum_, crc_from_, static_cast<size_t>(o - crc_from_));
  out_.advance_to(o);
  out_.flush();
  o = out_.cursor();
  crc_from_ = o;
  o_safe_ = out_.limit() - GROUP_OUTPUT_ROOM;
  return o;
}

}  // namespace ruvo
