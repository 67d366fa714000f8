#include "merge/mergememory.h"

#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace korvessa {
namespace {

constexpr std::size_t kLargePage = std::size_t{2} << 20;

bool IsLarge(std::size_t bytes) { return bytes >= kLargePage; }

}  // namespace

void* AllocateLargeArray(std::size_t bytes, std::size_t alignment) {
  if (!IsLarge(bytes)) return ::operator new(bytes, std::align_val_t(alignment));
  // aligned_alloc wants a multiple of the alignment.
  const std::size_t rounded = (bytes + kLargePage - 1) / kLargePage * kLargePage;
  if (rounded < bytes) throw std::bad_alloc();
  void* p = std::aligned_alloc(kLargePage, rounded);
  if (p == nullptr) throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // Only advice: without large pages the memory works the same.
  madvise(p, rounded, MADV_HUGEPAGE);
#endif
  return p;
}

void FreeLargeArray(void* p, std::size_t bytes, std::size_t alignment) noexcept {
  if (!IsLarge(bytes)) {
    ::operator delete(p, std::align_val_t(alignment));
    return;
  }
  std::free(p);
}

}  // namespace korvessa
