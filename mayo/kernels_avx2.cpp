// AVX2 compute kernels. Only the functions below carry the avx2 target, so nothing compiled
// here can leak AVX2 instructions into code shared with the portable path.
//
// Products use byte shuffles: a vector is split into its low and high nibbles, each nibble
// indexes the 16-byte multiplication table of the scalar, and low and high products are kept
// in separate accumulators until the end.
#include <immintrin.h>

#include "mayo/internal.hpp"

#define MAYO_AVX2 __attribute__((target("avx2")))

namespace vantorel::mayo3::detail {
namespace {

struct Split {
  __m256i q[4];  // low nibbles of bytes 0..31, of bytes 32..63, high nibbles of 0..31, of 32..63
};

template <int B>
MAYO_AVX2 inline void mul_add_block(const Split* split, std::size_t count, const Tab* tabs, std::size_t tab_ld,
                                    Vec* out, std::size_t out_stride) {
  __m256i acc[B][4];
#pragma GCC unroll 4
  for (int b = 0; b < B; ++b) {
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q) acc[b][q] = _mm256_setzero_si256();
  }
  for (std::size_t i = 0; i < count; ++i) {
#pragma GCC unroll 4
    for (int b = 0; b < B; ++b) {
      const __m256i t = _mm256_broadcastsi128_si256(
          _mm_load_si128(reinterpret_cast<const __m128i*>(tabs[static_cast<std::size_t>(b) * tab_ld + i].t)));
#pragma GCC unroll 4
      for (int q = 0; q < 4; ++q) acc[b][q] = _mm256_xor_si256(acc[b][q], _mm256_shuffle_epi8(t, split[i].q[q]));
    }
  }
#pragma GCC unroll 4
  for (int b = 0; b < B; ++b) {
    auto* o = reinterpret_cast<__m256i*>(out[static_cast<std::size_t>(b) * out_stride].w);
    const __m256i lo = _mm256_xor_si256(acc[b][0], _mm256_slli_epi16(acc[b][2], 4));
    const __m256i hi = _mm256_xor_si256(acc[b][1], _mm256_slli_epi16(acc[b][3], 4));
    _mm256_store_si256(o, _mm256_xor_si256(_mm256_load_si256(o), lo));
    _mm256_store_si256(o + 1, _mm256_xor_si256(_mm256_load_si256(o + 1), hi));
  }
}

MAYO_AVX2 void mul_add_avx2(const std::uint8_t* base, const std::uint32_t* offs, std::size_t count, const Tab* tabs,
                            std::size_t tab_ld, std::size_t nk, Vec* out, std::size_t out_stride) {
  Split split[kMaxTerms];
  const __m256i low = _mm256_set1_epi8(0x0F);
  for (std::size_t i = 0; i < count; ++i) {
    const auto* p = reinterpret_cast<const __m256i*>(base + offs[i]);
    const __m256i a = _mm256_loadu_si256(p);
    const __m256i b = _mm256_loadu_si256(p + 1);
    split[i].q[0] = _mm256_and_si256(a, low);
    split[i].q[1] = _mm256_and_si256(b, low);
    split[i].q[2] = _mm256_and_si256(_mm256_srli_epi16(a, 4), low);
    split[i].q[3] = _mm256_and_si256(_mm256_srli_epi16(b, 4), low);
  }
  std::size_t j = 0;
  for (; j + 3 <= nk; j += 3) mul_add_block<3>(split, count, tabs + j * tab_ld, tab_ld, out + j * out_stride, out_stride);
  if (nk - j == 2) mul_add_block<2>(split, count, tabs + j * tab_ld, tab_ld, out + j * out_stride, out_stride);
  if (nk - j == 1) mul_add_block<1>(split, count, tabs + j * tab_ld, tab_ld, out + j * out_stride, out_stride);
  // The split copy holds (possibly secret) vector data.
  for (std::size_t i = 0; i < count; ++i) {
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q) split[i].q[q] = _mm256_setzero_si256();
  }
  __asm__ __volatile__("" : : "r"(split) : "memory");
}

MAYO_AVX2 void bin_add_avx2(const std::uint8_t* base, std::size_t stride, std::size_t count, const std::uint8_t* idx,
                            Vec* bins) {
  for (std::size_t i = 0; i < count; ++i) {
    const auto* p = reinterpret_cast<const __m256i*>(base + i * stride);
    const __m256i a = _mm256_loadu_si256(p);
    const __m256i b = _mm256_loadu_si256(p + 1);
    const std::uint8_t* id = idx + i * kK;
#pragma GCC unroll 11
    for (int j = 0; j < kK; ++j) {
      auto* d = reinterpret_cast<__m256i*>(bins[j * 16 + id[j]].w);
      _mm256_store_si256(d, _mm256_xor_si256(_mm256_load_si256(d), a));
      _mm256_store_si256(d + 1, _mm256_xor_si256(_mm256_load_si256(d + 1), b));
    }
  }
}

MAYO_AVX2 inline __m256i mulx(__m256i v) {
  const __m256i t = _mm256_and_si256(v, _mm256_set1_epi8(static_cast<char>(0x88)));
  const __m256i shifted = _mm256_slli_epi16(_mm256_xor_si256(v, t), 1);
  return _mm256_xor_si256(shifted, _mm256_xor_si256(_mm256_srli_epi16(t, 3), _mm256_srli_epi16(t, 2)));
}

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
      for (int e = 1; e < 8; ++e) q[e] = _mm256_xor_si256(bin[2 * e], bin[2 * e + 1]);
      __m256i s0 = bin[1];
#pragma GCC unroll 8
      for (int e = 3; e < 16; e += 2) s0 = _mm256_xor_si256(s0, bin[e]);
      const __m256i r67 = _mm256_xor_si256(q[6], q[7]);
      const __m256i s1 = _mm256_xor_si256(_mm256_xor_si256(q[1], q[3]), _mm256_xor_si256(q[5], q[7]));
      const __m256i s2 = _mm256_xor_si256(_mm256_xor_si256(q[2], q[3]), r67);
      const __m256i s3 = _mm256_xor_si256(_mm256_xor_si256(q[4], q[5]), r67);
      _mm256_store_si256(o + h, _mm256_xor_si256(s0, mulx(_mm256_xor_si256(s1, mulx(_mm256_xor_si256(s2, mulx(s3)))))));
    }
  }
}

}  // namespace

const Kernels kAvx2Kernels = {mul_add_avx2, bin_add_avx2, bins_collapse_avx2, "avx2"};

}  // namespace vantorel::mayo3::detail
