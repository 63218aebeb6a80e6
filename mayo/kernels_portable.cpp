// Portable compute kernels: 64-bit words holding sixteen GF(16) elements each.
#include <cstdlib>

#include "mayo/internal.hpp"

namespace vantorel::mayo3::detail {
namespace {

constexpr int kLimbs = 7;  // elements 0..111 cover an m-vector (108) and a row of A (111)

void mul_add_portable(const std::uint8_t* base, const std::uint32_t* offs, std::size_t count, const Tab* tabs,
                      std::size_t tab_ld, std::size_t nk, Vec* out, std::size_t out_stride) {
  for (std::size_t i = 0; i < count; ++i) {
    std::uint64_t v[4][kLimbs];
    std::memcpy(v[0], base + offs[i], sizeof v[0]);
    for (int b = 1; b < 4; ++b) {
      for (int l = 0; l < kLimbs; ++l) v[b][l] = nib_mulx(v[b - 1][l]);
    }
    for (std::size_t j = 0; j < nk; ++j) {
      const std::uint8_t a = tabs[j * tab_ld + i].t[1];
      const std::uint64_t m0 = 0 - static_cast<std::uint64_t>(a & 1);
      const std::uint64_t m1 = 0 - static_cast<std::uint64_t>((a >> 1) & 1);
      const std::uint64_t m2 = 0 - static_cast<std::uint64_t>((a >> 2) & 1);
      const std::uint64_t m3 = 0 - static_cast<std::uint64_t>((a >> 3) & 1);
      std::uint64_t* o = out[j * out_stride].w;
      for (int l = 0; l < kLimbs; ++l) o[l] ^= (v[0][l] & m0) ^ (v[1][l] & m1) ^ (v[2][l] & m2) ^ (v[3][l] & m3);
    }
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

}  // namespace

void make_tabs(const std::uint8_t* scalars, std::size_t count, Tab* out) {
  constexpr std::uint64_t kIdentity = 0xFEDCBA9876543210ULL;  // elements 0..15
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t p = nib_mul(kIdentity, scalars[i]);
    for (int x = 0; x < 16; ++x) out[i].t[x] = static_cast<std::uint8_t>((p >> (4 * x)) & 0xF);
  }
}

const Kernels kPortableKernels = {mul_add_portable, bin_add_portable, bins_collapse_portable, "portable"};

}  // namespace vantorel::mayo3::detail
