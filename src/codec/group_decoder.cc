#include "codec/group_decoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "codec/crc32.h"
#include "codec/encoded_format.h"
#include "codec/kernels.h"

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

// The most input one group takes: four count characters, four symbol
// characters, the remainder character and one dropped line end.
constexpr int64_t GROUP_INPUT_ROOM = 11;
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

}  // namespace

// The values fast_groups works with, held in locals while it runs.
struct GroupDecoder::Cursor {
  const uint8_t* p;   // the next input character
  int column;         // data characters already read on the current line
  int64_t counter;    // bytes written, for the progress display
  int64_t threshold;  // the progress is redrawn once the counter passes it
  uint8_t* o;         // where the next byte goes
  uint8_t* o_safe;    // the last position with room for a whole group
};

GroupDecoder::GroupDecoder(TextInput& in, FileWriter& out, Progress& progress)
    : progress_(progress),
      in_(in),
      out_(out),
      triples_(kernels().decode_triples),
      triples_form_(kernels().level),
      o_(out.cursor()),
      o_safe_(out.limit() - GROUP_OUTPUT_ROOM),
      crc_from_(o_) {}

int GroupDecoder::decode_groups() {
  int result;
  do {
    if (!in_.pending() && in_.reader().available() >= GROUP_INPUT_ROOM) {
      result = fast_groups();
    } else {
      result = read_group();
    }
  } while (result == GROUP_SYMBOLS || result == NEED_INPUT);
  return result;
}

int GroupDecoder::get_data_char() {
  int c = in_.get();
  if (line_column_++ > DATA_LINE_LENGTH - 2) {
    in_.get();
    in_.get();
    line_column_ = 0;
  }
  return c;
}

int GroupDecoder::read_group() {
  uint8_t symbols[GROUP_SYMBOLS];
  uint8_t counts[GROUP_SYMBOLS];
  for (size_t k = 0; k < GROUP_SYMBOLS; ++k) {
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
    auto byte = static_cast<uint8_t>(TABLES.byte_base[symbols[k]] + digits[k]);
    o = put_copies(o, byte, counts[k]);
    counter += counts[k];
    if (counter > threshold) threshold = progress(counter);
  }
  return GROUP_SYMBOLS;
}

// Puts the data characters of the lines ahead side by side in joined_,
// without their line ends, up to join_size_ of them while the block holds
// them; how many.
[[gnu::always_inline]] inline int64_t GroupDecoder::join_lines(const Cursor& c,
                                                               const uint8_t* end) {
  int64_t n = 0;
  const uint8_t* q = c.p;
  int column = c.column;
  while (n < join_size_) {
    int64_t take = std::min<int64_t>(DATA_LINE_LENGTH - column, join_size_ - n);
    if (end - q < take + LINE_END_LENGTH + TRIPLE_VECTOR) break;
    // Whole 16-byte copies: what they put past the line's end is
    // overwritten by the next line, or lies past n.
    for (int64_t k = 0; k < take; k += TRIPLE_VECTOR) {
      std::memcpy(joined_ + n + k, q + k, TRIPLE_VECTOR);
    }
    n += take;
    q += take;
    column += static_cast<int>(take);
    if (column == DATA_LINE_LENGTH) {
      q += LINE_END_LENGTH;
      column = 0;
    }
  }
  return n;
}

// Whole triples of groups at a time, taken from the lines ahead put side by
// side. After a triple that was not of the usual form the next try waits
// for the characters after it (longer after tries that found none), and the
// stretch put side by side starts short again, so that data full of count
// characters pay little for it. True when it decoded any.
[[gnu::always_inline]] inline bool GroupDecoder::take_triples(Cursor& c, const uint8_t* end,
                                                              const uint8_t*& retry) {
  // Too little of the block left, or the progress due, and it is not worth
  // joining lines.
  if (c.counter + TRIPLE_BYTES > c.threshold || end - c.p < 64) return false;
  int64_t n = join_lines(c, end);
  int64_t room =
      std::min<int64_t>({n >= TRIPLE_VECTOR ? (n - TRIPLE_VECTOR) / TRIPLE_CHARACTERS + 1 : 0,
                         (c.threshold - c.counter) / TRIPLE_BYTES,
                         (c.o_safe + GROUP_OUTPUT_ROOM - c.o - TRIPLE_VECTOR) / TRIPLE_BYTES + 1});
  if (room <= 0) return false;
  int64_t done = triples_(joined_, room, c.o);
  // The input that the characters taken stand for: a line end goes with
  // the line's last character.
  const int column = c.column;
  auto input_for = [column](int64_t taken) {
    return taken + LINE_END_LENGTH * ((column + taken) / DATA_LINE_LENGTH);
  };
  int64_t taken = TRIPLE_CHARACTERS * done;
  if (done < room) {
    // Each try in a row that finds no triple at all waits twice as long
    // for the next, up to MAX_MISSES doublings.
    misses_ = done > 0 ? 0 : std::min(misses_ + 1, MAX_MISSES);
    retry = c.p + std::min(input_for(taken + (TRIPLE_CHARACTERS << misses_)), end - c.p);
    join_size_ = JOIN_MIN;
  } else {
    misses_ = 0;
    join_size_ = std::min(join_size_ * 2, JOIN_MAX);
  }
  c.p += input_for(taken);
  c.o += TRIPLE_BYTES * done;
  c.counter += TRIPLE_BYTES * done;
  c.column = static_cast<int>((column + taken) % DATA_LINE_LENGTH);
  return done > 0;
}

// Most groups are four symbol characters and a remainder character, five
// characters in all. Such a group is taken whole from eight bytes, the two
// characters of a line end that falls inside it left out, and decoded
// without a branch on its contents. False, with nothing taken, for any
// other group, or when the progress is due.
[[gnu::always_inline]] inline bool GroupDecoder::take_plain_group(Cursor& c) {
  int left = DATA_LINE_LENGTH - c.column;  // characters up to the line end, 1 to 76
  uint64_t here = load_word(c.p);
  uint64_t after_line_end = load_word(c.p + 2);
  uint64_t keep = left >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * left)) - 1;
  uint64_t group = (here & keep) | (after_line_end & ~keep);
  if (!plain_group(group) || c.counter + 4 > c.threshold) return false;
  const int8_t* digits = TABLES.digits[(group >> 32) & 0xFF];
  for (int k = 0; k < GROUP_SYMBOLS; ++k) {
    c.o[k] = static_cast<uint8_t>(TABLES.byte_base[(group >> (8 * k)) & 0xFF] + digits[k]);
  }
  c.o += 4;
  c.counter += 4;
  bool line_ends = left <= 5;
  c.p += line_ends ? 7 : 5;
  c.column = line_ends ? 5 - left : c.column + 5;
  return true;
}

// Any other group, from the block: what put_group returns.
[[gnu::always_inline]] inline int GroupDecoder::take_group(Cursor& c) {
  uint8_t symbols[GROUP_SYMBOLS];
  uint8_t counts[GROUP_SYMBOLS];
  uint8_t remainder;
  if (c.column < DATA_LINE_LENGTH - 9) {
    // The whole group stands on this line, whatever its length. Which of
    // its first seven characters are count characters gives the place of
    // every slot at once, instead of one slot after another.
    const GroupLayout& layout = GROUP_LAYOUTS[count_mask(load_word(c.p))];
    for (size_t k = 0; k < GROUP_SYMBOLS; ++k) {
      counts[k] = TABLES.count[c.p[layout.slot[k]]];
      symbols[k] = c.p[layout.slot[k] + layout.counted[k]];
    }
    remainder = c.p[layout.length - 1];
    c.p += layout.length;
    c.column += layout.length;
  } else {
    auto next = [&c] {
      uint8_t ch = *c.p++;
      if (c.column++ > DATA_LINE_LENGTH - 2) {
        c.p += 2;
        c.column = 0;
      }
      return ch;
    };
    for (size_t k = 0; k < GROUP_SYMBOLS; ++k) {
      uint8_t ch = next();
      counts[k] = TABLES.count[ch];
      if (TABLES.is_count[ch] != 0) ch = next();
      symbols[k] = ch;
    }
    remainder = next();
  }
  return put_group(symbols, counts, remainder, c.o, c.counter, c.threshold);
}

// Kept out of line, so that its loop has the registers to itself.
[[gnu::noinline]] int GroupDecoder::fast_groups() {
  FileReader& reader = in_.reader();
  const uint8_t* const begin = reader.data();
  const uint8_t* const end = begin + reader.available();
  const uint8_t* const last = end - GROUP_INPUT_ROOM;
  Cursor c{begin, line_column_, progress_.counter(), progress_.threshold(), o_, o_safe_};
  const uint8_t* triples_retry = begin;
  bool tripled = false;
  int result = NEED_INPUT;
  while (c.p <= last) {
    if (c.o > c.o_safe) {
      c.o = make_room(c.o);
      c.o_safe = o_safe_;
    }
    if (triples_ != nullptr && c.p >= triples_retry && take_triples(c, end, triples_retry)) {
      tripled = true;
      continue;
    }
    if (take_plain_group(c)) continue;
    int r = take_group(c);
    if (r != GROUP_SYMBOLS) {
      result = r;
      break;
    }
  }
  reader.consume(c.p - begin);
  line_column_ = c.column;
  progress_.set_counter(c.counter);
  o_ = c.o;
  note_kernel_run(Kernel::decode_groups, tripled ? triples_form_ : KernelLevel::portable);
  return result;
}

// Redraws the percentage; the new threshold.
[[gnu::noinline]] int64_t GroupDecoder::progress(int64_t counter) {
  return progress_.redraw(counter);
}

// Hands the written bytes to the writer, making room for a group.
[[gnu::noinline]] uint8_t* GroupDecoder::make_room(uint8_t* o) {
  checksum_ = crc32_update(checksum_, crc_from_, static_cast<size_t>(o - crc_from_));
  out_.advance_to(o);
  out_.flush();
  o = out_.cursor();
  crc_from_ = o;
  o_safe_ = out_.limit() - GROUP_OUTPUT_ROOM;
  return o;
}

}  // namespace ruvo
