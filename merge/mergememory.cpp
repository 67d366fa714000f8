#include "merge/mergememory.h"

#include <cstdlib>

#include "core/largepages.h"

namespace korvessa {
namespace {

constexpr std::size_t kLargePage = kLargePageBytes;

bool IsLarge(std::size_t bytes) { return bytes >= kLargePage; }

}  // namespace

void* AllocateLargeArray(std::size_t bytes, std::size_t alignment) {
  if (!IsLarge(bytes)) return ::operator new(bytes, std::align_val_t(alignment));
  // aligned_alloc wants a multiple of the alignment.
  const std::size_t rounded = (bytes + kLargePage - 1) / kLargePage * kLargePage;
  if (rounded < bytes) throw std::bad_alloc();
  void* p = std::aligned_alloc(kLargePage, rounded);
  if (p == nullptr) throw std::bad_alloc();
  OfferLargePages(p, rounded);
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
