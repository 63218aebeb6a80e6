#include "storage/file_check.hpp"

#include <fcntl.h>
#include <lmdb.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "storage/lmdb_env.hpp"

namespace vantorel::detail {

namespace {

// ---- LMDB 0.9's on-disk layout (64-bit build, no MDB_VL32) ---------------------------------
//
// Page header (16 bytes): page number u64, pad u16, flags u16, then lower u16 and upper u16
// (branch and leaf pages: the ends of the free gap) or the page count u32 (the first page of an
// overflow run); then one u16 node offset per key. Node (8-byte header): lo u16, hi u16, flags
// u16, key size u16, the key, then (leaf) the value or the 8-byte number of its overflow run.
// A branch node's child page is lo | hi << 16 | flags << 32; a leaf node's value size is
// lo | hi << 16. Meta page: the header, then magic u32, version u32, address u64, map size u64,
// the records of the free-page tree and the main tree (48 bytes each), last page u64, txnid u64.
// Tree record: pad u32 (the page size in the free tree's record of a meta page), flags u16,
// depth u16, branch pages u64, leaf pages u64, overflow pages u64, entries u64, root u64.
constexpr std::uint32_t kPageSize = 4096;
constexpr std::size_t kPageHeader = 16;
constexpr std::size_t kNodeHeader = 8;
constexpr std::size_t kTreeRecord = 48;
constexpr std::uint64_t kMetaPages = 2;
constexpr std::uint64_t kNoPage = ~std::uint64_t{0};
constexpr unsigned kMaxDepth = 32;  // LMDB's cursor holds at most 32 pages of a path

constexpr std::uint16_t kBranch = 0x01, kLeaf = 0x02, kOverflow = 0x04, kMeta = 0x08, kDirty = 0x10;
constexpr std::uint16_t kBigData = 0x01, kSubData = 0x02, kDupData = 0x04;
constexpr std::uint32_t kMagic = 0xBEEFC0DE;
constexpr std::uint32_t kVersion = 1;

// Meta page field offsets from the page start.
constexpr std::size_t kMetaMagic = kPageHeader, kMetaVersion = kPageHeader + 4;
constexpr std::size_t kMetaFreeTree = kPageHeader + 24, kMetaMainTree = kMetaFreeTree + kTreeRecord;
constexpr std::size_t kMetaLastPage = kMetaMainTree + kTreeRecord, kMetaTxnid = kMetaLastPage + 8;
constexpr std::size_t kMetaEnd = kMetaTxnid + 8;

template <class T>
T load(const std::uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

std::string hex16(std::uint16_t v) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "0x";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kDigits[(v >> shift) & 0xF]);
  return out;
}

std::string damaged(const std::string& what) { return "database file is damaged: " + what; }

struct TreeRecord {
  std::uint16_t flags = 0;
  std::uint16_t depth = 0;
  std::uint64_t branch_pages = 0;
  std::uint64_t leaf_pages = 0;
  std::uint64_t overflow_pages = 0;
  std::uint64_t entries = 0;
  std::uint64_t root = kNoPage;
};

TreeRecord tree_record(const std::uint8_t* p) {
  return TreeRecord{load<std::uint16_t>(p + 4),  load<std::uint16_t>(p + 6),  load<std::uint64_t>(p + 8),
                    load<std::uint64_t>(p + 16), load<std::uint64_t>(p + 24), load<std::uint64_t>(p + 32),
                    load<std::uint64_t>(p + 40)};
}

// Why the first kMetaEnd bytes of meta page `n` are not a meta page of a 4 KiB-page file.
std::optional<std::string> meta_fault(const std::uint8_t* page, unsigned n) {
  const std::string which = "meta page " + std::to_string(n);
  if (!(load<std::uint16_t>(page + 10) & kMeta)) return damaged(which + " is not marked as a meta page");
  if (load<std::uint32_t>(page + kMetaMagic) != kMagic) return damaged(which + " has no LMDB magic number");
  if (load<std::uint32_t>(page + kMetaVersion) != kVersion) return damaged(which + " has an unknown format version");
  const std::uint32_t page_size = load<std::uint32_t>(page + kMetaFreeTree);
  if (page_size != kPageSize) {
    return damaged(which + " gives a page size of " + std::to_string(page_size) + " bytes, not " +
                   std::to_string(kPageSize));
  }
  return std::nullopt;
}

// ---- The walk -------------------------------------------------------------------------------

class Walker {
 public:
  Walker(std::span<const std::uint8_t> file, std::uint64_t page_limit)
      : file_(file), limit_(page_limit), seen_((page_limit + 63) / 64, 0) {}

  // Walks one tree; `kind` says what its leaves hold.
  enum class Leaves { FreeList, Tables, Values };
  std::optional<std::string> walk(const std::string& name, const TreeRecord& record, Leaves kind);

  // The table records the main tree's leaves named, in the order met.
  std::vector<std::pair<std::string, TreeRecord>> tables;

 private:
  struct Counts {
    std::uint64_t branch = 0, leaf = 0, overflow = 0, entries = 0;
  };

  const std::uint8_t* page(std::uint64_t n) const { return file_.data() + n * kPageSize; }
  // Claims page n for the tree (every page is reached once); why not, or nothing.
  // `where` gives the text naming the referrer, built only for a fault.
  template <class Where>
  std::optional<std::string> claim(std::uint64_t n, const Where& where);
  std::optional<std::string> visit_node(const std::string& name, std::uint64_t pgno, const std::uint8_t* node,
                                        std::size_t room, bool branch, bool first_of_branch, Leaves kind,
                                        bool integer_keys, Counts& counts, std::uint64_t& child);
  std::optional<std::string> check_free_list(const std::string& where, const std::uint8_t* value, std::uint64_t size);

  std::span<const std::uint8_t> file_;
  std::uint64_t limit_;  // pages that may be reached: those of the live commit inside the file
  std::vector<std::uint64_t> seen_;
};

template <class Where>
std::optional<std::string> Walker::claim(std::uint64_t n, const Where& where) {
  if (n < kMetaPages || n >= limit_) {
    return damaged(where() + " refers to page " + std::to_string(n) + ", outside the file's " +
                   std::to_string(limit_) + " pages");
  }
  std::uint64_t& word = seen_[n / 64];
  const std::uint64_t bit = std::uint64_t{1} << (n % 64);
  if (word & bit) return damaged(where() + " refers to page " + std::to_string(n) + ", which is reached twice");
  word |= bit;
  return std::nullopt;
}

std::optional<std::string> Walker::check_free_list(const std::string& where, const std::uint8_t* value,
                                                   std::uint64_t size) {
  // A list of page numbers, its length first.
  if (size < 8 || size % 8 != 0) return damaged(where + " holds a free-page list of " + std::to_string(size) + " bytes");
  const std::uint64_t count = load<std::uint64_t>(value);
  if (count > size / 8 - 1) {
    return damaged(where + " holds a free-page list of " + std::to_string(count) + " pages in " +
                   std::to_string(size) + " bytes");
  }
  for (std::uint64_t i = 1; i <= count; ++i) {
    const std::uint64_t n = load<std::uint64_t>(value + 8 * i);
    if (n < kMetaPages || n >= limit_) {
      return damaged(where + " lists free page " + std::to_string(n) + ", outside the file's " +
                     std::to_string(limit_) + " pages");
    }
  }
  return std::nullopt;
}

std::optional<std::string> Walker::visit_node(const std::string& name, std::uint64_t pgno, const std::uint8_t* node,
                                              std::size_t room, bool branch, bool first_of_branch, Leaves kind,
                                              bool integer_keys, Counts& counts, std::uint64_t& child) {
  const auto where = [&] { return "page " + std::to_string(pgno) + " of " + name; };
  const std::uint16_t lo = load<std::uint16_t>(node), hi = load<std::uint16_t>(node + 2);
  const std::uint16_t flags = load<std::uint16_t>(node + 4), key_size = load<std::uint16_t>(node + 6);
  if (kNodeHeader + key_size > room) return damaged(where() + " has a key running past the page's end");
  // LMDB compares 8 bytes of every key of an integer-key table but a branch page's first, which
  // it never compares.
  if (integer_keys && key_size != 8 && !(branch && first_of_branch)) {
    return damaged(where() + " has a key of " + std::to_string(key_size) + " bytes in a table of 8-byte keys");
  }
  if (branch) {
    child = lo | (std::uint64_t{hi} << 16) | (std::uint64_t{flags} << 32);
    return std::nullopt;
  }
  ++counts.entries;
  const std::uint64_t value_size = lo | (std::uint64_t{hi} << 16);
  const std::uint8_t* value = node + kNodeHeader + key_size;
  const std::size_t value_room = room - kNodeHeader - key_size;
  if (flags & kDupData) return damaged(where() + " has a node with duplicate values, which this store never writes");
  if ((flags & kSubData) != 0) {
    if (kind != Leaves::Tables || (flags & kBigData) || value_size != kTreeRecord || value_room < kTreeRecord) {
      return damaged(where() + " has a table record where none belongs");
    }
    tables.emplace_back(std::string(reinterpret_cast<const char*>(node + kNodeHeader), key_size),
                        tree_record(value));
    return std::nullopt;
  }
  if (kind == Leaves::Tables) return damaged(where() + " has a value where a table record belongs");
  if (!(flags & kBigData)) {
    if (value_size > value_room) return damaged(where() + " has a value running past the page's end");
    if (kind == Leaves::FreeList) return check_free_list(where(), value, value_size);
    return std::nullopt;
  }
  // The value lies in a run of overflow pages.
  if (value_room < 8) return damaged(where() + " has an overflow page number running past the page's end");
  const std::uint64_t first = load<std::uint64_t>(value);
  if (auto fault = claim(first, where)) return fault;
  const std::uint8_t* head = page(first);
  const std::uint16_t head_flags = load<std::uint16_t>(head + 10) & ~kDirty;
  const std::uint64_t pages = load<std::uint32_t>(head + 12);
  const auto run = [&] { return "overflow page " + std::to_string(first) + " of " + name; };
  if (load<std::uint64_t>(head) != first) return damaged(run() + " carries the number " + std::to_string(load<std::uint64_t>(head)));
  if (head_flags != kOverflow) return damaged(run() + " is not marked as an overflow page (flags " + hex16(head_flags) + ")");
  if (pages == 0 || pages > limit_ - first) {
    return damaged(run() + " spans " + std::to_string(pages) + " pages, past the file's " + std::to_string(limit_));
  }
  if (value_size > pages * kPageSize - kPageHeader) {
    return damaged(run() + " spans " + std::to_string(pages) + " pages, too few for its " + std::to_string(value_size) +
                   " bytes");
  }
  for (std::uint64_t n = first + 1; n < first + pages; ++n) {
    if (auto fault = claim(n, run)) return fault;
  }
  counts.overflow += pages;
  if (kind == Leaves::FreeList) return check_free_list(where(), head + kPageHeader, value_size);
  return std::nullopt;
}

std::optional<std::string> Walker::walk(const std::string& name, const TreeRecord& record, Leaves kind) {
  if (record.root == kNoPage) {
    if (record.depth != 0 || record.entries != 0 || record.branch_pages != 0 || record.leaf_pages != 0 ||
        record.overflow_pages != 0) {
      return damaged(name + " is recorded as empty but with pages or entries");
    }
    return std::nullopt;
  }
  if (record.depth == 0 || record.depth > kMaxDepth) {
    return damaged(name + " is recorded with a depth of " + std::to_string(record.depth));
  }
  const bool integer_keys = (record.flags & MDB_INTEGERKEY) != 0;
  if ((record.flags & ~static_cast<unsigned>(MDB_INTEGERKEY)) != 0) {
    return damaged(name + " is recorded with table flags " + hex16(record.flags) + ", which this store never uses");
  }
  // LMDB lets a branch page of the free-page tree hold a single key; every other has two or more.
  const std::uint16_t min_branch_keys = kind == Leaves::FreeList ? 1 : 2;

  Counts counts;
  struct Pending {
    std::uint64_t pgno;
    unsigned depth;  // 1 for the root
  };
  std::vector<Pending> pending{{record.root, 1}};
  if (auto fault = claim(record.root, [&] { return "the root of " + name; })) return fault;
  while (!pending.empty()) {
    const Pending at = pending.back();
    pending.pop_back();
    const std::uint8_t* p = page(at.pgno);
    const auto where = [&] { return "page " + std::to_string(at.pgno) + " of " + name; };
    if (load<std::uint64_t>(p) != at.pgno) {
      return damaged(where() + " carries the number " + std::to_string(load<std::uint64_t>(p)));
    }
    const std::uint16_t flags = load<std::uint16_t>(p + 10) & ~kDirty;
    const bool branch = at.depth < record.depth;
    const std::uint16_t want = branch ? kBranch : kLeaf;
    if (flags != want) {
      return damaged(where() + " is not a " + (branch ? "branch" : "leaf") + " page (flags " + hex16(flags) + ")");
    }
    const std::uint16_t lower = load<std::uint16_t>(p + 12), upper = load<std::uint16_t>(p + 14);
    if (lower < kPageHeader || (lower - kPageHeader) % 2 != 0 || lower > upper || upper > kPageSize) {
      return damaged(where() + " has free-space bounds " + std::to_string(lower) + ".." + std::to_string(upper) +
                     " that do not fit the page");
    }
    const std::size_t keys = (lower - kPageHeader) / 2;
    if (keys < (branch ? min_branch_keys : 1u)) {
      return damaged(where() + " holds " + std::to_string(keys) + " keys, too few for a " +
                     (branch ? "branch" : "leaf") + " page");
    }
    if (branch) ++counts.branch;
    else ++counts.leaf;
    for (std::size_t i = 0; i < keys; ++i) {
      const std::uint16_t offset = load<std::uint16_t>(p + kPageHeader + 2 * i);
      if (offset < upper || offset % 2 != 0 || std::size_t{offset} + kNodeHeader > kPageSize) {
        return damaged(where() + " has a node at offset " + std::to_string(offset) + ", outside its node area");
      }
      std::uint64_t child = kNoPage;
      if (auto fault = visit_node(name, at.pgno, p + offset, kPageSize - offset, branch, i == 0, kind, integer_keys,
                                  counts, child)) {
        return fault;
      }
      if (branch) {
        if (auto fault = claim(child, where)) return fault;
        pending.push_back({child, at.depth + 1});
      }
    }
  }
  if (counts.branch != record.branch_pages || counts.leaf != record.leaf_pages ||
      counts.overflow != record.overflow_pages || counts.entries != record.entries) {
    return damaged(name + " holds " + std::to_string(counts.branch) + " branch, " + std::to_string(counts.leaf) +
                   " leaf and " + std::to_string(counts.overflow) + " overflow pages and " +
                   std::to_string(counts.entries) + " entries, but is recorded with " +
                   std::to_string(record.branch_pages) + ", " + std::to_string(record.leaf_pages) + ", " +
                   std::to_string(record.overflow_pages) + " and " + std::to_string(record.entries));
  }
  return std::nullopt;
}

// The meta page of transaction `txnid`, or the newer of the two when `txnid` is 0, as LMDB
// chooses; nullptr when neither is that transaction's. The file holds both meta pages.
const std::uint8_t* live_meta(std::span<const std::uint8_t> file, std::uint64_t txnid) {
  const std::uint8_t* meta = nullptr;
  for (unsigned n = 0; n < kMetaPages; ++n) {
    const std::uint8_t* m = file.data() + n * kPageSize;
    const std::uint64_t id = load<std::uint64_t>(m + kMetaTxnid);
    if (txnid != 0 ? id == txnid : (meta == nullptr || id > load<std::uint64_t>(meta + kMetaTxnid))) meta = m;
  }
  return meta;
}

// How often opening begins its check again when two commits of another process replaced the
// meta page of the check's snapshot before it was read.
constexpr int kSnapshotAttempts = 8;

}  // namespace

std::optional<std::string> check_meta_pages(const std::filesystem::path& path) {
  // LMDB reads the second meta page at the offset the first one's page size gives, and divides by
  // that size: it must be checked before LMDB sees it. A file too short for the two meta pages is
  // left to LMDB, which refuses it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;  // missing (to be created) or unreadable: LMDB reports it
  std::optional<std::string> fault;
  std::array<std::uint8_t, kMetaEnd> head{};
  for (unsigned n = 0; n < kMetaPages && !fault; ++n) {
    if (::pread(fd, head.data(), head.size(), static_cast<off_t>(n) * kPageSize) != static_cast<ssize_t>(head.size())) {
      break;
    }
    fault = meta_fault(head.data(), n);
  }
  ::close(fd);
  return fault;
}

std::optional<std::string> check_page_trees(std::span<const std::uint8_t> file, std::uint64_t txnid) {
  const std::uint64_t file_pages = file.size() / kPageSize;
  if (file_pages < kMetaPages) return damaged("the file holds no meta pages");
  for (unsigned n = 0; n < kMetaPages; ++n) {
    if (auto fault = meta_fault(file.data() + n * kPageSize, n)) return fault;
  }
  const std::uint8_t* meta = live_meta(file, txnid);
  if (meta == nullptr) return damaged("no meta page belongs to transaction " + std::to_string(txnid));
  const std::uint64_t last_page = load<std::uint64_t>(meta + kMetaLastPage);
  if (last_page >= file_pages) {
    return damaged("the last commit uses " + std::to_string(last_page + 1) + " pages, but the file holds " +
                   std::to_string(file_pages));
  }
  const TreeRecord main_tree = tree_record(meta + kMetaMainTree);
  // The free-page tree's flags are the environment's; its keys are always 8-byte integers.
  TreeRecord free_tree = tree_record(meta + kMetaFreeTree);
  free_tree.flags = MDB_INTEGERKEY;

  Walker walker(file.first(file_pages * kPageSize), last_page + 1);
  if (auto fault = walker.walk("the free-page list", free_tree, Walker::Leaves::FreeList)) return fault;
  if (auto fault = walker.walk("the main table", main_tree, Walker::Leaves::Tables)) return fault;
  const auto tables = walker.tables;
  for (const auto& [name, record] : tables) {
    if (auto fault = walker.walk("table \"" + name + "\"", record, Walker::Leaves::Values)) return fault;
  }
  return std::nullopt;
}

std::optional<std::string> check_page_trees(Env& env) {
  // The walk reads the file beside LMDB, inside a read transaction: the pages of its snapshot
  // cannot be reused by another process's commit meanwhile. The file only grows, so its size is
  // read after the transaction began.
  for (int attempt = 1;; ++attempt) {
    Txn txn;
    if (const int rc = Txn::begin(env, false, txn); rc != 0) {
      return "cannot begin a read transaction to check the file: " + std::string(mdb_strerror(rc));
    }
    int fd = -1;
    struct stat st {};
    if (mdb_env_get_fd(env.handle(), &fd) != 0 || ::fstat(fd, &st) != 0) return "cannot read the database file's size";
    const auto size = static_cast<std::size_t>(st.st_size);
    if (size < kMetaPages * kPageSize) return damaged("the file holds no meta pages");
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) return "cannot map the database file to check it: " + std::string(std::strerror(errno));
    ::madvise(map, size, MADV_SEQUENTIAL);
    const std::span<const std::uint8_t> file(static_cast<const std::uint8_t*>(map), size);
    const std::uint64_t txnid = mdb_txn_id(txn.handle());
    std::optional<std::string> fault;
    const bool replaced = live_meta(file, txnid) == nullptr && attempt < kSnapshotAttempts;
    if (!replaced) fault = check_page_trees(file, txnid);
    ::munmap(map, size);
    if (!replaced) return fault;
  }
}

}  // namespace vantorel::detail
