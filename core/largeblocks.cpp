// The programs' allocation functions: blocks of a quarter megabyte and more
// (file contents, the text of a sheet, a table's arrays) are placed on large
// page boundaries and offered for large pages, so that filling them costs
// one fault per 2 MB instead of one per 4 KB. On virtual machines a fault
// costs several microseconds; a block of megabytes on small pages would take
// longer to enter than to fill. Smaller blocks come from malloc as usual;
// every block is freed with free.
//
// Linked into the programs only (korvessa, korvessa-merge, the benchmarks),
// and left out when a sanitizer brings its own allocation functions.
#include <cstddef>
#include <cstdlib>
#include <new>

#include "core/largepages.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define KORVESSA_SANITIZED_ALLOCATION 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KORVESSA_SANITIZED_ALLOCATION 1
#endif

namespace korvessa {

bool LargeBlocksInUse() {
#if defined(__linux__) && !defined(KORVESSA_SANITIZED_ALLOCATION)
  return true;
#else
  return false;
#endif
}

}  // namespace korvessa

#if defined(__linux__) && !defined(KORVESSA_SANITIZED_ALLOCATION)

namespace {

// From this size on a block starts on a large page. Below it the room a
// large page leaves unused would outweigh the faults it saves.
constexpr std::size_t kLargeBlockBytes = std::size_t{256} << 10;

void* TryAllocate(std::size_t bytes, std::size_t alignment) {
  if (bytes >= kLargeBlockBytes) return korvessa::AllocateLargePages(bytes, alignment);
  if (bytes == 0) bytes = 1;
  if (alignment <= alignof(std::max_align_t)) return std::malloc(bytes);
  // aligned_alloc wants a multiple of the alignment.
  const std::size_t rounded = (bytes + alignment - 1) & ~(alignment - 1);
  if (rounded < bytes) return nullptr;
  return std::aligned_alloc(alignment, rounded);
}

// As operator new does: the new-handler is called until memory comes or there
// is none.
void* Allocate(std::size_t bytes, std::size_t alignment) {
  for (;;) {
    if (void* p = TryAllocate(bytes, alignment)) return p;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

std::size_t Alignment(std::align_val_t alignment) { return static_cast<std::size_t>(alignment); }

}  // namespace

void* operator new(std::size_t bytes) { return Allocate(bytes, alignof(std::max_align_t)); }
void* operator new[](std::size_t bytes) { return Allocate(bytes, alignof(std::max_align_t)); }
void* operator new(std::size_t bytes, std::align_val_t alignment) {
  return Allocate(bytes, Alignment(alignment));
}
void* operator new[](std::size_t bytes, std::align_val_t alignment) {
  return Allocate(bytes, Alignment(alignment));
}
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
  try {
    return Allocate(bytes, alignof(std::max_align_t));
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
  try {
    return Allocate(bytes, alignof(std::max_align_t));
  } catch (...) {
    return nullptr;
  }
}
void* operator new(std::size_t bytes, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  try {
    return Allocate(bytes, Alignment(alignment));
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t bytes, std::align_val_t alignment,
                     const std::nothrow_t&) noexcept {
  try {
    return Allocate(bytes, Alignment(alignment));
  } catch (...) {
    return nullptr;
  }
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

#endif
