// Memory for the merge's large arrays (the keyword index and the rows).
//
// Lookups land at random places in arrays of many megabytes; with the usual
// 4 KB pages nearly every one of them also misses the address translation
// cache. Arrays of 2 MB and more are therefore placed on 2 MB boundaries and
// offered to the system for large pages where it has them (Linux). Elsewhere,
// or when the system declines, they are ordinary memory.
//
// Arrays that grow while the merge runs (the rows and their texts) grow by
// whole segments instead of moving to a larger array: nothing is copied, and
// fresh memory, which the system hands out page by page, is taken only once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "core/text.h"

namespace korvessa {

// Allocates `bytes` aligned to `alignment` (at most the large page size).
void* AllocateLargeArray(std::size_t bytes, std::size_t alignment);
// Frees what AllocateLargeArray gave for the same `bytes` and `alignment`.
void FreeLargeArray(void* p, std::size_t bytes, std::size_t alignment) noexcept;

// A block of fresh memory that one thread makes ready while another works.
// The system hands out fresh memory as it is first written to, a page at a
// time, and the thread that writes to it first waits meanwhile; a block made
// ready elsewhere spares the thread that takes it that wait.
class SpareBlock {
 public:
  SpareBlock(std::size_t bytes, std::size_t alignment) : bytes_(bytes), alignment_(alignment) {}
  // Moved while no other thread makes it ready: the ready block moves along.
  SpareBlock(SpareBlock&& other) noexcept
      : bytes_(other.bytes_),
        alignment_(other.alignment_),
        ready_(other.ready_.exchange(nullptr)) {}
  SpareBlock& operator=(SpareBlock&& other) noexcept {
    if (this != &other) {
      Release();
      bytes_ = other.bytes_;
      alignment_ = other.alignment_;
      ready_ = other.ready_.exchange(nullptr);
    }
    return *this;
  }
  ~SpareBlock() { Release(); }

  // On any thread: makes a block ready, unless one is.
  void Prepare();
  // The block made ready, or else a new one: AllocateLargeArray(bytes,
  // alignment), to be freed as such.
  void* Take();
  // Frees the block made ready, if there is one.
  void Release() noexcept;

 private:
  std::size_t bytes_;
  std::size_t alignment_;
  std::atomic<void*> ready_ = nullptr;
};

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

// An array of elements that need no destruction, in segments of
// 2^kSegmentBits elements each; elements never move.
template <class T, unsigned kSegmentBits>
class SegmentedArray {
  static_assert(std::is_trivially_destructible_v<T>);

 public:
  std::size_t size() const { return size_; }
  T& operator[](std::size_t i) { return segments_[i >> kSegmentBits].get()[i & kMask]; }
  const T& operator[](std::size_t i) const { return segments_[i >> kSegmentBits].get()[i & kMask]; }
  // A value-initialised element at the end.
  T& emplace_back() {
    if ((size_ >> kSegmentBits) == segments_.size()) {
      std::unique_ptr<T, Free> segment(static_cast<T*>(spare_.Take()));
      segments_.push_back(std::move(segment));
    }
    T* element = new (&(*this)[size_]) T();
    ++size_;
    return *element;
  }
  void clear() {
    segments_.clear();
    size_ = 0;
  }
  // On any thread, while elements are added on another: makes the memory of
  // the next segment ready (SpareBlock), unless it is.
  void PrepareSegment() const { spare_.Prepare(); }
  void ReleaseSpare() const noexcept { spare_.Release(); }

 private:
  static constexpr std::size_t kMask = (std::size_t{1} << kSegmentBits) - 1;
  struct Free {
    void operator()(T* p) const noexcept {
      FreeLargeArray(p, sizeof(T) << kSegmentBits, alignof(T));
    }
  };
  std::vector<std::unique_ptr<T, Free>> segments_;
  std::size_t size_ = 0;
  mutable SpareBlock spare_{sizeof(T) << kSegmentBits, alignof(T)};
};

// Texts kept together in blocks that never move: a text stays where Store
// put it until Clear.
class TextStore {
 public:
  // A copy of the texts one after the other.
  template <std::size_t N>
  const char* Store(const TextView (&texts)[N]) {
    std::size_t total = 0;
    for (const TextView& t : texts) total += t.size();
    char* out = Room(total);
    char* const start = out;
    for (const TextView& t : texts) {
      if (!t.empty()) std::memcpy(out, t.data(), t.size());
      out += t.size();
    }
    return start;
  }
  void Clear() {
    blocks_.clear();
    free_ = nullptr;
    left_ = 0;
  }
  // On any thread, while texts are stored on another: makes the memory of
  // the next block ready (SpareBlock), unless it is.
  void PrepareBlock() const { spare_.Prepare(); }
  void ReleaseSpare() const noexcept { spare_.Release(); }

 private:
  // A large page.
  static constexpr std::size_t kBlockBytes = std::size_t{2} << 20;
  struct Block {
    std::size_t size = 0;
    char* bytes = nullptr;
    Block(std::size_t n, SpareBlock& spare)
        : size(n),
          bytes(static_cast<char*>(n == kBlockBytes ? spare.Take() : AllocateLargeArray(n, 1))) {}
    Block(Block&& other) noexcept : size(other.size), bytes(other.bytes) { other.bytes = nullptr; }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    Block& operator=(Block&&) = delete;
    ~Block() {
      if (bytes != nullptr) FreeLargeArray(bytes, size, 1);
    }
  };
  char* Room(std::size_t bytes) {
    if (bytes > left_) {
      const std::size_t size = bytes > kBlockBytes ? bytes : kBlockBytes;
      blocks_.emplace_back(size, spare_);
      free_ = blocks_.back().bytes;
      left_ = size;
    }
    char* p = free_;
    free_ += bytes;
    left_ -= bytes;
    return p;
  }
  std::vector<Block> blocks_;
  char* free_ = nullptr;
  std::size_t left_ = 0;
  mutable SpareBlock spare_{kBlockBytes, 1};
};

}  // namespace korvessa
