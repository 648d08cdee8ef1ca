#include "recovery/reed_solomon.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "recovery/gf16.h"

namespace ruvo::recovery {

namespace {

using gf16::Multiplier;

// Prepared factors are kept while they take at most this much memory (about
// 21800 of them: 200 + 109, or 999 + 21); beyond it each is prepared again
// for every tile it is used in.
constexpr size_t PREPARED_LIMIT_BYTES = 4u << 20;

// A stripe is worked through in tiles of the same byte range in every
// slice. Each input tile is added into every output tile while it is in the
// first-level cache, and the output tiles together are sized to stay in the
// second-level cache, so that the input streams from memory once. Tiles
// small enough to keep the outputs in the first-level cache pay more in
// calls per byte: with 20 outputs, tiles of 6.5 KB coded about a tenth
// faster than tiles of 1.2 KB.
constexpr size_t OUTPUT_TILES_BYTES = 128u << 10;
constexpr size_t MIN_TILE_BYTES = 1024;
// Preparing a factor costs about as much as a few hundred bytes of
// multiply-add; without prepared factors, tiles are long enough to hide it.
constexpr size_t UNPREPARED_MIN_TILE_BYTES = 16u << 10;
// The four-output loop makes 4 KiB of tables for each call: its tiles are
// this many times as long, so that making them costs little beside the
// products (a tenth or more faster here), while the output tiles together
// still fit a second-level cache of 512 KiB.
constexpr size_t FOUR_OUTPUT_TILE_FACTOR = 4;

// The header gives this size to the memory it names.
static_assert(sizeof(Multiplier) == 192);

bool keep_prepared(size_t count) { return count <= PREPARED_LIMIT_BYTES / sizeof(Multiplier); }

size_t tile_bytes(size_t outputs, bool prepared) {
  size_t tile = OUTPUT_TILES_BYTES / std::max<size_t>(outputs, 1);
  tile = std::max(tile, prepared ? MIN_TILE_BYTES : UNPREPARED_MIN_TILE_BYTES);
  // A whole number of every plane kernel's blocks.
  return tile & ~size_t{127};
}

// outputs[i] = sum over k of factor(i, k) * inputs[k], a tile at a time.
// factor_of(i, k) gives the prepared factor, or prepares it into the
// scratch given. Where the kernels add into four outputs at once, outputs
// go four at a time. Where they have plane kernels, the whole blocks of a
// tile are worked in planes: each input tile is split once for all the
// outputs (four inputs at once where the planes add four inputs into an
// output), and each output tile turned back into symbols once at its end;
// the bytes after the last whole block go through mul_add.
template <class FactorOf>
class Tiles {
 public:
  Tiles(const gf16::Kernels& kernels, std::span<const uint8_t* const> inputs,
        std::span<uint8_t* const> outputs, bool prepared, const FactorOf& factor_of)
      : kernels_(kernels),
        planes_(kernels.planes),
        inputs_(inputs),
        outputs_(outputs),
        factor_of_(factor_of),
        tile_(tile_bytes(outputs.size(), prepared) *
              (kernels.mul_add4 != nullptr ? FOUR_OUTPUT_TILE_FACTOR : 1)),
        block_(planes_ != nullptr ? planes_->block_bytes : 0),
        split_tile_(planes_ != nullptr ? tile_ / block_ * planes_->split_bytes : 0),
        group_(planes_ != nullptr && planes_->mul_add4 != nullptr ? 4 : 1),
        split_(group_ * split_tile_) {}

  void code(size_t bytes) {
    for (size_t at = 0; at < bytes; at += tile_) code_tile(at, std::min(tile_, bytes - at));
  }

 private:
  void code_tile(size_t at, size_t n) {
    const size_t blocks = planes_ != nullptr ? n / block_ : 0;
    for (uint8_t* out : outputs_) std::memset(out + at, 0, n);
    size_t k = 0;
    if (group_ == 4 && blocks > 0) {
      for (; k + 4 <= inputs_.size(); k += 4) add_four_inputs(k, at, n, blocks);
    }
    for (; k < inputs_.size(); ++k) add_input(k, at, n, blocks);
    if (blocks > 0) {
      for (uint8_t* out : outputs_) planes_->to_symbols(out + at, blocks);
    }
  }

  void add_input(size_t k, size_t at, size_t n, size_t blocks) {
    const size_t whole = block_ * blocks;
    if (blocks > 0) planes_->split(inputs_[k] + at, blocks, split_.data());
    size_t i = 0;
    if (kernels_.mul_add4 != nullptr && planes_ == nullptr) {
      for (; i + 4 <= outputs_.size(); i += 4) {
        uint8_t* out[4];
        const Multiplier* m[4];
        for (size_t g = 0; g < 4; ++g) {
          out[g] = outputs_[i + g] + at;
          m[g] = &factor_of_(i + g, k, scratch_[g]);
        }
        kernels_.mul_add4(out, inputs_[k] + at, n, m);
      }
    }
    for (; i < outputs_.size(); ++i) {
      const Multiplier& m = factor_of_(i, k, scratch_[0]);
      if (m.factor == 0) continue;
      if (blocks > 0) planes_->mul_add(outputs_[i] + at, split_.data(), blocks, m);
      if (whole < n) {
        kernels_.mul_add(outputs_[i] + at + whole, inputs_[k] + at + whole, n - whole, m);
      }
    }
  }

  void add_four_inputs(size_t k, size_t at, size_t n, size_t blocks) {
    const size_t whole = block_ * blocks;
    const uint8_t* split[4];
    for (size_t g = 0; g < 4; ++g) {
      split[g] = split_.data() + g * split_tile_;
      planes_->split(inputs_[k + g] + at, blocks, split_.data() + g * split_tile_);
    }
    for (size_t i = 0; i < outputs_.size(); ++i) {
      const Multiplier* m[4];
      for (size_t g = 0; g < 4; ++g) m[g] = &factor_of_(i, k + g, scratch_[g]);
      planes_->mul_add4(outputs_[i] + at, split, blocks, m);
      for (size_t g = 0; g < 4 && whole < n; ++g) {
        kernels_.mul_add(outputs_[i] + at + whole, inputs_[k + g] + at + whole, n - whole, *m[g]);
      }
    }
  }

  const gf16::Kernels& kernels_;
  const gf16::PlaneKernels* planes_;
  std::span<const uint8_t* const> inputs_;
  std::span<uint8_t* const> outputs_;
  const FactorOf& factor_of_;
  const size_t tile_;
  const size_t block_;
  // The bytes of one input tile's split form, and how many inputs are
  // split at once.
  const size_t split_tile_;
  const size_t group_;
  std::vector<uint8_t> split_;
  Multiplier scratch_[4];
};

template <class FactorOf>
void apply(const gf16::Kernels& kernels, std::span<const uint8_t* const> inputs,
           std::span<uint8_t* const> outputs, size_t bytes, bool prepared,
           const FactorOf& factor_of) {
  assert(bytes % 2 == 0);
  Tiles<FactorOf>(kernels, inputs, outputs, prepared, factor_of).code(bytes);
}

// Symbols of a matrix row held as bytes, low byte first, so that the
// multiply-add kernels work on rows as they work on shards.
uint16_t get(const std::vector<uint8_t>& row, size_t column) {
  return static_cast<uint16_t>(row[2 * column] | row[2 * column + 1] << 8);
}
void set(std::vector<uint8_t>& row, size_t column, uint16_t value) {
  row[2 * column] = static_cast<uint8_t>(value);
  row[2 * column + 1] = static_cast<uint8_t>(value >> 8);
}

// Inverts the m x m matrix a (rows of symbols) by Gauss-Jordan elimination
// on a beside the identity; each row operation is one multiply-add of a
// row. False if a is singular, which a Cauchy matrix never is.
bool invert(const gf16::Kernels& kernels, const std::vector<std::vector<uint8_t>>& a,
            std::vector<std::vector<uint8_t>>& inverse) {
  const size_t m = a.size();
  // Rows of a and of the inverse side by side: 2m symbols.
  std::vector<std::vector<uint8_t>> rows(m, std::vector<uint8_t>(4 * m, 0));
  for (size_t i = 0; i < m; ++i) {
    std::memcpy(rows[i].data(), a[i].data(), 2 * m);
    set(rows[i], m + i, 1);
  }
  const gf16::MulAddFunction mul_add = kernels.mul_add;
  std::vector<uint8_t> scaled(4 * m);
  for (size_t c = 0; c < m; ++c) {
    size_t pivot = c;
    while (pivot < m && get(rows[pivot], c) == 0) ++pivot;
    if (pivot == m) return false;
    std::swap(rows[c], rows[pivot]);
    // Columns left of c are zero in the pivot row; only the rest is worked.
    const size_t from = 2 * c;
    const size_t length = 4 * m - from;
    std::fill(scaled.begin(), scaled.end(), 0);
    mul_add(scaled.data() + from, rows[c].data() + from, length,
            gf16::make_multiplier(gf16::inv(get(rows[c], c))));
    std::memcpy(rows[c].data() + from, scaled.data() + from, length);
    for (size_t i = 0; i < m; ++i) {
      uint16_t f = i == c ? 0 : get(rows[i], c);
      if (f != 0) {
        mul_add(rows[i].data() + from, rows[c].data() + from, length, gf16::make_multiplier(f));
      }
    }
  }
  inverse.assign(m, std::vector<uint8_t>(2 * m));
  for (size_t i = 0; i < m; ++i) std::memcpy(inverse[i].data(), rows[i].data() + 2 * m, 2 * m);
  return true;
}

// The factors of a repair, missing x (known + used) row by row, from the
// recovery shards used (counted from 0) and the known data shards; false
// when the system cannot be solved.
bool solve(const ReedSolomon& code, const std::vector<int>& used, const std::vector<int>& missing,
           const std::vector<int>& known, std::vector<uint16_t>& factors) {
  const size_t m = missing.size();
  // The N shards read form an N x N system whose rows for the present data
  // shards are rows of the identity. Eliminating those leaves the used
  // recovery shards over the missing data shards alone: u = A d, where u is
  // each used recovery shard plus the known data shards' part of it
  // (addition and subtraction are the same) and A is a square part of the
  // Cauchy matrix. So d = A^-1 u: missing shard i takes A^-1[i][u] of
  // recovery shard u and, of known shard j, the sum over u of
  // A^-1[i][u] * coefficient(u, j). Only m x m is inverted, not N x N.
  std::vector<std::vector<uint8_t>> a(m, std::vector<uint8_t>(2 * m));
  for (size_t u = 0; u < m; ++u) {
    for (size_t i = 0; i < m; ++i) {
      set(a[u], i, ReedSolomon::coefficient(code.first_recovery() + used[u], missing[i]));
    }
  }
  std::vector<std::vector<uint8_t>> inverse;
  if (!invert(code.kernels(), a, inverse)) return false;

  const size_t k_known = known.size();
  std::vector<std::vector<uint8_t>> known_rows(m, std::vector<uint8_t>(2 * k_known));
  for (size_t u = 0; u < m; ++u) {
    for (size_t k = 0; k < k_known; ++k) {
      set(known_rows[u], k, ReedSolomon::coefficient(code.first_recovery() + used[u], known[k]));
    }
  }
  const gf16::MulAddFunction mul_add = code.kernels().mul_add;
  const size_t width = k_known + m;
  factors.resize(m * width);
  std::vector<uint8_t> row(2 * k_known);
  for (size_t i = 0; i < m; ++i) {
    std::fill(row.begin(), row.end(), 0);
    for (size_t u = 0; u < m; ++u) {
      mul_add(row.data(), known_rows[u].data(), row.size(),
              gf16::make_multiplier(get(inverse[i], u)));
    }
    for (size_t k = 0; k < k_known; ++k) factors[i * width + k] = get(row, k);
    for (size_t u = 0; u < m; ++u) factors[i * width + k_known + u] = get(inverse[i], u);
  }
  return true;
}

}  // namespace

// ---- ReedSolomon ----

std::optional<ReedSolomon> ReedSolomon::make(int data_shards, int recovery_shards,
                                             const gf16::Kernels& kernels) {
  return make_from(data_shards, 0, recovery_shards, kernels);
}

std::optional<ReedSolomon> ReedSolomon::make_from(int data_shards, int first_recovery,
                                                  int recovery_shards,
                                                  const gf16::Kernels& kernels) {
  if (data_shards < 1 || first_recovery < 0 || recovery_shards < 0 ||
      data_shards > MAX_SHARDS - recovery_shards - first_recovery) {
    return std::nullopt;
  }
  return ReedSolomon(data_shards, first_recovery, recovery_shards, kernels);
}

ReedSolomon::ReedSolomon(int data_shards, int first_recovery, int recovery_shards,
                         const gf16::Kernels& kernels)
    : data_shards_(data_shards),
      first_recovery_(first_recovery),
      recovery_shards_(recovery_shards),
      kernels_(&kernels) {
  const size_t count = static_cast<size_t>(data_shards) * static_cast<size_t>(recovery_shards);
  if (!keep_prepared(count)) return;
  prepared_.reserve(count);
  for (int r = 0; r < recovery_shards; ++r) {
    for (int j = 0; j < data_shards; ++j) {
      prepared_.push_back(gf16::make_multiplier(coefficient(first_recovery + r, j)));
    }
  }
}

uint16_t ReedSolomon::coefficient(int recovery, int data) {
  return gf16::inv(static_cast<uint16_t>((0xFFFF - recovery) ^ data));
}

void ReedSolomon::encode(std::span<const uint8_t* const> data, std::span<uint8_t* const> recovery,
                         size_t bytes) const {
  assert(data.size() == static_cast<size_t>(data_shards_));
  assert(recovery.size() == static_cast<size_t>(recovery_shards_));
  const size_t n = static_cast<size_t>(data_shards_);
  const bool prepared = !prepared_.empty();
  apply(*kernels_, data, recovery, bytes, prepared,
        [&](size_t r, size_t j, Multiplier& scratch) -> const Multiplier& {
          if (prepared) return prepared_[r * n + j];
          scratch = gf16::make_multiplier(
              coefficient(first_recovery_ + static_cast<int>(r), static_cast<int>(j)));
          return scratch;
        });
}

// ---- Repair ----

std::optional<Repair> Repair::plan(const ReedSolomon& code, std::span<const int> present) {
  const int n = code.data_shards();
  const int total = n + code.recovery_shards();
  std::vector<bool> have(static_cast<size_t>(total), false);
  for (int shard : present) {
    if (shard < 0 || shard >= total || have[static_cast<size_t>(shard)]) return std::nullopt;
    have[static_cast<size_t>(shard)] = true;
  }
  Repair repair;
  repair.kernels_ = &code.kernels();
  std::vector<int> known;
  for (int j = 0; j < n; ++j) (have[static_cast<size_t>(j)] ? known : repair.missing_).push_back(j);
  const size_t m = repair.missing_.size();
  std::vector<int> used;  // recovery shards, counted from 0
  for (int r = 0; r < code.recovery_shards() && used.size() < m; ++r) {
    if (have[static_cast<size_t>(n + r)]) used.push_back(r);
  }
  if (used.size() < m) return std::nullopt;
  if (m == 0) return repair;

  if (!solve(code, used, repair.missing_, known, repair.factors_)) return std::nullopt;
  repair.inputs_ = known;
  for (int r : used) repair.inputs_.push_back(n + r);
  if (keep_prepared(repair.factors_.size())) {
    repair.prepared_.reserve(repair.factors_.size());
    for (uint16_t f : repair.factors_) repair.prepared_.push_back(gf16::make_multiplier(f));
  }
  return repair;
}

void Repair::rebuild(std::span<const uint8_t* const> inputs, std::span<uint8_t* const> outputs,
                     size_t bytes) const {
  assert(inputs.size() == inputs_.size());
  assert(outputs.size() == missing_.size());
  const size_t width = inputs_.size();
  const bool prepared = !prepared_.empty();
  apply(*kernels_, inputs, outputs, bytes, prepared,
        [&](size_t i, size_t k, Multiplier& scratch) -> const Multiplier& {
          if (prepared) return prepared_[i * width + k];
          scratch = gf16::make_multiplier(factors_[i * width + k]);
          return scratch;
        });
}

}  // namespace ruvo::recovery
