// Memory for the merge's large arrays (the keyword index and the rows).
//
// Lookups land at random places in arrays of many megabytes; with the usual
// 4 KB pages nearly every one of them also misses the address translation
// cache. Arrays of 2 MB and more are therefore placed on 2 MB boundaries and
// offered to the system for large pages where it has them (Linux). Elsewhere,
// or when the system declines, they are ordinary memory.
#pragma once

#include <cstddef>
#include <new>

namespace korvessa {

// Allocates `bytes` aligned to `alignment` (at most the large page size).
void* AllocateLargeArray(std::size_t bytes, std::size_t alignment);
// Frees what AllocateLargeArray gave for the same `bytes` and `alignment`.
void FreeLargeArray(void* p, std::size_t bytes, std::size_t alignment) noexcept;

// A standard allocator over AllocateLargeArray, for std::vector.
template <class T>
struct LargeArrayAllocator {
  using value_type = T;

  LargeArrayAllocator() = default;
  template <class U>
  LargeArrayAllocator(const LargeArrayAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(AllocateLargeArray(n * sizeof(T), alignof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { FreeLargeArray(p, n * sizeof(T), alignof(T)); }

  template <class U>
  bool operator==(const LargeArrayAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace korvessa
