// Each vector kernel set against the portable one, kernel by kernel, on random inputs of the
// shapes the scheme uses and the edges of each kernel's contract (no terms, odd output or row
// counts, more outputs than one pass takes, unaligned vectors, keystream reads that start and end
// inside a block). A set the CPU cannot run is skipped with a message.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "mayo/internal.hpp"
#include "mayo/tests/test_support.hpp"

namespace vantorel::mayo3 {
namespace {

using namespace detail;

// Elements 0..n-1 of two vectors are equal (the kernels may differ above what they promise).
::testing::AssertionResult same_elements(const Vec& a, const Vec& b, int n) {
  for (int i = 0; i < n; ++i) {
    if (vec_get(a, i) != vec_get(b, i)) {
      return ::testing::AssertionFailure() << "element " << i << ": " << int{vec_get(a, i)} << " vs "
                                           << int{vec_get(b, i)};
    }
  }
  return ::testing::AssertionSuccess();
}

Vec random_vec(std::mt19937_64& rng) {
  Vec v;
  for (auto& w : v.w) w = rng();
  return v;
}

struct SetCase {
  const char* name;
  const Kernels* kernels;
  friend void PrintTo(const SetCase& c, std::ostream* os) { *os << c.name; }
};

class Mayo3Kernels : public ::testing::TestWithParam<SetCase> {
 protected:
  void SetUp() override {
    if (!test::kernels_available(GetParam().name)) {
      GTEST_SKIP() << "this CPU lacks the features of the " << GetParam().name << " kernels";
    }
  }
  const Kernels& set() const { return *GetParam().kernels; }
  std::mt19937_64 rng_{26};
};

TEST_P(Mayo3Kernels, MulAddMatchesPortable) {
  struct Shape {
    std::size_t count, nk, out_stride;
  };
  // Verification's rows (118 terms, 11 outputs), key generation's (10 outputs), the largest term
  // count, none, one and odd counts, and more outputs than one pass of the wide kernels takes.
  const Shape shapes[] = {{118, 11, 1}, {108, 10, 1}, {kMaxTerms, 11, 11}, {0, 11, 1}, {1, 1, 1},
                          {3, 2, 2},    {7, 12, 1},   {33, 13, 3},          {65, 23, 1}};
  std::vector<std::uint8_t> data(200 * kMBytes + kSlack);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng_());
  for (const Shape& s : shapes) {
    SCOPED_TRACE("count " + std::to_string(s.count) + ", outputs " + std::to_string(s.nk));
    std::vector<std::uint32_t> offs(s.count);
    for (auto& o : offs) o = static_cast<std::uint32_t>(rng_() % (data.size() - kSlack));  // any alignment
    const std::size_t ld = s.count + 3;
    std::vector<std::uint8_t> scalars(s.nk * ld);
    for (auto& a : scalars) a = static_cast<std::uint8_t>(rng_() & 0xF);
    std::vector<Tab> tabs(tab_rows(s.nk) * ld);
    make_tabs(scalars.data(), s.nk, ld, tabs.data());
    std::vector<Vec> want(s.nk * s.out_stride), got;
    for (auto& v : want) v = random_vec(rng_);
    got = want;
    kPortableKernels.mul_add(data.data(), offs.data(), s.count, tabs.data(), ld, s.nk, want.data(), s.out_stride);
    set().mul_add(data.data(), offs.data(), s.count, tabs.data(), ld, s.nk, got.data(), s.out_stride);
    for (std::size_t j = 0; j < s.nk; ++j) {
      EXPECT_TRUE(same_elements(got[j * s.out_stride], want[j * s.out_stride], kM)) << "output " << j;
      for (std::size_t gap = 1; gap < s.out_stride; ++gap) {  // vectors between outputs are untouched
        EXPECT_EQ(0, std::memcmp(&got[j * s.out_stride + gap], &want[j * s.out_stride + gap], sizeof(Vec)));
      }
    }
  }
}

TEST_P(Mayo3Kernels, TablesMatchPortable) {
  struct Shape {
    std::size_t rows, cols;
  };
  // The scheme's (s: 11 x 118, V: 11 x 108, O transposed: 10 x 108), an odd row count, and column
  // counts around the wide kernels' group of four.
  const Shape shapes[] = {{11, 118}, {11, 108}, {10, 108}, {1, 1}, {2, 3}, {3, 4}, {5, 5}, {4, 7}};
  for (const Shape& s : shapes) {
    std::vector<std::uint8_t> scalars(s.rows * s.cols);
    for (auto& a : scalars) a = static_cast<std::uint8_t>(rng_() & 0xF);
    const std::size_t n = tab_rows(s.rows) * s.cols;
    std::vector<Tab> want(n + 1), got(n + 1);  // one more: nothing is written past the tables
    std::memset(want.data(), 0xA5, want.size() * sizeof(Tab));
    std::memset(got.data(), 0xA5, got.size() * sizeof(Tab));
    kPortableKernels.make_tabs(scalars.data(), s.rows, s.cols, want.data());
    set().make_tabs(scalars.data(), s.rows, s.cols, got.data());
    EXPECT_EQ(0, std::memcmp(want.data(), got.data(), want.size() * sizeof(Tab))) << s.rows << " x " << s.cols;
  }
}

TEST_P(Mayo3Kernels, BinsMatchPortable) {
  for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{118}}) {
    std::vector<std::uint8_t> data(count * kMBytes + kSlack);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng_());
    std::vector<std::uint8_t> idx(count * kK);
    for (auto& i : idx) i = static_cast<std::uint8_t>(rng_() & 0xF);
    std::vector<Vec> bins_want(kK * 16), bins_got(kK * 16), want(kK), got(kK);
    kPortableKernels.bin_add(data.data(), kMBytes, count, idx.data(), bins_want.data());
    set().bin_add(data.data(), kMBytes, count, idx.data(), bins_got.data());
    kPortableKernels.bins_collapse(bins_want.data(), kK, want.data());
    set().bins_collapse(bins_got.data(), kK, got.data());
    for (int j = 0; j < kK; ++j) {
      EXPECT_TRUE(same_elements(got[j], want[j], kM)) << "count " << count << " output " << j;
    }
    for (const Vec& b : bins_got) EXPECT_TRUE(same_elements(b, Vec{}, 128)) << "bins left uncleared";
  }
}

TEST_P(Mayo3Kernels, EchelonMatchesPortable) {
  // Random systems (full rank with overwhelming probability), one with two equal rows (rank
  // below m: both must report failure), and one whose first columns are zero (pivots late).
  for (int kind = 0; kind < 3; ++kind) {
    SCOPED_TRACE("system kind " + std::to_string(kind));
    std::vector<Vec> rows(kM);
    for (Vec& r : rows) {
      r = random_vec(rng_);
      r.w[6] &= (1ULL << (4 * (kKO + 1 - 96))) - 1;  // the augmented columns only (0..110)
      r.w[7] = 0;
    }
    if (kind == 1) rows[40] = rows[7];
    if (kind == 2) {
      for (Vec& r : rows) r.w[0] &= ~0xFULL;
    }
    std::vector<Vec> want = rows, got = rows;
    const std::uint64_t ok_want = kPortableKernels.echelon(want.data());
    const std::uint64_t ok_got = set().echelon(got.data());
    EXPECT_EQ(ok_got, ok_want);
    EXPECT_EQ(ok_want, kind == 1 ? 0 : ~0ULL);
    if (ok_want != 0) {
      for (int r = 0; r < kM; ++r) EXPECT_TRUE(same_elements(got[r], want[r], kKO + 1)) << "row " << r;
    }
  }
}

TEST_P(Mayo3Kernels, KeystreamMatchesOpenSsl) {
  if (set().aes_blocks == nullptr) GTEST_SKIP() << GetParam().name << " takes its keystream from OpenSSL";
  std::uint8_t key[16];
  for (auto& b : key) b = static_cast<std::uint8_t>(rng_());
  struct Read {
    std::uint64_t seek;  // ~0: continue where the last read ended
    std::size_t len;
  };
  // Whole blocks, reads that start or end inside a block, every count of blocks below eight
  // (the wide groups' remainders), and a seek to where P2 starts (mid-block).
  const Read reads[] = {{0, 16},     {~0ULL, 5},  {~0ULL, 54}, {~0ULL, 16 * 7}, {~0ULL, 16 * 8 + 3},
                        {~0ULL, 17}, {1000, 1},   {kP1Bytes, kP2Bytes}, {~0ULL, 16 * 13}, {37, 16 * 6}};
  AesCtr want_stream(key, kPortableKernels), got_stream(key, set());
  for (const Read& r : reads) {
    if (r.seek != ~0ULL) {
      want_stream.seek(r.seek);
      got_stream.seek(r.seek);
    }
    std::vector<std::uint8_t> want(r.len), got(r.len);
    want_stream.next(want.data(), r.len);
    got_stream.next(got.data(), r.len);
    EXPECT_EQ(got, want) << "read of " << r.len << " bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, Mayo3Kernels,
                         ::testing::Values(SetCase{"avx2", &kAvx2Kernels}, SetCase{"avx2-vaes", &kAvx2VaesKernels},
                                           SetCase{"avx512", &kAvx512Kernels}),
                         [](const ::testing::TestParamInfo<SetCase>& p) {
                           std::string name = p.param.name;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace vantorel::mayo3
