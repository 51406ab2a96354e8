#include "base/large_buffer.hpp"

#include <cstdint>
#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace vonel::base {

namespace {

constexpr size_t kHugePage = size_t{1} << 21;
constexpr size_t kLarge = 4 * kHugePage;

}  // namespace

void* allocate_large(size_t bytes) {
  if (bytes < kLarge) return ::operator new(bytes);
  void* p = ::operator new(bytes, std::align_val_t{kHugePage});
  // Platform layer: Linux backs an advised range with huge pages where whole ones fit; it starts on
  // one here, so only the tail short of a whole page takes small ones. Elsewhere nothing to ask.
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  madvise(p, bytes & ~(kHugePage - 1), MADV_HUGEPAGE);
#endif
  return p;
}

void free_large(void* p, size_t bytes) noexcept {
  if (bytes < kLarge)
    ::operator delete(p);
  else
    ::operator delete(p, std::align_val_t{kHugePage});
}

}  // namespace vonel::base
