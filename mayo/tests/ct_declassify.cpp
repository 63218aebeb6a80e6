// The constant-time check build's declassification: tells valgrind that data derived from the
// (poisoned) secret key is public by design.
#include <valgrind/memcheck.h>

#include "mayo/internal.hpp"

namespace vantorel::mayo3::detail {

void declassify(const void* p, std::size_t n) { (void)VALGRIND_MAKE_MEM_DEFINED(p, n); }

}  // namespace vantorel::mayo3::detail
