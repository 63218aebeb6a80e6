#pragma once
// Internals of the MAYO_3 implementation shared by its translation units: parameters, the
// 128-nibble vector type, GF(16) helpers, the symmetric primitives and the table of compute
// kernels (portable, AVX2 or AVX-512, chosen once at run time). Not for use outside mayo/.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cstdlib>

namespace vantorel::mayo3::detail {

// Scheme parameters (q = 16).
inline constexpr int kN = 118;
inline constexpr int kM = 108;
inline constexpr int kO = 10;
inline constexpr int kK = 11;
inline constexpr int kV = kN - kO;  // 108
inline constexpr int kKO = kK * kO; // 110 unknowns of the linear system
inline constexpr int kPairs = kK * (kK + 1) / 2;  // 66

inline constexpr std::size_t kMBytes = kM / 2;           // 54: one packed m-vector
inline constexpr std::size_t kOBytes = kV * kO / 2;      // 540
inline constexpr std::size_t kVBytes = kV / 2;           // 54
inline constexpr std::size_t kRBytes = (kKO + 1) / 2;    // 55
inline constexpr int kP1Vecs = kV * (kV + 1) / 2;        // 5886
inline constexpr int kP2Vecs = kV * kO;                  // 1080
inline constexpr int kP3Vecs = kO * (kO + 1) / 2;        // 55
inline constexpr std::size_t kP1Bytes = kP1Vecs * kMBytes;  // 317844
inline constexpr std::size_t kP2Bytes = kP2Vecs * kMBytes;  // 58320
inline constexpr std::size_t kP3Bytes = kP3Vecs * kMBytes;  // 2970
inline constexpr std::size_t kPkSeedBytes = 16;
inline constexpr std::size_t kSkSeedBytes = 32;
inline constexpr std::size_t kSaltBytes = 32;
inline constexpr std::size_t kDigestBytes = 48;
inline constexpr std::size_t kSBytes = (kK * kN + 1) / 2;  // 649
inline constexpr std::size_t kCpkBytes = kPkSeedBytes + kP3Bytes;  // 2986
inline constexpr std::size_t kSigBytes = kSBytes + kSaltBytes;     // 681

// Kernels read every vector as 64 bytes, so a buffer of packed vectors needs this many readable
// bytes after its last vector (the extra bytes only ever reach nibbles 108..127).
inline constexpr std::size_t kSlack = 64;

// Offset of entry (r, c), c >= r, in the row-major upper-triangular layout of P1.
constexpr int p1_index(int r, int c) { return r * kV - r * (r - 1) / 2 + (c - r); }

// A vector of up to 128 GF(16) elements, element i in bits 4i..4i+3 (little-endian nibbles).
// m-vectors use elements 0..107; kernels may leave garbage in elements 108..127.
struct alignas(64) Vec {
  std::uint64_t w[8];
};

// Multiplication table of two scalars a, b: t[x] = (a * x) | (b * x) << 4 for x = 0..15. The
// AVX2 kernels feed it to a byte shuffle, getting both products at once; the portable ones read
// a and b from t[1].
struct alignas(16) Tab {
  std::uint8_t t[16];
};

// ---- GF(16) = GF(2)[x]/(x^4 + x + 1), all branch-free and table-free ----

inline constexpr std::uint64_t kNibLsb = 0x1111111111111111ULL;
inline constexpr std::uint64_t kNibMsb = 0x8888888888888888ULL;

inline std::uint8_t gf_mul(std::uint8_t a, std::uint8_t b) {
  unsigned p = 0;
  for (int i = 0; i < 4; ++i) p ^= (static_cast<unsigned>(a) & (1u << i)) * b;
  const unsigned top = p & 0xF0u;
  return static_cast<std::uint8_t>((p ^ (top >> 4) ^ (top >> 3)) & 0x0Fu);
}

inline std::uint8_t gf_inv(std::uint8_t a) {  // a^14; 0 maps to 0
  const std::uint8_t a2 = gf_mul(a, a), a4 = gf_mul(a2, a2), a8 = gf_mul(a4, a4);
  return gf_mul(a8, gf_mul(a4, a2));
}

// Sixteen packed elements times x.
inline std::uint64_t nib_mulx(std::uint64_t v) {
  const std::uint64_t t = v & kNibMsb;
  return ((v ^ t) << 1) ^ ((t >> 3) * 3);
}

// Sixteen packed elements times the scalar a (constant time in a).
inline std::uint64_t nib_mul(std::uint64_t v, std::uint8_t a_in) {
  std::uint64_t a = a_in;
  __asm__("" : "+r"(a));  // keep the bit masks below arithmetic
  std::uint64_t r = v & (0 - static_cast<std::uint64_t>(a & 1));
  v = nib_mulx(v);
  r ^= v & (0 - static_cast<std::uint64_t>((a >> 1) & 1));
  v = nib_mulx(v);
  r ^= v & (0 - static_cast<std::uint64_t>((a >> 2) & 1));
  v = nib_mulx(v);
  r ^= v & (0 - static_cast<std::uint64_t>((a >> 3) & 1));
  return r;
}

// Hides a value from the optimizer so that mask arithmetic on it cannot be turned back into a
// comparison (and from there into a branch, a split loop or a table index).
inline std::uint64_t ct_barrier(std::uint64_t x) {
  __asm__("" : "+r"(x));
  return x;
}

// Masks, all without branches: all ones when the condition holds.
inline std::uint64_t ct_is_zero(std::uint64_t x) {
  x = ct_barrier(x);
  return ((x | (0 - x)) >> 63) - 1;
}
inline std::uint64_t ct_eq(int a, int b) { return ct_is_zero(static_cast<std::uint64_t>(a ^ b)); }
inline std::uint64_t ct_gt(int a, int b) {  // a > b, for small non-negative values
  // Both operands are hidden, so that no induction variable mixes a loop counter with a secret.
  const std::uint64_t diff = ct_barrier(static_cast<std::uint64_t>(b)) - ct_barrier(static_cast<std::uint64_t>(a));
  return 0 - (ct_barrier(diff) >> 63);
}

// Marks secret-derived data that is public by design (the public seed, the salt, whether a
// signing attempt succeeded). Only the constant-time check build gives it an effect: there the
// secret key is poisoned for valgrind, and every branch or index on unmarked derived data fails.
#if defined(VANTOREL_MAYO3_CT_CHECK)
void declassify(const void* p, std::size_t n);
#else
inline void declassify(const void*, std::size_t) {}
#endif

inline std::uint8_t vec_get(const Vec& v, int i) {
  return static_cast<std::uint8_t>((v.w[i >> 4] >> (4 * (i & 15))) & 0xF);
}
inline void vec_xor_at(Vec& v, int i, std::uint8_t a) {
  v.w[i >> 4] ^= static_cast<std::uint64_t>(a & 0xF) << (4 * (i & 15));
}

// Reads one packed 54-byte m-vector (elements 108..127 cleared).
inline void load_mvec(const std::uint8_t* in, Vec& out) {
  std::memset(&out, 0, sizeof out);
  std::memcpy(out.w, in, kMBytes);
}
inline void store_mvec(const Vec& in, std::uint8_t* out) { std::memcpy(out, in.w, kMBytes); }

// Tables of a rows x cols matrix of scalars (values 0..15), rows taken in pairs:
// out[(row / 2) * cols + i] holds scalars[row * cols + i] (low) and the next row's (high; zero
// past the last row).
void make_tabs(const std::uint8_t* scalars, std::size_t rows, std::size_t cols, Tab* out);
constexpr std::size_t tab_rows(std::size_t rows) { return (rows + 1) / 2; }

// ---- Symmetric primitives (OpenSSL) ----

// SHAKE256 of the concatenation of up to four parts.
struct Part {
  const void* data;
  std::size_t size;
};
void shake256(std::uint8_t* out, std::size_t out_len, const Part* parts, std::size_t n_parts);

struct Kernels;

// AES-128 round keys, for kernels with their own keystream.
struct AesRoundKeys {
  alignas(16) std::uint8_t k[11][16];
};

// The keystream of AES-128 in counter mode with a zero initial counter (the counter block is the
// block index, big-endian), read in sequence: from the kernels when they provide it, else from
// OpenSSL.
class AesCtr {
 public:
  AesCtr(const std::uint8_t key[16], const Kernels& kernels);  // positioned at byte 0
  ~AesCtr();
  AesCtr(const AesCtr&) = delete;
  AesCtr& operator=(const AesCtr&) = delete;
  void seek(std::uint64_t byte_offset);
  void next(std::uint8_t* out, std::size_t len);  // the next len bytes

 private:
  const Kernels& kernels_;
  void* ctx_ = nullptr;  // OpenSSL's, when the kernels have no keystream
  AesRoundKeys keys_{};
  std::uint64_t pos_ = 0;
};

// ---- Compute kernels ----

struct Kernels {
  // For j < nk: out[j * out_stride] ^= sum_{i < count} a(j, i) * vec_i, where vec_i is the 64
  // bytes at base + offs[i] and a(j, i) the scalar of row j in the pair table
  // tabs[(j / 2) * tab_ld + i]. count <= kMaxTerms. Constant time in the scalars.
  void (*mul_add)(const std::uint8_t* base, const std::uint32_t* offs, std::size_t count, const Tab* tabs,
                  std::size_t tab_ld, std::size_t nk, Vec* out, std::size_t out_stride);
  // Bucket accumulation with PUBLIC indices: for i < count, j < kK:
  // bins[j * 16 + idx[i * kK + j]] ^= vec_i, vec_i = 64 bytes at base + i * stride.
  void (*bin_add)(const std::uint8_t* base, std::size_t stride, std::size_t count, const std::uint8_t* idx,
                  Vec* bins);
  // For j < nk: out[j] = sum_b b * bins[j * 16 + b]; then clears the bins.
  void (*bins_collapse)(Vec* bins, std::size_t nk, Vec* out);
  // Echelon form, with leading ones, of the m x (ko + 1) augmented system in rows[0..m), one
  // packed row per Vec. Constant time. Returns all ones when the first ko columns have rank m,
  // else zero (a secret-derived mask: the caller declassifies it).
  std::uint64_t (*echelon)(Vec* rows);
  // Whether products with public scalars are cheaper through bin_add/bins_collapse than
  // through mul_add.
  bool bins_for_public;
  // make_tabs (below), constant time in the scalars.
  void (*make_tabs)(const std::uint8_t* scalars, std::size_t rows, std::size_t cols, Tab* out);
  // AES-128 key expansion and keystream blocks first .. first + n - 1 (n whole blocks); both null
  // when OpenSSL provides the keystream.
  void (*aes_expand_key)(const std::uint8_t key[16], AesRoundKeys& keys);
  void (*aes_blocks)(const AesRoundKeys& keys, std::uint32_t first, std::size_t n, std::uint8_t* out);
  const char* name;
};
inline constexpr std::size_t kMaxTerms = 128;

// The pivot search of the echelon form looks this many rows past the last possible pivot row:
// a longer run of zeros below has negligible probability (16^-33).
inline constexpr int kPivotSearch = 32;

// An echelon form's result (see Kernels::echelon): full rank when its last row has a nonzero entry
// among the first ko columns and no pivot was lost (`lost` all ones otherwise).
inline std::uint64_t echelon_full_rank(const Vec& last_row, std::uint64_t lost) {
  std::uint64_t last = 0;
  for (int l = 0; l < 6; ++l) last |= last_row.w[l];
  last |= last_row.w[6] & ((1ULL << (4 * (kKO - 96))) - 1);
  return ~ct_is_zero(last) & ~lost;
}

// AES-128 with AES-NI (SSE4.1 and AES instructions): key expansion (also used with VAES) and the
// keystream eight blocks at a time.
void aes_expand_key_aesni(const std::uint8_t key[16], AesRoundKeys& keys);
void aes_blocks_aesni(const AesRoundKeys& keys, std::uint32_t first, std::size_t n, std::uint8_t* out);

extern const Kernels kPortableKernels;
extern const Kernels kAvx2Kernels;      // AVX2, keystream from OpenSSL
extern const Kernels kAvx2VaesKernels;  // AVX2, keystream from VAES
extern const Kernels kAvx512Kernels;    // AVX-512 F/BW/VL, keystream from AES-NI
bool cpu_has_avx2() noexcept;
bool cpu_has_vaes() noexcept;    // VAES and AES-NI (with AVX2)
bool cpu_has_avx512() noexcept;  // AVX-512 F, BW and VL (with the OS's 512-bit state) and AES-NI
const Kernels& kernels() noexcept;

}  // namespace vantorel::mayo3::detail
