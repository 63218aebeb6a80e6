// AVX2 compute kernels (and the AES-NI and VAES keystreams). Only the functions defined here carry
// the avx2 / aes / vaes targets, so no such instruction can leak into code shared with the
// portable path.
//
// Products use byte shuffles: a vector is split into its low and high nibbles, each nibble
// indexes the 16-byte table of a pair of scalars, which yields both products in one byte (low
// and high nibble); products of low and high nibbles stay in separate accumulators to the end.
#include <immintrin.h>

#include <algorithm>

#include "mayo/internal.hpp"

// Supplies the AVX2 entries of the run-time kernel table: sums of vectors times scalars, bucket
// accumulation, the echelon form of the linear system, and AES-128 counter keystreams. Callers
// reach them through the function pointers in the two tables at the end. Multiplication splits its
// inputs once into nibbles and then runs over the outputs in blocks. Bins filled by the bucket
// kernel stay in the caller's memory until the collapse kernel weighs and clears them. Round keys
// must be expanded before a keystream kernel uses them. No state is kept between calls, and every
// Vec must have its declared alignment, since the loads and stores on it are aligned ones.
#define MAYO_AVX2 __attribute__((target("avx2")))

namespace vantorel::mayo3::detail {
namespace {

struct Split {
  __m256i q[4];  // low nibbles of bytes 0..31, of bytes 32..63, high nibbles of 0..31, of 32..63
};

// B pairs of outputs (2B outputs; the very last may be absent when `odd_tail`).
template <int B>
MAYO_AVX2 inline void mul_add_block(const Split* split, std::size_t count, const Tab* tabs, std::size_t tab_ld,
                                    Vec* out, std::size_t out_stride, bool odd_tail) {
  __m256i acc[B][4];
#pragma GCC unroll 4
  for (int b = 0; b < B; ++b) {
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q) acc[b][q] = _mm256_setzero_si256();
  }
  for (std::size_t i = 0; i < count; ++i) {
#pragma GCC unroll 4
    for (int b = 0; b < B; ++b) {
      // The 256-bit byte shuffle looks up within each 128-bit half separately, so both halves need
      // their own copy of the table.
      const __m256i t = _mm256_broadcastsi128_si256(
          _mm_load_si128(reinterpret_cast<const __m128i*>(tabs[static_cast<std::size_t>(b) * tab_ld + i].t)));
#pragma GCC unroll 4
      for (int q = 0; q < 4; ++q) {
        // Addition in GF(16) is XOR, so the sums need no reduction. For scalars 2 and 3, t[5] =
        // 0xFA and t[1] = 0x32; an input byte 0x15 therefore adds 0xFA to the low accumulator and
        // 0x32 to the high one.
        acc[b][q] = _mm256_xor_si256(acc[b][q], _mm256_shuffle_epi8(t, _mm256_load_si256(&split[i].q[q])));
      }
    }
  }
  const __m256i low = _mm256_set1_epi8(0x0F);
  const __m256i high = _mm256_set1_epi8(static_cast<char>(0xF0));
#pragma GCC unroll 4
  for (int b = 0; b < B; ++b) {
    // Low nibbles of the accumulators: products with the pair's first scalar; high: second.
    auto* o = reinterpret_cast<__m256i*>(out[static_cast<std::size_t>(2 * b) * out_stride].w);
    // Rejoins the products of the first scalar: the low accumulator gives the low nibble and the
    // high accumulator the high one. With 0xFA and 0x32 this is 0x0A | 0x20 = 0x2A. Masking before
    // the shift keeps bits from crossing into the neighbouring byte, as the shift works on 16-bit
    // lanes.
    _mm256_store_si256(o, _mm256_xor_si256(_mm256_load_si256(o),
                                           _mm256_or_si256(_mm256_and_si256(acc[b][0], low),
                                                           _mm256_slli_epi16(_mm256_and_si256(acc[b][2], low), 4))));
    _mm256_store_si256(o + 1, _mm256_xor_si256(_mm256_load_si256(o + 1),
                                               _mm256_or_si256(_mm256_and_si256(acc[b][1], low),
                                                               _mm256_slli_epi16(_mm256_and_si256(acc[b][3], low), 4))));
    // With an odd number of outputs the last pair has no second vector, and out must not be
    // touched there.
    if (b == B - 1 && odd_tail) break;
    auto* o2 = reinterpret_cast<__m256i*>(out[static_cast<std::size_t>(2 * b + 1) * out_stride].w);
    // The second scalar's products sit in the upper nibbles: 0xFA and 0x32 give 0x0F | 0x30 =
    // 0x3F. Here the mask comes after the right shift, to drop bits that came from the next byte.
    _mm256_store_si256(o2, _mm256_xor_si256(_mm256_load_si256(o2),
                                            _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(acc[b][0], 4), low),
                                                            _mm256_and_si256(acc[b][2], high))));
    _mm256_store_si256(o2 + 1, _mm256_xor_si256(_mm256_load_si256(o2 + 1),
                                                _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(acc[b][1], 4), low),
                                                                _mm256_and_si256(acc[b][3], high))));
  }
}

// Adds count scaled vectors into each of nk outputs, keeping what the outputs already hold. Loop
// bounds and addresses depend on sizes and offsets alone, while scalars only select shuffle
// results, which keeps the timing independent of them.
MAYO_AVX2 void mul_add_avx2(const std::uint8_t* base, const std::uint32_t* offs, std::size_t count, const Tab* tabs,
                            std::size_t tab_ld, std::size_t nk, Vec* out, std::size_t out_stride) {
  // The array is fixed in size and unchecked, so count must not exceed kMaxTerms.
  Split split[kMaxTerms];
  const __m256i low = _mm256_set1_epi8(0x0F);
  for (std::size_t i = 0; i < count; ++i) {
    // Offsets are multiples of no particular alignment, hence the unaligned loads. All 64 bytes
    // are read even from a packed 54-byte vector, which is why buffers need kSlack after the last
    // one.
    const auto* p = reinterpret_cast<const __m256i*>(base + offs[i]);
    const __m256i a = _mm256_loadu_si256(p);
    const __m256i b = _mm256_loadu_si256(p + 1);
    split[i].q[0] = _mm256_and_si256(a, low);
    split[i].q[1] = _mm256_and_si256(b, low);
    split[i].q[2] = _mm256_and_si256(_mm256_srli_epi16(a, 4), low);
    split[i].q[3] = _mm256_and_si256(_mm256_srli_epi16(b, 4), low);
  }
  // Outputs in groups of six (three table pairs), then the rest.
  const std::size_t pairs = (nk + 1) / 2;
  const bool odd = nk % 2 == 1;
  std::size_t p = 0;
  // For nk = 11 there are 6 pairs: two blocks of three, the second with the odd tail. For nk = 10
  // there are 5: one block of three, then one of two.
  for (; p + 3 <= pairs; p += 3) {
    mul_add_block<3>(split, count, tabs + p * tab_ld, tab_ld, out + 2 * p * out_stride, out_stride, odd && p + 3 == pairs);
  }
  if (pairs - p == 2) mul_add_block<2>(split, count, tabs + p * tab_ld, tab_ld, out + 2 * p * out_stride, out_stride, odd);
  if (pairs - p == 1) mul_add_block<1>(split, count, tabs + p * tab_ld, tab_ld, out + 2 * p * out_stride, out_stride, odd);
  // The split copy holds (possibly secret) vector data.
  for (std::size_t i = 0; i < count; ++i) {
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q) split[i].q[q] = _mm256_setzero_si256();
  }
  // Tells the compiler that the memory of split may be read here, so the zeroing stores above
  // cannot be dropped as dead.
  __asm__ __volatile__("" : : "r"(split) : "memory");
}

// Sorts each vector into one of 16 bins per output, by its scalar, deferring all multiplication to
// the collapse. The scalar becomes part of an address, so it must be public.
MAYO_AVX2 void bin_add_avx2(const std::uint8_t* base, std::size_t stride, std::size_t count, const std::uint8_t* idx,
                            Vec* bins) {
  for (std::size_t i = 0; i < count; ++i) {
    const auto* p = reinterpret_cast<const __m256i*>(base + i * stride);
    const __m256i a = _mm256_loadu_si256(p);
    const __m256i b = _mm256_loadu_si256(p + 1);
    const std::uint8_t* id = idx + i * kK;
#pragma GCC unroll 11
    for (int j = 0; j < kK; ++j) {
      // An index must be 0..15, or it would land in another output's bins: j = 2 with index 5
      // selects bin 37.
      auto* d = reinterpret_cast<__m256i*>(bins[j * 16 + id[j]].w);
      _mm256_store_si256(d, _mm256_xor_si256(_mm256_load_si256(d), a));
      _mm256_store_si256(d + 1, _mm256_xor_si256(_mm256_load_si256(d + 1), b));
    }
  }
}

// Multiplies every nibble by x. The top bits are removed before the shift, so nothing spills into
// the next nibble, and each one returns as x + 1, the bits 8 >> 3 and 8 >> 2. Nibble 9 becomes 2 ^
// 3 = 1.
MAYO_AVX2 inline __m256i mulx(__m256i v) {
  const __m256i t = _mm256_and_si256(v, _mm256_set1_epi8(static_cast<char>(0x88)));
  const __m256i shifted = _mm256_slli_epi16(_mm256_xor_si256(v, t), 1);
  return _mm256_xor_si256(shifted, _mm256_xor_si256(_mm256_srli_epi16(t, 3), _mm256_srli_epi16(t, 2)));
}

// Overwrites out[j] rather than adding to it, and leaves the bins zero, ready for the next
// accumulation. Bin 0 is cleared but adds nothing to the sum.
MAYO_AVX2 void bins_collapse_avx2(Vec* bins, std::size_t nk, Vec* out) {
  const __m256i zero = _mm256_setzero_si256();
  for (std::size_t j = 0; j < nk; ++j) {
    auto* b = reinterpret_cast<__m256i*>(bins + j * 16);  // bin e, half h at b[2e + h]
    auto* o = reinterpret_cast<__m256i*>(out[j].w);
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h) {
      __m256i bin[16];
#pragma GCC unroll 16
      for (int e = 0; e < 16; ++e) {
        bin[e] = _mm256_load_si256(b + 2 * e + h);
        _mm256_store_si256(b + 2 * e + h, zero);
      }
      __m256i q[8];
#pragma GCC unroll 8
      // Bins 2e and 2e + 1 differ only in bit 0 of the scalar, so their sum serves all three
      // higher bits.
      for (int e = 1; e < 8; ++e) q[e] = _mm256_xor_si256(bin[2 * e], bin[2 * e + 1]);
      __m256i s0 = bin[1];
#pragma GCC unroll 8
      for (int e = 3; e < 16; e += 2) s0 = _mm256_xor_si256(s0, bin[e]);
      const __m256i r67 = _mm256_xor_si256(q[6], q[7]);
      // Each s_k is the sum of the bins whose index has bit k set. Bin 11 (binary 1011) enters s0,
      // s1 and s3.
      const __m256i s1 = _mm256_xor_si256(_mm256_xor_si256(q[1], q[3]), _mm256_xor_si256(q[5], q[7]));
      const __m256i s2 = _mm256_xor_si256(_mm256_xor_si256(q[2], q[3]), r67);
      const __m256i s3 = _mm256_xor_si256(_mm256_xor_si256(q[4], q[5]), r67);
      // Horner's rule for s0 + x*s1 + x^2*s2 + x^3*s3, which takes three multiplications by x
      // instead of one product per bin.
      _mm256_store_si256(o + h, _mm256_xor_si256(s0, mulx(_mm256_xor_si256(s1, mulx(_mm256_xor_si256(s2, mulx(s3)))))));
    }
  }
}

MAYO_AVX2 inline __m256i mask_of(std::uint64_t m) { return _mm256_set1_epi64x(static_cast<long long>(m)); }

// The portable echelon form's algorithm (see kernels_portable.cpp), a row in two registers.
MAYO_AVX2 std::uint64_t echelon_avx2(Vec* rows) {
  constexpr int kCols = kKO + 1;
  int pivot_row = 0;
  std::uint64_t lost = 0;
  auto* r = reinterpret_cast<__m256i*>(rows);  // row i at r[2i], r[2i + 1]
  for (int col = 0; col < kCols; ++col) {
    // A column yields at most one pivot, so pivot_row <= col. Full rank needs 108 pivots in 111
    // columns, so at most three columns may lack one and pivot_row >= col - 3. For col = 50 the
    // window is rows 47..50. It depends on col alone, never on the secret pivot_row.
    const int lower = std::max(0, col + kM - kCols);
    const int upper = std::min(kM - 1, col);
    // Once pivot_row falls behind the window, rank 108 is out of reach; the loop still runs on in
    // full and only the result records it.
    lost |= ct_gt(lower, pivot_row);

    __m256i c0 = _mm256_setzero_si256(), c1 = _mm256_setzero_si256();
    std::uint64_t pivot_zero = ~0ULL;
    std::uint8_t pivot = 0;
    for (int row = lower; row <= std::min(kM - 1, upper + kPivotSearch); ++row) {
      // Takes the pivot row itself, then adds the following rows until the sum has a nonzero entry
      // in this column. With entries 0, 0, 7 all three rows are summed and the pivot is 7. No swap
      // is needed: the row that gave the 7 stays in place and is cleared by the elimination below.
      const std::uint64_t take = ct_eq(row, pivot_row) | (ct_gt(row, pivot_row) & pivot_zero);
      const __m256i t = mask_of(take);
      c0 = _mm256_xor_si256(c0, _mm256_and_si256(_mm256_load_si256(r + 2 * row), t));
      c1 = _mm256_xor_si256(c1, _mm256_and_si256(_mm256_load_si256(r + 2 * row + 1), t));
      pivot ^= static_cast<std::uint8_t>(vec_get(rows[row], col) & take);
      pivot_zero = ct_is_zero(pivot);
    }
    // Scale by the inverse pivot, then keep the multiples by 1, x, x^2, x^3 for elimination.
    __m256i m0[4], m1[4];
    m0[0] = c0;
    m1[0] = c1;
    for (int b = 1; b < 4; ++b) {
      m0[b] = mulx(m0[b - 1]);
      m1[b] = mulx(m1[b - 1]);
    }
    // A zero pivot has inverse 0, which turns the candidate row and its multiples into zero and
    // makes the elimination do nothing.
    const std::uint8_t inv = gf_inv(pivot);
    c0 = _mm256_setzero_si256();
    c1 = _mm256_setzero_si256();
    for (int b = 0; b < 4; ++b) {
      const __m256i m = mask_of(0 - static_cast<std::uint64_t>((inv >> b) & 1));
      c0 = _mm256_xor_si256(c0, _mm256_and_si256(m0[b], m));
      c1 = _mm256_xor_si256(c1, _mm256_and_si256(m1[b], m));
    }
    m0[0] = c0;
    m1[0] = c1;
    for (int b = 1; b < 4; ++b) {
      m0[b] = mulx(m0[b - 1]);
      m1[b] = mulx(m1[b - 1]);
    }
    for (int row = lower; row <= upper; ++row) {
      // Without the pivot_zero term, a column with no pivot would overwrite the current row with
      // zeros.
      const __m256i put = mask_of(ct_eq(row, pivot_row) & ~pivot_zero);
      _mm256_store_si256(r + 2 * row, _mm256_blendv_epi8(_mm256_load_si256(r + 2 * row), c0, put));
      _mm256_store_si256(r + 2 * row + 1, _mm256_blendv_epi8(_mm256_load_si256(r + 2 * row + 1), c1, put));
    }
    for (int row = lower; row < kM; ++row) {
      // The candidate row now has a one in this column, so adding e times it cancels the entry.
      // Rows up to pivot_row get e = 0 but are still loaded and stored, to hide where the pivot
      // is.
      const std::uint8_t e = static_cast<std::uint8_t>(vec_get(rows[row], col) & ct_gt(row, pivot_row));
      __m256i a0 = _mm256_load_si256(r + 2 * row), a1 = _mm256_load_si256(r + 2 * row + 1);
#pragma GCC unroll 4
      for (int b = 0; b < 4; ++b) {
        const __m256i m = mask_of(0 - static_cast<std::uint64_t>((e >> b) & 1));
        a0 = _mm256_xor_si256(a0, _mm256_and_si256(m0[b], m));
        a1 = _mm256_xor_si256(a1, _mm256_and_si256(m1[b], m));
      }
      _mm256_store_si256(r + 2 * row, a0);
      _mm256_store_si256(r + 2 * row + 1, a1);
    }
    // Advances only when a pivot was found, so a column without one leaves the same row to be
    // tried in the next column.
    pivot_row += static_cast<int>(~pivot_zero & 1);
  }
  return echelon_full_rank(rows[kM - 1], lost);
}

// ---- AES-128 keystreams: AES-NI eight blocks at a time, VAES sixteen ----

#define MAYO_AESNI __attribute__((target("sse4.1,aes")))
#define MAYO_VAES __attribute__((target("avx2,aes,vaes")))

// Derives the next round key. The three shift-and-XOR steps turn words w0..w3 into the running
// sums w0, w0^w1, w0^w1^w2 and w0^w1^w2^w3; the last word of assist, copied to all four places, is
// then added to each.
MAYO_AESNI inline __m128i expand_step(__m128i k, __m128i assist) {
  assist = _mm_shuffle_epi32(assist, 0xFF);
  k = _mm_xor_si128(k, _mm_slli_si128(k, 4));
  k = _mm_xor_si128(k, _mm_slli_si128(k, 4));
  k = _mm_xor_si128(k, _mm_slli_si128(k, 4));
  return _mm_xor_si128(k, assist);
}

}  // namespace

MAYO_AESNI void aes_expand_key_aesni(const std::uint8_t key[16], AesRoundKeys& keys) {
  __m128i k[11];
  k[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
  // The round constant must be a compile-time immediate of the instruction, so the ten steps are
  // written out instead of looped.
  k[1] = expand_step(k[0], _mm_aeskeygenassist_si128(k[0], 0x01));
  k[2] = expand_step(k[1], _mm_aeskeygenassist_si128(k[1], 0x02));
  k[3] = expand_step(k[2], _mm_aeskeygenassist_si128(k[2], 0x04));
  k[4] = expand_step(k[3], _mm_aeskeygenassist_si128(k[3], 0x08));
  k[5] = expand_step(k[4], _mm_aeskeygenassist_si128(k[4], 0x10));
  k[6] = expand_step(k[5], _mm_aeskeygenassist_si128(k[5], 0x20));
  k[7] = expand_step(k[6], _mm_aeskeygenassist_si128(k[6], 0x40));
  k[8] = expand_step(k[7], _mm_aeskeygenassist_si128(k[7], 0x80));
  k[9] = expand_step(k[8], _mm_aeskeygenassist_si128(k[8], 0x1B));
  k[10] = expand_step(k[9], _mm_aeskeygenassist_si128(k[9], 0x36));
  for (int i = 0; i < 11; ++i) _mm_store_si128(reinterpret_cast<__m128i*>(keys.k[i]), k[i]);
}

namespace {

// W consecutive counter blocks from ctr (the block index little-endian in the last dword), each
// round applied to all W before the next: independent blocks hide the AES unit's latency.
template <int W>
MAYO_AESNI inline void aes_group(const __m128i* k, __m128i& ctr, std::uint8_t* out) {
  // The shuffle turns the counter into the big-endian counter block (upper 96 bits zero).
  const __m128i to_block = _mm_setr_epi8(-128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128,
                                         15, 14, 13, 12);
  const __m128i k0 = _mm_load_si128(k);
  __m128i x[W];
#pragma GCC unroll 8
  for (int j = 0; j < W; ++j) {
    // Shuffle indices with the top bit set produce zero bytes; the other four reverse the
    // counter's bytes.
    x[j] = _mm_xor_si128(_mm_shuffle_epi8(ctr, to_block), k0);
    // ctr is the caller's variable, so the next group continues where this one stops. The addition
    // is 32 bits wide and wraps without a carry into the other words.
    ctr = _mm_add_epi32(ctr, _mm_setr_epi32(0, 0, 0, 1));
  }
#pragma GCC unroll 9
  for (int r = 1; r < 10; ++r) {
    const __m128i kr = _mm_load_si128(k + r);
#pragma GCC unroll 8
    for (int j = 0; j < W; ++j) x[j] = _mm_aesenc_si128(x[j], kr);
  }
  const __m128i k10 = _mm_load_si128(k + 10);
#pragma GCC unroll 8
  for (int j = 0; j < W; ++j) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * j), _mm_aesenclast_si128(x[j], k10));
  }
}

}  // namespace

MAYO_AESNI void aes_blocks_aesni(const AesRoundKeys& keys, std::uint32_t first, std::size_t n, std::uint8_t* out) {
  const auto* k = reinterpret_cast<const __m128i*>(keys.k);
  __m128i ctr = _mm_setr_epi32(0, 0, 0, static_cast<int>(first));
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) aes_group<8>(k, ctr, out + 16 * i);
  // Fewer than eight blocks remain, so the bits of the remainder name the groups to run: n = 13 is
  // done as 8 + 4 + 1.
  if ((n - i) & 4) {
    aes_group<4>(k, ctr, out + 16 * i);
    i += 4;
  }
  if ((n - i) & 2) {
    aes_group<2>(k, ctr, out + 16 * i);
    i += 2;
  }
  if ((n - i) & 1) aes_group<1>(k, ctr, out + 16 * i);
}

namespace {

MAYO_VAES void aes_blocks_vaes(const AesRoundKeys& keys, std::uint32_t first, std::size_t n, std::uint8_t* out) {
  __m256i k[11];
  // The 256-bit AES instructions treat each half as a separate block, so both halves need the same
  // round key.
  for (int i = 0; i < 11; ++i) k[i] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(keys.k[i])));
  // Two counter blocks per register, the index little-endian in the last dword of each half;
  // the shuffle turns that into the big-endian counter block (upper 96 bits zero).
  const __m256i to_block = _mm256_setr_epi8(-128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128,
                                            15, 14, 13, 12, -128, -128, -128, -128, -128, -128, -128, -128, -128,
                                            -128, -128, -128, 15, 14, 13, 12);
  const __m256i two = _mm256_setr_epi32(0, 0, 0, 2, 0, 0, 0, 2);
  __m256i ctr = _mm256_setr_epi32(0, 0, 0, static_cast<int>(first), 0, 0, 0, static_cast<int>(first + 1));
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m256i x[8];
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) {
      x[j] = _mm256_xor_si256(_mm256_shuffle_epi8(ctr, to_block), k[0]);
      ctr = _mm256_add_epi32(ctr, two);
    }
#pragma GCC unroll 9
    for (int r = 1; r < 10; ++r) {
#pragma GCC unroll 8
      for (int j = 0; j < 8; ++j) x[j] = _mm256_aesenc_epi128(x[j], k[r]);
    }
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16 * i + 32 * j), _mm256_aesenclast_epi128(x[j], k[10]));
    }
  }
  // Finishes two blocks at a time. For n = 19 the main loop writes 16, then one pass writes blocks
  // 16 and 17 and the last pass block 18 alone.
  for (; i < n; i += 2) {
    __m256i x = _mm256_xor_si256(_mm256_shuffle_epi8(ctr, to_block), k[0]);
    ctr = _mm256_add_epi32(ctr, two);
    for (int r = 1; r < 10; ++r) x = _mm256_aesenc_epi128(x, k[r]);
    x = _mm256_aesenclast_epi128(x, k[10]);
    if (i + 2 <= n) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16 * i), x);
    } else {
      // With an odd n the second block of the register lies past the requested output, so only the
      // lower half is stored.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), _mm256_castsi256_si128(x));
    }
  }
}

}  // namespace

// Entries follow the member order of Kernels. The two null pointers make the keystream come from
// OpenSSL, and false sends products with public scalars through mul_add.
const Kernels kAvx2Kernels = {mul_add_avx2, bin_add_avx2, bins_collapse_avx2, echelon_avx2, false, make_tabs,
                              nullptr, nullptr, "avx2"};
const Kernels kAvx2VaesKernels = {mul_add_avx2, bin_add_avx2, bins_collapse_avx2, echelon_avx2, false, make_tabs,
                                  aes_expand_key_aesni, aes_blocks_vaes, "avx2-vaes"};

}  // namespace vantorel::mayo3::detail
