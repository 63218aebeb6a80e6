// Portable compute kernels: 64-bit words holding sixteen GF(16) elements each.
#include <algorithm>
#include <cstdlib>

#include "mayo/internal.hpp"

namespace vantorel::mayo3::detail {
namespace {

constexpr int kLimbs = 7;  // elements 0..111 cover an m-vector (108) and a row of A (111)

// Bit-sliced scalars: sum_i a_i v_i = sum_b x^b (sum of the v_i whose scalar has bit b set), so
// each term costs four masked additions and each output three multiplications by x.
void mul_add_portable(const std::uint8_t* base, const std::uint32_t* offs, std::size_t count, const Tab* tabs,
                      std::size_t tab_ld, std::size_t nk, Vec* out, std::size_t out_stride) {
  for (std::size_t j = 0; j < nk; ++j) {
    const Tab* row = tabs + (j / 2) * tab_ld;
    const int nibble_shift = 4 * static_cast<int>(j % 2);
    std::uint64_t acc[4][kLimbs] = {};
    for (std::size_t i = 0; i < count; ++i) {
      std::uint64_t a = (row[i].t[1] >> nibble_shift) & 0xF;
      __asm__("" : "+r"(a));  // keep the masks arithmetic
      std::uint64_t v[kLimbs];
      std::memcpy(v, base + offs[i], sizeof v);
      for (int b = 0; b < 4; ++b) {
        const std::uint64_t m = 0 - ((a >> b) & 1);
        for (int l = 0; l < kLimbs; ++l) acc[b][l] ^= v[l] & m;
      }
    }
    std::uint64_t* o = out[j * out_stride].w;
    for (int l = 0; l < kLimbs; ++l) o[l] ^= acc[0][l] ^ nib_mulx(acc[1][l] ^ nib_mulx(acc[2][l] ^ nib_mulx(acc[3][l])));
  }
}

void bin_add_portable(const std::uint8_t* base, std::size_t stride, std::size_t count, const std::uint8_t* idx,
                      Vec* bins) {
  for (std::size_t i = 0; i < count; ++i) {
    std::uint64_t v[kLimbs];
    std::memcpy(v, base + i * stride, sizeof v);
    for (int j = 0; j < kK; ++j) {
      std::uint64_t* b = bins[j * 16 + idx[i * kK + j]].w;
      for (int l = 0; l < kLimbs; ++l) b[l] ^= v[l];
    }
  }
}

// sum_b b * bins[b] = S0 + x (S1 + x (S2 + x S3)), S_t = sum of the bins whose index has bit t.
void bins_collapse_portable(Vec* bins, std::size_t nk, Vec* out) {
  for (std::size_t j = 0; j < nk; ++j) {
    Vec* b = bins + j * 16;
    for (int l = 0; l < kLimbs; ++l) {
      std::uint64_t s[4] = {0, 0, 0, 0};
      for (int e = 1; e < 16; ++e) {
        const std::uint64_t w = b[e].w[l];
        for (int t = 0; t < 4; ++t) s[t] ^= w & (0 - static_cast<std::uint64_t>((e >> t) & 1));
      }
      out[j].w[l] = s[0] ^ nib_mulx(s[1] ^ nib_mulx(s[2] ^ nib_mulx(s[3])));
    }
    out[j].w[7] = 0;
    std::memset(b, 0, 16 * sizeof(Vec));
  }
}

// Echelon form, rows packed. The pivot row is a secret counter that enters only through masks.
// A candidate pivot row is the current row plus, while its pivot entry is still zero, the rows
// below it; it is scaled to a leading one, written to the pivot position and eliminated below.
std::uint64_t echelon_portable(Vec* rows) {
  constexpr int kCols = kKO + 1;
  int pivot_row = 0;
  std::uint64_t lost = 0;
  for (int col = 0; col < kCols; ++col) {
    const int lower = std::max(0, col + kM - kCols);
    const int upper = std::min(kM - 1, col);
    // More than kCols - kM pivot-free columns so far means A cannot have full rank, and the
    // bounded loops below would no longer be exact: report failure.
    lost |= ct_gt(lower, pivot_row);

    std::uint64_t cand[kLimbs] = {};
    std::uint64_t pivot_zero = ~0ULL;
    std::uint8_t pivot = 0;
    for (int row = lower; row <= std::min(kM - 1, upper + kPivotSearch); ++row) {
      const std::uint64_t take = ct_eq(row, pivot_row) | (ct_gt(row, pivot_row) & pivot_zero);
      for (int l = 0; l < kLimbs; ++l) cand[l] ^= rows[row].w[l] & take;
      pivot ^= static_cast<std::uint8_t>(vec_get(rows[row], col) & take);
      pivot_zero = ct_is_zero(pivot);
    }
    const std::uint8_t inv = gf_inv(pivot);
    for (int l = 0; l < kLimbs; ++l) cand[l] = nib_mul(cand[l], inv);
    for (int row = lower; row <= upper; ++row) {
      const std::uint64_t put = ct_eq(row, pivot_row) & ~pivot_zero;
      for (int l = 0; l < kLimbs; ++l) rows[row].w[l] = (rows[row].w[l] & ~put) | (cand[l] & put);
    }
    for (int row = lower; row < kM; ++row) {
      const std::uint8_t e = static_cast<std::uint8_t>(vec_get(rows[row], col) & ct_gt(row, pivot_row));
      for (int l = 0; l < kLimbs; ++l) rows[row].w[l] ^= nib_mul(cand[l], e);
    }
    pivot_row += static_cast<int>(~pivot_zero & 1);
  }
  return echelon_full_rank(rows[kM - 1], lost);
}

}  // namespace

namespace {

// Eight packed elements (the low 32 bits) spread to the low nibbles of eight bytes.
std::uint64_t spread_nibbles(std::uint64_t x) {
  x &= 0xFFFFFFFFULL;
  x = (x | (x << 16)) & 0x0000FFFF0000FFFFULL;
  x = (x | (x << 8)) & 0x00FF00FF00FF00FFULL;
  return (x | (x << 4)) & 0x0F0F0F0F0F0F0F0FULL;
}

}  // namespace

void make_tabs(const std::uint8_t* scalars, std::size_t rows, std::size_t cols, Tab* out) {
  constexpr std::uint64_t kIdentity = 0xFEDCBA9876543210ULL;  // elements 0..15
  for (std::size_t row = 0; row < rows; row += 2) {
    for (std::size_t i = 0; i < cols; ++i) {
      const std::uint64_t lo = nib_mul(kIdentity, scalars[row * cols + i]);
      const std::uint64_t hi = row + 1 < rows ? nib_mul(kIdentity, scalars[(row + 1) * cols + i]) : 0;
      const std::uint64_t t0 = spread_nibbles(lo) | (spread_nibbles(hi) << 4);
      const std::uint64_t t1 = spread_nibbles(lo >> 32) | (spread_nibbles(hi >> 32) << 4);
      Tab& t = out[(row / 2) * cols + i];
      std::memcpy(t.t, &t0, 8);
      std::memcpy(t.t + 8, &t1, 8);
    }
  }
}

const Kernels kPortableKernels = {mul_add_portable, bin_add_portable, bins_collapse_portable, echelon_portable, true,
                                  make_tabs, nullptr, nullptr, "portable"};

}  // namespace vantorel::mayo3::detail
