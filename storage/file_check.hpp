#pragma once
// The structural check of a chain file at open (internal to the storage library).
//
// LMDB keeps no checksums and trusts every page it reads: a damaged page number, page kind or
// node offset makes a later read touch memory outside the file or stop the process on one of
// LMDB's assertions. So before a store uses a file it did not write itself in this run, the file
// is checked here, in two steps:
//   - check_meta_pages, before LMDB opens the file: the fields of the two meta pages that LMDB
//     uses before any transaction (kind, magic, version, page size);
//   - check_page_trees, after LMDB opened it and before the first transaction: every page
//     reachable from the live meta page's roots (the free-page list, the main table, and each
//     table it names) is inside the file and reached once, of the kind its place in the tree
//     calls for, with its counts, bounds, node offsets and sizes inside the page; overflow runs
//     lie inside the file; free-list entries name pages of the file; and each tree's recorded
//     depth and page and entry counts match what the walk found.
// Each returns why the file cannot be used, or nothing. The cost is one pass over the headers
// and nodes of the reachable pages: linear in the file's size; overflow pages (block bodies) are
// read only at the first page of each run.
//
// Not detected: damage that keeps every page well formed (a changed byte inside a key or a stored
// value, keys out of order). Such bytes are returned as stored; block reads check their own bytes
// (ChainStore::read_block).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace vantorel::detail {

class Env;

std::optional<std::string> check_meta_pages(const std::filesystem::path& path);
std::optional<std::string> check_page_trees(Env& env);

// The walk of check_page_trees over a file image, using the meta page of transaction `txnid`
// (the newer of the two when `txnid` is 0).
std::optional<std::string> check_page_trees(std::span<const std::uint8_t> file, std::uint64_t txnid);

}  // namespace vantorel::detail
