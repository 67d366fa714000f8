// Large buffers about to be filled: fresh memory is entered a small page at a
// time, each a fault, and faults cost much on virtual machines. Buffers of
// megabytes are therefore offered to the system for large pages where it has
// them (Linux). Only advice: the memory works the same either way.
#pragma once

#include <cstddef>
#include <string>

namespace korvessa {

// The size of a large page where the system has them (x86-64 Linux).
inline constexpr std::size_t kLargePageBytes = std::size_t{2} << 20;

// The whole small pages within [data, data + bytes), when they are many.
void OfferLargePages(void* data, std::size_t bytes);

// `bytes` rounded up to whole large pages, starting on a large page boundary
// (or on one of `alignment`, when that is larger) and offered for large
// pages; nullptr when there is no such memory. Freed with std::free.
void* AllocateLargePages(std::size_t bytes, std::size_t alignment = kLargePageBytes);

// Room for `bytes` bytes in `block` (std::string::reserve), the room offered
// for large pages.
void ReserveLargeBlock(std::string& block, std::size_t bytes);

// Whether the program's allocation functions place large blocks on large
// pages (largeblocks.cpp, which only programs link).
bool LargeBlocksInUse();

}  // namespace korvessa
