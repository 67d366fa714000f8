#include "core/largepages.h"

#include <cstdint>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace korvessa {

void OfferLargePages([[maybe_unused]] void* data, [[maybe_unused]] std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kPage = 4096;
  if (bytes < kLargePageBytes) return;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = (start + kPage - 1) & ~(kPage - 1);
  const std::uintptr_t end = (start + bytes) & ~(kPage - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

void* AllocateLargePages(std::size_t bytes, std::size_t alignment) {
  if (bytes > static_cast<std::size_t>(-1) - kLargePageBytes) return nullptr;
  // Whole large pages, so that the block's last one is entered at once too
  // (and aligned_alloc wants a multiple of the alignment).
  const std::size_t rounded = (bytes + kLargePageBytes - 1) & ~(kLargePageBytes - 1);
  void* p = std::aligned_alloc(alignment > kLargePageBytes ? alignment : kLargePageBytes, rounded);
  if (p != nullptr) OfferLargePages(p, rounded);
  return p;
}

void ReserveLargeBlock(std::string& block, std::size_t bytes) {
  if (bytes <= block.capacity()) return;
  // Whole large pages: a block that is filled again and again with about as
  // many bytes (one report file after another) then seldom has to move, and
  // is not filled with zeros anew each time it does.
  if (bytes >= kLargePageBytes && bytes <= block.max_size() - kLargePageBytes) {
    bytes = (bytes + kLargePageBytes - 1) / kLargePageBytes * kLargePageBytes;
  }
  block.reserve(bytes);
  OfferLargePages(block.data(), block.capacity());
}

}  // namespace korvessa
