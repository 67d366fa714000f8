/*
 * Allocates large arrays on one of two paths chosen by size, and keeps at most one block ready
 * that one thread fills in while another works. Sizes from kLargePageBytes up come from
 * AllocateLargePages, and the rest from aligned operator new.
 */
#include "merge/mergememory.h"

#include <cstdlib>

#include "core/largepages.h"

namespace korvessa {
namespace {

bool IsLarge(std::size_t bytes) { return bytes >= kLargePageBytes; }

}  // namespace

void* AllocateLargeArray(std::size_t bytes, std::size_t alignment) {
  // FreeLargeArray must get the same bytes to pick the same path.
  if (!IsLarge(bytes)) return ::operator new(bytes, std::align_val_t(alignment));
  void* p = AllocateLargePages(bytes);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void FreeLargeArray(void* p, std::size_t bytes, std::size_t alignment) noexcept {
  if (!IsLarge(bytes)) {
    ::operator delete(p, std::align_val_t(alignment));
    return;
  }
  std::free(p);
}

void SpareBlock::Prepare() {
  if (ready_.load(std::memory_order_acquire) != nullptr) return;
  void* block = AllocateLargeArray(bytes_, alignment_);
  // A write to each small page enters it (or the large page it lies in).
  auto* bytes = static_cast<volatile char*>(block);
  constexpr std::size_t kSmallPage = 4096;
  // Writing each 4096-byte page now means Take's caller does not wait for the pages as it first
  // writes them.
  for (std::size_t i = 0; i < bytes_; i += kSmallPage) bytes[i] = 0;
  void* none = nullptr;
  // If another thread's Prepare already placed a block, this one is freed, so at most one block
  // waits.
  if (!ready_.compare_exchange_strong(none, block, std::memory_order_acq_rel)) {
    FreeLargeArray(block, bytes_, alignment_);
  }
}

void* SpareBlock::Take() {
  if (void* block = ready_.exchange(nullptr, std::memory_order_acq_rel)) return block;
  // With no block ready, Take's caller gets untouched memory and waits for its pages itself.
  return AllocateLargeArray(bytes_, alignment_);
}

void SpareBlock::Release() noexcept {
  if (void* block = ready_.exchange(nullptr, std::memory_order_acq_rel)) {
    FreeLargeArray(block, bytes_, alignment_);
  }
}

}  // namespace korvessa
