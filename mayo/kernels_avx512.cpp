// AVX-512 (F, BW, VL) compute kernels. A whole vector (128 elements, 64 bytes) fits one register.
// Only the functions defined here carry the avx512 target, so no such instruction can leak into
// code shared with the other sets. The keystream comes from AES-NI (kernels_avx2.cpp), eight
// blocks at a time.
//
// Products use byte shuffles as in the AVX2 kernels (see kernels_avx2.cpp): the low and the high
// nibbles of a vector each index the 16-byte table of a pair of scalars, broadcast to the four
// 128-bit lanes, and give both products in one byte.
#include <immintrin.h>

#include <algorithm>

#include "mayo/internal.hpp"

#define MAYO_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512vl")))

namespace vantorel::mayo3::detail {
namespace {

// Three-input bitwise functions (vpternlog immediates, inputs a, b, c in that order).
constexpr int kXor3 = 0x96;    // a ^ b ^ c
constexpr int kSelect = 0xCA;  // a ? b : c, bit by bit
constexpr int kXorAnd = 0x78;  // a ^ (b & c)

// GCC 12's header passes an "undefined" vector as the (unused) merge source of the broadcast,
// which its own flow analysis then reports as maybe uninitialised.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
MAYO_AVX512 inline __m512i tab_of(const Tab& t) {
  return _mm512_broadcast_i32x4(_mm_load_si128(reinterpret_cast<const __m128i*>(t.t)));
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

MAYO_AVX512 inline __m512i load_vec(const std::uint8_t* p) { return _mm512_loadu_si512(p); }

// B pairs of outputs (2B outputs; the very last may be absent when `odd_tail`). Terms go in twos,
// so that one three-way XOR adds both terms' products to an accumulator.
template <int B>
MAYO_AVX512 inline void mul_add_block(const std::uint8_t* base, const std::uint32_t* offs, std::size_t count,
                                      const Tab* tabs, std::size_t tab_ld, Vec* out, std::size_t out_stride,
                                      bool odd_tail) {
  const __m512i low = _mm512_set1_epi8(0x0F);
  __m512i acc_lo[B], acc_hi[B];  // products with the low / the high nibbles
#pragma GCC unroll 6
  for (int b = 0; b < B; ++b) acc_lo[b] = acc_hi[b] = _mm512_setzero_si512();
  std::size_t i = 0;
  for (; i + 2 <= count; i += 2) {
    const __m512i v0 = load_vec(base + offs[i]);
    const __m512i v1 = load_vec(base + offs[i + 1]);
    const __m512i lo0 = _mm512_and_si512(v0, low), hi0 = _mm512_and_si512(_mm512_srli_epi16(v0, 4), low);
    const __m512i lo1 = _mm512_and_si512(v1, low), hi1 = _mm512_and_si512(_mm512_srli_epi16(v1, 4), low);
#pragma GCC unroll 6
    for (int b = 0; b < B; ++b) {
      const Tab* row = tabs + static_cast<std::size_t>(b) * tab_ld;
      const __m512i t0 = tab_of(row[i]), t1 = tab_of(row[i + 1]);
      acc_lo[b] = _mm512_ternarylogic_epi64(acc_lo[b], _mm512_shuffle_epi8(t0, lo0), _mm512_shuffle_epi8(t1, lo1),
                                            kXor3);
      acc_hi[b] = _mm512_ternarylogic_epi64(acc_hi[b], _mm512_shuffle_epi8(t0, hi0), _mm512_shuffle_epi8(t1, hi1),
                                            kXor3);
    }
  }
  if (i < count) {
    const __m512i v = load_vec(base + offs[i]);
    const __m512i lo = _mm512_and_si512(v, low), hi = _mm512_and_si512(_mm512_srli_epi16(v, 4), low);
#pragma GCC unroll 6
    for (int b = 0; b < B; ++b) {
      const __m512i t = tab_of(tabs[static_cast<std::size_t>(b) * tab_ld + i]);
      acc_lo[b] = _mm512_xor_si512(acc_lo[b], _mm512_shuffle_epi8(t, lo));
      acc_hi[b] = _mm512_xor_si512(acc_hi[b], _mm512_shuffle_epi8(t, hi));
    }
  }
#pragma GCC unroll 6
  for (int b = 0; b < B; ++b) {
    // Low nibbles of the accumulators: products with the pair's first scalar; high: second.
    auto* o = reinterpret_cast<__m512i*>(out[static_cast<std::size_t>(2 * b) * out_stride].w);
    const __m512i first = _mm512_ternarylogic_epi64(low, acc_lo[b], _mm512_slli_epi16(acc_hi[b], 4), kSelect);
    _mm512_store_si512(o, _mm512_xor_si512(_mm512_load_si512(o), first));
    if (b == B - 1 && odd_tail) break;
    auto* o2 = reinterpret_cast<__m512i*>(out[static_cast<std::size_t>(2 * b + 1) * out_stride].w);
    const __m512i second = _mm512_ternarylogic_epi64(low, _mm512_srli_epi16(acc_lo[b], 4), acc_hi[b], kSelect);
    _mm512_store_si512(o2, _mm512_xor_si512(_mm512_load_si512(o2), second));
  }
}

MAYO_AVX512 void mul_add_avx512(const std::uint8_t* base, const std::uint32_t* offs, std::size_t count,
                                const Tab* tabs, std::size_t tab_ld, std::size_t nk, Vec* out,
                                std::size_t out_stride) {
  // Up to six table pairs (twelve outputs, all of MAYO_3's) per pass over the terms.
  const std::size_t pairs = (nk + 1) / 2;
  const bool odd = nk % 2 == 1;
  for (std::size_t p = 0; p < pairs; p += 6) {
    const std::size_t n = std::min<std::size_t>(6, pairs - p);
    const bool tail = odd && p + n == pairs;
    const Tab* t = tabs + p * tab_ld;
    Vec* o = out + 2 * p * out_stride;
    switch (n) {
      case 6: mul_add_block<6>(base, offs, count, t, tab_ld, o, out_stride, tail); break;
      case 5: mul_add_block<5>(base, offs, count, t, tab_ld, o, out_stride, tail); break;
      case 4: mul_add_block<4>(base, offs, count, t, tab_ld, o, out_stride, tail); break;
      case 3: mul_add_block<3>(base, offs, count, t, tab_ld, o, out_stride, tail); break;
      case 2: mul_add_block<2>(base, offs, count, t, tab_ld, o, out_stride, tail); break;
      default: mul_add_block<1>(base, offs, count, t, tab_ld, o, out_stride, tail); break;
    }
  }
}

MAYO_AVX512 void bin_add_avx512(const std::uint8_t* base, std::size_t stride, std::size_t count,
                                const std::uint8_t* idx, Vec* bins) {
  for (std::size_t i = 0; i < count; ++i) {
    const __m512i v = load_vec(base + i * stride);
    const std::uint8_t* id = idx + i * kK;
#pragma GCC unroll 11
    for (int j = 0; j < kK; ++j) {
      auto* d = reinterpret_cast<__m512i*>(bins[j * 16 + id[j]].w);
      _mm512_store_si512(d, _mm512_xor_si512(_mm512_load_si512(d), v));
    }
  }
}

MAYO_AVX512 inline __m512i mulx(__m512i v) {
  const __m512i t = _mm512_and_si512(v, _mm512_set1_epi8(static_cast<char>(0x88)));
  const __m512i shifted = _mm512_slli_epi16(_mm512_xor_si512(v, t), 1);
  return _mm512_ternarylogic_epi64(shifted, _mm512_srli_epi16(t, 3), _mm512_srli_epi16(t, 2), kXor3);
}

MAYO_AVX512 void bins_collapse_avx512(Vec* bins, std::size_t nk, Vec* out) {
  const __m512i zero = _mm512_setzero_si512();
  for (std::size_t j = 0; j < nk; ++j) {
    auto* b = reinterpret_cast<__m512i*>(bins + j * 16);
    __m512i bin[16];
#pragma GCC unroll 16
    for (int e = 0; e < 16; ++e) {
      bin[e] = _mm512_load_si512(b + e);
      _mm512_store_si512(b + e, zero);
    }
    // S_t = sum of the bins whose index has bit t; the result is S0 + x (S1 + x (S2 + x S3)).
    __m512i q[8];
#pragma GCC unroll 8
    for (int e = 1; e < 8; ++e) q[e] = _mm512_xor_si512(bin[2 * e], bin[2 * e + 1]);
    __m512i s0 = bin[1];
#pragma GCC unroll 8
    for (int e = 3; e < 15; e += 4) s0 = _mm512_ternarylogic_epi64(s0, bin[e], bin[e + 2], kXor3);
    s0 = _mm512_xor_si512(s0, bin[15]);
    const __m512i r67 = _mm512_xor_si512(q[6], q[7]);
    const __m512i s1 = _mm512_ternarylogic_epi64(_mm512_xor_si512(q[1], q[3]), q[5], q[7], kXor3);
    const __m512i s2 = _mm512_ternarylogic_epi64(q[2], q[3], r67, kXor3);
    const __m512i s3 = _mm512_ternarylogic_epi64(q[4], q[5], r67, kXor3);
    _mm512_store_si512(reinterpret_cast<__m512i*>(out[j].w),
                       _mm512_xor_si512(s0, mulx(_mm512_xor_si512(s1, mulx(_mm512_xor_si512(s2, mulx(s3)))))));
  }
}

// x^k * v for v = 0..15, a byte each.
constexpr std::uint8_t times_x(unsigned v, int k) {
  for (int i = 0; i < k; ++i) v = ((v << 1) ^ ((v >> 3) * 0x13)) & 0xF;
  return static_cast<std::uint8_t>(v);
}

// A 16-byte table in each of the four lanes.
struct alignas(64) ByteTable {
  std::uint8_t b[64];
};

constexpr ByteTable times_x_table(int k) {
  ByteTable t{};
  for (unsigned i = 0; i < 64; ++i) t.b[i] = times_x(i % 16, k);
  return t;
}

constexpr ByteTable bit_mask_table(int bit) {  // 0xFF at positions x with the bit set
  ByteTable t{};
  for (unsigned i = 0; i < 64; ++i) t.b[i] = (((i % 16) >> bit) & 1) != 0 ? 0xFF : 0;
  return t;
}

constexpr ByteTable kTimesX[4] = {times_x_table(0), times_x_table(1), times_x_table(2), times_x_table(3)};
constexpr ByteTable kBitMask[4] = {bit_mask_table(0), bit_mask_table(1), bit_mask_table(2), bit_mask_table(3)};

// Four tables at once, one per 128-bit lane: lane L holds the table of scalar L of `a` (the low
// byte of each 32-bit word of a register). a * x = sum over the bits of x of a * x^bit, the
// multiples of a looked up with byte shuffles.
MAYO_AVX512 inline __m512i products(std::uint32_t scalars, __m512i spread, const __m512i* times, const __m512i* bits) {
  const __m512i a = _mm512_shuffle_epi8(_mm512_set1_epi32(static_cast<int>(scalars)), spread);
  __m512i t = _mm512_and_si512(a, bits[0]);
#pragma GCC unroll 3
  for (int k = 1; k < 4; ++k) t = _mm512_ternarylogic_epi64(t, _mm512_shuffle_epi8(times[k], a), bits[k], kXorAnd);
  return t;
}

MAYO_AVX512 void make_tabs_avx512(const std::uint8_t* scalars, std::size_t rows, std::size_t cols, Tab* out) {
  __m512i times[4], bits[4];
  for (int k = 0; k < 4; ++k) {
    times[k] = _mm512_load_si512(kTimesX[k].b);
    bits[k] = _mm512_load_si512(kBitMask[k].b);
  }
  // Lane L: every byte picks byte L of the broadcast scalars.
  const __m512i spread = _mm512_set_epi64(0x0303030303030303LL, 0x0303030303030303LL, 0x0202020202020202LL,
                                          0x0202020202020202LL, 0x0101010101010101LL, 0x0101010101010101LL, 0, 0);
  for (std::size_t row = 0; row < rows; row += 2) {
    const std::uint8_t* lo = scalars + row * cols;
    const std::uint8_t* hi = row + 1 < rows ? lo + cols : nullptr;
    Tab* o = out + (row / 2) * cols;
    for (std::size_t i = 0; i < cols; i += 4) {
      const std::size_t n = std::min<std::size_t>(4, cols - i);
      std::uint32_t a = 0, b = 0;
      if (n == 4) {
        std::memcpy(&a, lo + i, 4);
        if (hi != nullptr) std::memcpy(&b, hi + i, 4);
      } else {
        for (std::size_t c = 0; c < n; ++c) {
          a |= static_cast<std::uint32_t>(lo[i + c]) << (8 * c);
          if (hi != nullptr) b |= static_cast<std::uint32_t>(hi[i + c]) << (8 * c);
        }
      }
      const __m512i t = _mm512_or_si512(products(a, spread, times, bits),
                                        _mm512_slli_epi16(products(b, spread, times, bits), 4));
      _mm512_mask_storeu_epi64(o + i, static_cast<__mmask8>((1u << (2 * n)) - 1), t);
    }
  }
}

MAYO_AVX512 inline __m512i mask_of(std::uint64_t m) { return _mm512_set1_epi64(static_cast<long long>(m)); }

// The portable echelon form's algorithm (see kernels_portable.cpp), a row in one register. The
// elimination below the pivot row is one product kernel call: rows[row] ^= e_row * pivot row for
// all rows at once, with the tables of the entries e_row (zero at and above the pivot row).
MAYO_AVX512 std::uint64_t echelon_avx512(Vec* rows) {
  constexpr int kCols = kKO + 1;
  constexpr int kHalf = (kM + 1) / 2;
  int pivot_row = 0;
  std::uint64_t lost = 0;
  auto* r = reinterpret_cast<__m512i*>(rows);
  Vec pivot_vec;
  std::uint8_t entries[2 * kHalf];  // rows lower + 2i at [i], rows lower + 2i + 1 at [half + i]
  Tab tabs[kHalf];
  const std::uint32_t at_start = 0;
  for (int col = 0; col < kCols; ++col) {
    const int lower = std::max(0, col + kM - kCols);
    const int upper = std::min(kM - 1, col);
    lost |= ct_gt(lower, pivot_row);

    __m512i c = _mm512_setzero_si512();
    std::uint64_t pivot_zero = ~0ULL;
    std::uint8_t pivot = 0;
    for (int row = lower; row <= std::min(kM - 1, upper + kPivotSearch); ++row) {
      const std::uint64_t take = ct_eq(row, pivot_row) | (ct_gt(row, pivot_row) & pivot_zero);
      c = _mm512_ternarylogic_epi64(c, _mm512_load_si512(r + row), mask_of(take), kXorAnd);
      pivot ^= static_cast<std::uint8_t>(vec_get(rows[row], col) & take);
      pivot_zero = ct_is_zero(pivot);
    }
    // Scale by the inverse pivot: the sum of the multiples by 1, x, x^2, x^3 that its bits select.
    const std::uint8_t inv = gf_inv(pivot);
    __m512i scaled = _mm512_setzero_si512();
    for (int b = 0; b < 4; ++b) {
      scaled = _mm512_ternarylogic_epi64(scaled, c, mask_of(0 - static_cast<std::uint64_t>((inv >> b) & 1)), kXorAnd);
      c = mulx(c);
    }
    for (int row = lower; row <= upper; ++row) {
      const __m512i put = mask_of(ct_eq(row, pivot_row) & ~pivot_zero);
      _mm512_store_si512(r + row, _mm512_ternarylogic_epi64(put, scaled, _mm512_load_si512(r + row), kSelect));
    }
    const int n = kM - lower;
    const int half = (n + 1) / 2;
    for (int i = 0; i < half; ++i) {
      const int row = lower + 2 * i;
      entries[i] = static_cast<std::uint8_t>(vec_get(rows[row], col) & ct_gt(row, pivot_row));
      entries[half + i] =
          row + 1 < kM ? static_cast<std::uint8_t>(vec_get(rows[row + 1], col) & ct_gt(row + 1, pivot_row)) : 0;
    }
    make_tabs_avx512(entries, 2, static_cast<std::size_t>(half), tabs);
    _mm512_store_si512(pivot_vec.w, scaled);
    mul_add_avx512(reinterpret_cast<const std::uint8_t*>(pivot_vec.w), &at_start, 1, tabs, 1,
                   static_cast<std::size_t>(n), rows + lower, 1);
    pivot_row += static_cast<int>(~pivot_zero & 1);
  }
  // The copies of (possibly secret) entries and of the last pivot row.
  std::memset(entries, 0, sizeof entries);
  std::memset(tabs, 0, sizeof tabs);
  std::memset(&pivot_vec, 0, sizeof pivot_vec);
  __asm__ __volatile__("" : : "r"(entries), "r"(tabs), "r"(&pivot_vec) : "memory");
  return echelon_full_rank(rows[kM - 1], lost);
}

}  // namespace

const Kernels kAvx512Kernels = {mul_add_avx512,   bin_add_avx512,       bins_collapse_avx512, echelon_avx512, false,
                                make_tabs_avx512, aes_expand_key_aesni, aes_blocks_aesni,     "avx512"};

}  // namespace vantorel::mayo3::detail
