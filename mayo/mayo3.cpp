// MAYO_3 key generation, signing and verification.
//
// Layout conventions: an m-vector (108 elements of GF(16)) is packed as 54 bytes, element 2i in
// the low nibble of byte i; in memory it is a Vec. P1 is the upper-triangular v x v matrix of
// m-vectors in row-major order, P2 the v x o matrix, P3 the upper-triangular o x o matrix.
// Signing handles secrets without secret-dependent branches or memory indexes: scalars enter
// the kernels as multiplication tables read at public positions, elimination uses masks.
#include <sodium.h>

#include <algorithm>
#include <memory>

#include "mayo/internal.hpp"
#include "mayo/mayo3.hpp"

namespace vantorel::mayo3 {
namespace {

using namespace detail;

static_assert(kCpkBytes == kPublicKeyBytes && kSigBytes == kSignatureBytes && kSkSeedBytes == kSecretKeyBytes);
static_assert(kSaltBytes == kSignRandomBytes);

// ---- small helpers ----

void decode_nibbles(const std::uint8_t* in, std::uint8_t* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>((in[i / 2] >> (4 * (i & 1))) & 0xF);
}

void encode_nibbles(const std::uint8_t* in, std::uint8_t* out, std::size_t n) {
  for (std::size_t i = 0; i + 1 < n; i += 2) out[i / 2] = static_cast<std::uint8_t>(in[i] | (in[i + 1] << 4));
  if (n % 2 == 1) out[n / 2] = in[n - 1];
}

constexpr std::uint64_t kTop6Mask = (1ULL << 48) - 1;  // elements 96..107 of limb 6

void mask_mvec(Vec& v) {
  v.w[6] &= kTop6Mask;
  v.w[7] = 0;
}

void vec_xor(Vec& acc, const Vec& v) {
  for (int l = 0; l < 8; ++l) acc.w[l] ^= v.w[l];
}

void vec_mul_add(Vec& acc, const Vec& v, std::uint8_t a) {  // 7 limbs
  for (int l = 0; l < 7; ++l) acc.w[l] ^= nib_mul(v.w[l], a);
}

// Offsets i * stride for i < kMaxTerms.
struct Offsets {
  std::uint32_t o[kMaxTerms];
  constexpr explicit Offsets(std::uint32_t stride) : o() {
    for (std::uint32_t i = 0; i < kMaxTerms; ++i) o[i] = i * stride;
  }
};
constexpr Offsets kPacked(static_cast<std::uint32_t>(kMBytes));

// Byte offset of P1 entry (r, c), c >= r, is kP1RowBase.o[r] + c * kMBytes.
struct P1RowBase {
  std::uint32_t o[kV];
  constexpr P1RowBase() : o() {
    for (int r = 0; r < kV; ++r) o[r] = static_cast<std::uint32_t>((p1_index(r, r) - r) * static_cast<int>(kMBytes));
  }
};
constexpr P1RowBase kP1RowBase;

const std::uint8_t* as_bytes(const Vec* v) { return reinterpret_cast<const std::uint8_t*>(v); }

// ---- sum over (i <= j) of z^ell * u_ij modulo f(z) = z^108 + (x^2+x+1) z^3 + z^2 + x^3 ----
//
// Pairs are numbered ell = 0, 1, ... in the order i = 0..k-1, j = k-1 down to i. Contributions
// are added shifted by ell elements into a wide accumulator and reduced once at the end.

struct Wide {
  std::uint64_t w[12];
};

template <class F>
void for_each_pair(F&& f) {
  int ell = 0;
  for (int i = 0; i < kK; ++i) {
    for (int j = kK - 1; j >= i; --j) f(i, j, ell++);
  }
}

void wide_add_shifted(Wide& acc, const Vec& v, int ell) {  // v must be masked to 108 elements
  const int q = ell / 16;
  const int s = 4 * (ell % 16);
  for (int l = 0; l < 7; ++l) {
    acc.w[l + q] ^= v.w[l] << s;
    if (s != 0) acc.w[l + q + 1] ^= v.w[l] >> (64 - s);
  }
}

// z^108 = x^3 + z^2 + (x^2 + x + 1) z^3: element 108 + e folds onto e (times 8), e + 2 (times 1)
// and e + 3 (times 7). The high part holds at most 66 elements, so one fold suffices.
Vec wide_reduce(const Wide& acc) {
  std::uint64_t h[6];
  for (int l = 0; l < 6; ++l) h[l] = (acc.w[6 + l] >> 48) | (l + 7 < 12 ? acc.w[7 + l] << 16 : 0);
  Vec r{};
  for (int l = 0; l < 6; ++l) r.w[l] = acc.w[l];
  r.w[6] = acc.w[6] & kTop6Mask;
  struct Tap {
    std::uint8_t coeff;
    int shift;
  };
  constexpr Tap kTaps[] = {{8, 0}, {1, 8}, {7, 12}};
  for (const Tap& tap : kTaps) {
    for (int l = 0; l < 6; ++l) {
      const std::uint64_t t = nib_mul(h[l], tap.coeff);
      r.w[l] ^= t << tap.shift;
      if (tap.shift != 0) r.w[l + 1] ^= t >> (64 - tap.shift);
    }
  }
  return r;
}

// y = sum_ell z^ell (P_ii or P_ij + P_ji), with P a k x k matrix of vectors.
Vec combine_pairs(const Vec* p) {
  Wide acc{};
  for_each_pair([&](int i, int j, int ell) {
    Vec u = p[i * kK + j];
    if (i != j) vec_xor(u, p[j * kK + i]);
    mask_mvec(u);
    wide_add_shifted(acc, u, ell);
  });
  return wide_reduce(acc);
}

bool mvec_equal(const Vec& a, const Vec& b) {
  std::uint64_t d = 0;
  for (int l = 0; l < 6; ++l) d |= a.w[l] ^ b.w[l];
  d |= (a.w[6] ^ b.w[6]) & kTop6Mask;
  return d == 0;
}

// ---- shared expansion of the compact secret key ----

// seed_pk (16 bytes) and the oil matrix O (v x o, O[r * o + c]) from the secret seed.
void derive_seed_pk_and_o(const std::uint8_t* seed_sk, std::uint8_t* seed_pk, std::uint8_t* o) {
  std::uint8_t s[kPkSeedBytes + kOBytes];
  const Part parts[] = {{seed_sk, kSkSeedBytes}};
  shake256(s, sizeof s, parts, 1);
  std::memcpy(seed_pk, s, kPkSeedBytes);
  declassify(seed_pk, kPkSeedBytes);  // part of the public key
  decode_nibbles(s + kPkSeedBytes, o, static_cast<std::size_t>(kV) * kO);
  sodium_memzero(s, sizeof s);
}

// Tables of O transposed: scalar (c, r) is O[r][c].
void make_o_tabs(const Kernels& kn, const std::uint8_t* o, Tab* tabs) {
  std::uint8_t ot[kV * kO];
  for (int r = 0; r < kV; ++r) {
    for (int c = 0; c < kO; ++c) ot[c * kV + r] = o[r * kO + c];
  }
  kn.make_tabs(ot, kO, kV, tabs);
  sodium_memzero(ot, sizeof ot);
}

// ---- key generation ----

struct KeygenWork {
  std::uint8_t o[kV * kO];
  Tab o_tabs[tab_rows(kO) * kV];
  alignas(64) std::uint8_t row[kV * kMBytes + kSlack];
  Vec x[kV * kO];  // P1 O + P2
  Vec p3[kO * kO];  // O^T (P1 O + P2)
};

void keygen_impl(const std::uint8_t* seed_sk, std::uint8_t* cpk) {
  const Kernels& kn = kernels();
  auto w = std::make_unique<KeygenWork>();  // zeroed
  std::uint8_t* seed_pk = cpk;
  derive_seed_pk_and_o(seed_sk, seed_pk, w->o);
  make_o_tabs(kn, w->o, w->o_tabs);

  AesCtr aes(seed_pk, kn);  // P1 row by row, then P2
  for (int r = 0; r < kV; ++r) {
    const std::size_t len = static_cast<std::size_t>(kV - r);
    aes.next(w->row, len * kMBytes);
    kn.mul_add(w->row, kPacked.o, len, w->o_tabs + r, kV, kO, w->x + r * kO, 1);
  }
  for (int r = 0; r < kV; ++r) {
    aes.next(w->row, kO * kMBytes);
    for (int c = 0; c < kO; ++c) {
      Vec p;
      load_mvec(w->row + c * kMBytes, p);
      vec_xor(w->x[r * kO + c], p);
    }
  }

  Offsets x_col(static_cast<std::uint32_t>(kO * sizeof(Vec)));
  for (int j = 0; j < kO; ++j) {
    std::uint32_t offs[kV];
    for (int r = 0; r < kV; ++r) offs[r] = x_col.o[r] + static_cast<std::uint32_t>(j * sizeof(Vec));
    kn.mul_add(as_bytes(w->x), offs, kV, w->o_tabs, kV, kO, w->p3 + j, kO);
  }

  std::uint8_t* out = cpk + kPkSeedBytes;
  for (int i = 0; i < kO; ++i) {
    for (int j = i; j < kO; ++j) {
      Vec u = w->p3[i * kO + j];
      if (i != j) vec_xor(u, w->p3[j * kO + i]);
      store_mvec(u, out);
      out += kMBytes;
    }
  }
  sodium_memzero(w.get(), sizeof(KeygenWork));
}

// ---- signing ----

struct SignSecrets {
  std::uint8_t o[kV * kO];
  Tab o_tabs[tab_rows(kO) * kV];
  std::uint8_t vdec[kK * kV];
  std::uint8_t r[kKO];
  Tab v_tabs[tab_rows(kK) * kV];
  Vec pv[kV * kK];         // P1 V^T, then P1 V^T + (V P1)^T
  Vec vpv[kK * kK];        // V P1 V^T
  Vec m[kK * kO];          // M_i = v_i^T L with L = (P1 + P1^T) O + P2
  Wide a_acc[kKO];
  Vec a_col[kKO + 1];      // columns of A, then y - A r
  Vec a_row[kM];
  std::uint8_t x[kKO];
  std::uint8_t vbytes[kK * kVBytes + kRBytes];
  Vec o_col[kO];           // columns of O
};

// Working memory of one signature; everything but the public P1 and P2 is wiped afterwards.
struct SignWork : SignSecrets {
  alignas(64) std::uint8_t p1[kP1Bytes + kSlack];  // the last kSlack bytes stay zero
  alignas(64) std::uint8_t p2[kP2Bytes + kSlack];
};

// Transposes 16 x 16 blocks of elements: afterwards m[j] element i is the former m[i] element j.
void transpose16(std::uint64_t* m) {
  struct Round {
    int dist;              // rows paired: i and i + dist
    int shift;             // bits per unit
    std::uint64_t mask;    // the lower unit of each pair of units
  };
  constexpr Round kRounds[] = {{1, 4, 0x0F0F0F0F0F0F0F0FULL},
                               {2, 8, 0x00FF00FF00FF00FFULL},
                               {4, 16, 0x0000FFFF0000FFFFULL},
                               {8, 32, 0x00000000FFFFFFFFULL}};
  for (const Round& rd : kRounds) {
    for (int i = 0; i < 16; ++i) {
      if ((i & rd.dist) != 0) continue;
      const std::uint64_t t = ((m[i] >> rd.shift) ^ m[i + rd.dist]) & rd.mask;
      m[i] ^= t << rd.shift;
      m[i + rd.dist] ^= t;
    }
  }
}

// dst[j] element i = src[i] element j for i < n_src, j < n_dst; other elements of dst are zero.
void transpose_vecs(const Vec* src, int n_src, Vec* dst, int n_dst) {
  for (int j = 0; j < n_dst; ++j) std::memset(&dst[j], 0, sizeof(Vec));
  for (int jb = 0; jb * 16 < n_dst; ++jb) {
    for (int ib = 0; ib * 16 < n_src; ++ib) {
      std::uint64_t m[16];
      for (int t = 0; t < 16; ++t) m[t] = ib * 16 + t < n_src ? src[ib * 16 + t].w[jb] : 0;
      transpose16(m);
      for (int t = 0; t < 16 && jb * 16 + t < n_dst; ++t) dst[jb * 16 + t].w[ib] = m[t];
    }
  }
}

// Solves A x = y for x = r + (the solution whose free variables are zero), A given by columns in
// w.a_col. The right-hand side y - A r becomes column ko of the augmented system.
bool sample_solution(SignSecrets& w, const Vec& y) {
  std::memcpy(w.x, w.r, kKO);
  Vec& rhs = w.a_col[kKO];
  rhs = y;
  for (int c = 0; c < kKO; ++c) vec_mul_add(rhs, w.a_col[c], w.r[c]);
  mask_mvec(rhs);
  transpose_vecs(w.a_col, kKO + 1, w.a_row, kM);

  // Whether this attempt succeeds is public: the signer simply tries again.
  std::uint64_t full_rank = kernels().echelon(w.a_row);
  declassify(&full_rank, sizeof full_rank);
  if (full_rank == 0) return false;

  // Back substitution on the columns of the echelon form; column ko is the reduced y.
  transpose_vecs(w.a_row, kM, w.a_col, kKO + 1);
  Vec& yv = w.a_col[kKO];
  for (int row = kM - 1; row >= 0; --row) {
    std::uint8_t finished = 0;
    // The pivot of `row` lies in [row, row + 32 / (m - row)] except with negligible probability.
    const int col_end = std::min(row + 32 / (kM - row), kKO - 1);
    for (int col = row; col <= col_end; ++col) {
      const std::uint8_t here =
          static_cast<std::uint8_t>(~ct_is_zero(vec_get(w.a_col[col], row)) & ~static_cast<std::uint64_t>(finished));
      const std::uint8_t u = here & vec_get(yv, row);
      w.x[col] ^= u;
      vec_mul_add(yv, w.a_col[col], u);
      finished |= here;
    }
  }
  return true;
}

void sign_impl(const std::uint8_t* seed_sk, std::span<const std::uint8_t> message, const std::uint8_t* randomness,
               std::uint8_t* sig) {
  const Kernels& kn = kernels();
  std::unique_ptr<SignWork> w(new SignWork);  // not zeroed: every part is written before use
  std::memset(w->p1 + kP1Bytes, 0, kSlack);
  std::memset(w->p2 + kP2Bytes, 0, kSlack);

  // Expanded secret key: O and the public P1, P2.
  std::uint8_t seed_pk[kPkSeedBytes];
  derive_seed_pk_and_o(seed_sk, seed_pk, w->o);
  make_o_tabs(kn, w->o, w->o_tabs);
  {
    AesCtr aes(seed_pk, kn);
    aes.next(w->p1, kP1Bytes);
    aes.next(w->p2, kP2Bytes);
  }

  // Message digest, salt and target.
  std::uint8_t digest[kDigestBytes];
  std::uint8_t salt[kSaltBytes];
  {
    const Part p_msg[] = {{message.data(), message.size()}};
    shake256(digest, kDigestBytes, p_msg, 1);
    const Part p_salt[] = {{digest, kDigestBytes}, {randomness, kSaltBytes}, {seed_sk, kSkSeedBytes}};
    shake256(salt, kSaltBytes, p_salt, 3);
    declassify(salt, kSaltBytes);  // part of the signature
  }
  Vec t{};
  {
    std::uint8_t tenc[kMBytes];
    const Part p_t[] = {{digest, kDigestBytes}, {salt, kSaltBytes}};
    shake256(tenc, kMBytes, p_t, 2);
    load_mvec(tenc, t);
  }

  Offsets pv_rows(static_cast<std::uint32_t>(kK * sizeof(Vec)));
  bool found = false;
  for (int ctr = 0; ctr <= 255 && !found; ++ctr) {
    const std::uint8_t ctr_byte = static_cast<std::uint8_t>(ctr);
    const Part p_v[] = {{digest, kDigestBytes}, {salt, kSaltBytes}, {seed_sk, kSkSeedBytes}, {&ctr_byte, 1}};
    shake256(w->vbytes, sizeof w->vbytes, p_v, 4);
    for (int i = 0; i < kK; ++i) decode_nibbles(w->vbytes + i * kVBytes, w->vdec + i * kV, kV);
    decode_nibbles(w->vbytes + kK * kVBytes, w->r, kKO);
    kn.make_tabs(w->vdec, kK, kV, w->v_tabs);

    // P1 V^T row by row, then V (P1 V^T).
    std::memset(w->pv, 0, sizeof w->pv);
    for (int r = 0; r < kV; ++r) {
      kn.mul_add(w->p1 + static_cast<std::size_t>(p1_index(r, r)) * kMBytes, kPacked.o, static_cast<std::size_t>(kV - r),
                 w->v_tabs + r, kV, kK, w->pv + r * kK, 1);
    }
    std::memset(w->vpv, 0, sizeof w->vpv);
    for (int j = 0; j < kK; ++j) {
      std::uint32_t offs[kV];
      for (int r = 0; r < kV; ++r) offs[r] = pv_rows.o[r] + static_cast<std::uint32_t>(j * sizeof(Vec));
      kn.mul_add(as_bytes(w->pv), offs, kV, w->v_tabs, kV, kK, w->vpv + j, kK);
    }
    // M_i = v_i^T ((P1 + P1^T) O + P2) = (P1 V^T + (V P1)^T)_i^T O + v_i^T P2, without forming L:
    // add V P1 (columns of P1) onto P1 V^T, then multiply by O, then add V P2.
    for (int c = 0; c < kV; ++c) {
      std::uint32_t offs[kV];
      const auto col = static_cast<std::uint32_t>(c * kMBytes);
      for (int r = 0; r <= c; ++r) offs[r] = kP1RowBase.o[r] + col;
      kn.mul_add(w->p1, offs, static_cast<std::size_t>(c + 1), w->v_tabs, kV, kK, w->pv + c * kK, 1);
    }
    std::memset(w->m, 0, sizeof w->m);
    for (int i = 0; i < kK; ++i) {
      std::uint32_t offs[kV];
      for (int c = 0; c < kV; ++c) offs[c] = pv_rows.o[c] + static_cast<std::uint32_t>(i * sizeof(Vec));
      kn.mul_add(as_bytes(w->pv), offs, kV, w->o_tabs, kV, kO, w->m + i * kO, 1);
    }
    for (int c = 0; c < kO; ++c) {
      std::uint32_t offs[kV];
      for (int r = 0; r < kV; ++r) offs[r] = static_cast<std::uint32_t>((r * kO + c) * kMBytes);
      kn.mul_add(w->p2, offs, kV, w->v_tabs, kV, kK, w->m + c, kO);
    }

    // y = t - sum z^ell (v_i P1 v_j + v_j P1 v_i); A = sum z^ell (M_j in block i, M_i in block j).
    Vec y = combine_pairs(w->vpv);
    vec_xor(y, t);
    for (Vec& m : w->m) mask_mvec(m);
    std::memset(w->a_acc, 0, sizeof w->a_acc);
    for_each_pair([&](int i, int j, int ell) {
      for (int c = 0; c < kO; ++c) {
        wide_add_shifted(w->a_acc[i * kO + c], w->m[j * kO + c], ell);
        if (i != j) wide_add_shifted(w->a_acc[j * kO + c], w->m[i * kO + c], ell);
      }
    });
    for (int c = 0; c < kKO; ++c) w->a_col[c] = wide_reduce(w->a_acc[c]);

    found = sample_solution(*w, y);
    sodium_memzero(&y, sizeof y);
  }
  if (!found) {
    // Probability about 2^-1000 for honest parameters; never produce a bogus signature.
    sodium_memzero(static_cast<SignSecrets*>(w.get()), sizeof(SignSecrets));
    std::abort();
  }

  // s_i = (v_i + O x_i, x_i); n is even, so each s_i fills n / 2 whole bytes.
  std::memset(w->o_col, 0, sizeof w->o_col);
  for (int r = 0; r < kV; ++r) {
    for (int c = 0; c < kO; ++c) vec_xor_at(w->o_col[c], r, w->o[r * kO + c]);
  }
  for (int i = 0; i < kK; ++i) {
    Vec vin;
    load_mvec(w->vbytes + i * kVBytes, vin);
    const std::uint8_t* xi = w->x + i * kO;
    for (int c = 0; c < kO; ++c) vec_mul_add(vin, w->o_col[c], xi[c]);
    std::uint8_t* si = sig + i * (kN / 2);
    store_mvec(vin, si);
    encode_nibbles(xi, si + kMBytes, kO);
  }
  std::memcpy(sig + kSBytes, salt, kSaltBytes);

  sodium_memzero(digest, sizeof digest);
  sodium_memzero(static_cast<SignSecrets*>(w.get()), sizeof(SignSecrets));
}

// ---- verification ----

bool verify_impl(const std::uint8_t* cpk, std::span<const std::uint8_t> message, const std::uint8_t* sig) {
  const Kernels& kn = kernels();

  Vec t{};
  {
    std::uint8_t digest[kDigestBytes];
    const Part p_msg[] = {{message.data(), message.size()}};
    shake256(digest, kDigestBytes, p_msg, 1);
    std::uint8_t tenc[kMBytes];
    const Part p_t[] = {{digest, kDigestBytes}, {sig + kSBytes, kSaltBytes}};
    shake256(tenc, kMBytes, p_t, 2);
    load_mvec(tenc, t);
  }

  // s as k vectors of n elements; s_t[c * k + j] = s_j[c] for bucketing by row.
  std::uint8_t s[kK * kN];
  decode_nibbles(sig, s, static_cast<std::size_t>(kK) * kN);
  std::uint8_t s_t[kN * kK];
  for (int j = 0; j < kK; ++j) {
    for (int c = 0; c < kN; ++c) s_t[c * kK + j] = s[j * kN + c];
  }

  // PS = P S^T, row by row: P1 and P2 rows come straight from the keystream.
  Tab s_tabs[tab_rows(kK) * kN];  // scalar (j, c) is s_j[c]
  kn.make_tabs(s, kK, kN, s_tabs);
  Vec ps[kN * kK];
  Vec bins[kK * 16];
  if (kn.bins_for_public) {
    std::memset(bins, 0, sizeof bins);
  } else {
    std::memset(ps, 0, sizeof ps);
  }
  // Adds the products of `count` packed vectors with s_j[first_col..] to PS row r.
  auto add_row_part = [&](const std::uint8_t* vecs, std::size_t count, int first_col, int r) {
    if (kn.bins_for_public) {
      kn.bin_add(vecs, kMBytes, count, s_t + first_col * kK, bins);
    } else {
      kn.mul_add(vecs, kPacked.o, count, s_tabs + first_col, kN, kK, ps + r * kK, 1);
    }
  };
  auto finish_row = [&](int r) {
    if (kn.bins_for_public) kn.bins_collapse(bins, kK, ps + r * kK);
  };
  // Row r of P: P1[r][r..v) then P2[r][0..o), multiplying s_j[r..n) in one go.
  alignas(64) std::uint8_t row[kN * kMBytes + kSlack] = {};
  {
    AesCtr p1_stream(cpk, kn);
    AesCtr p2_stream(cpk, kn);
    p2_stream.seek(kP1Bytes);
    for (int r = 0; r < kV; ++r) {
      const std::size_t len = static_cast<std::size_t>(kV - r);
      p1_stream.next(row, len * kMBytes);
      p2_stream.next(row + len * kMBytes, kO * kMBytes);
      add_row_part(row, len + kO, r, r);
      finish_row(r);
    }
  }
  alignas(64) std::uint8_t p3[kP3Bytes + kSlack] = {};
  std::memcpy(p3, cpk + kPkSeedBytes, kP3Bytes);
  for (int r = kV, idx = 0; r < kN; ++r) {
    const std::size_t len = static_cast<std::size_t>(kN - r);
    add_row_part(p3 + idx * kMBytes, len, r, r);
    finish_row(r);
    idx += static_cast<int>(len);
  }

  // SPS = S PS.
  Vec sps[kK * kK];
  std::memset(sps, 0, sizeof sps);
  Offsets ps_rows(static_cast<std::uint32_t>(kK * sizeof(Vec)));
  for (int j = 0; j < kK; ++j) {
    std::uint32_t offs[kN];
    for (int r = 0; r < kN; ++r) offs[r] = ps_rows.o[r] + static_cast<std::uint32_t>(j * sizeof(Vec));
    kn.mul_add(as_bytes(ps), offs, kN, s_tabs, kN, kK, sps + j, kK);
  }

  return mvec_equal(combine_pairs(sps), t);
}

}  // namespace

void keygen(std::span<const std::uint8_t, kSecretKeyBytes> secret_key,
            std::span<std::uint8_t, kPublicKeyBytes> public_key_out) {
  keygen_impl(secret_key.data(), public_key_out.data());
}

void sign(std::span<const std::uint8_t, kSecretKeyBytes> secret_key, std::span<const std::uint8_t> message,
          std::span<std::uint8_t, kSignatureBytes> signature_out) {
  static const bool sodium_ready = sodium_init() >= 0;
  if (!sodium_ready) std::abort();  // no source of randomness: refuse to sign
  std::uint8_t randomness[kSignRandomBytes];
  randombytes_buf(randomness, sizeof randomness);
  sign_impl(secret_key.data(), message, randomness, signature_out.data());
  sodium_memzero(randomness, sizeof randomness);
}

void sign(std::span<const std::uint8_t, kSecretKeyBytes> secret_key, std::span<const std::uint8_t> message,
          std::span<const std::uint8_t, kSignRandomBytes> randomness,
          std::span<std::uint8_t, kSignatureBytes> signature_out) {
  sign_impl(secret_key.data(), message, randomness.data(), signature_out.data());
}

bool verify(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> message,
            std::span<const std::uint8_t> signature) noexcept {
  if (public_key.size() != kPublicKeyBytes || signature.size() != kSignatureBytes) return false;
  return verify_impl(public_key.data(), message, signature.data());
}

}  // namespace vantorel::mayo3
