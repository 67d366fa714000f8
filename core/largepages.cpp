#include "core/largepages.h"

#include <cstdint>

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
