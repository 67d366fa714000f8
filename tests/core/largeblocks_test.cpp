// The programs' allocation functions: large blocks start on large pages,
// every form of new and delete still keeps its promises.
#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "core/largepages.h"

namespace korvessa {
namespace {

bool OnBoundary(const void* p, std::size_t alignment) {
  return reinterpret_cast<std::uintptr_t>(p) % alignment == 0;
}

TEST(LargeBlocks, LargeBlocksStartOnLargePagesAndSmallOnesAreOrdinary) {
  if (!LargeBlocksInUse()) GTEST_SKIP() << "the allocation functions are the library's here";
  for (const std::size_t bytes : {std::size_t{256} << 10, std::size_t{3} << 20, kLargePageBytes}) {
    SCOPED_TRACE(bytes);
    void* p = ::operator new(bytes);
    EXPECT_TRUE(OnBoundary(p, kLargePageBytes));
    // The whole block is there to write to, up to the next large page.
    static_cast<char*>(p)[bytes - 1] = 1;
    ::operator delete(p, bytes);
  }
  // A string and a vector that grow past the threshold move onto large pages.
  std::string text(300 << 10, 'x');
  EXPECT_TRUE(OnBoundary(text.data(), kLargePageBytes));
  std::vector<int> numbers(1 << 20, 7);
  EXPECT_TRUE(OnBoundary(numbers.data(), kLargePageBytes));
  EXPECT_EQ(numbers.back(), 7);
  auto* small = new char[100];
  EXPECT_TRUE(OnBoundary(small, alignof(std::max_align_t)));
  delete[] small;
}

TEST(LargeBlocks, AlignedFormsKeepTheirAlignment) {
  for (const std::size_t alignment : {std::size_t{64}, std::size_t{4096}, std::size_t{4} << 20}) {
    for (const std::size_t bytes : {std::size_t{1}, std::size_t{100}, std::size_t{1} << 20}) {
      SCOPED_TRACE(testing::Message() << alignment << " " << bytes);
      void* p = ::operator new(bytes, std::align_val_t(alignment));
      EXPECT_TRUE(OnBoundary(p, alignment));
      static_cast<char*>(p)[bytes - 1] = 1;
      ::operator delete(p, bytes, std::align_val_t(alignment));
      void* q = ::operator new[](bytes, std::align_val_t(alignment), std::nothrow);
      ASSERT_NE(q, nullptr);
      EXPECT_TRUE(OnBoundary(q, alignment));
      ::operator delete[](q, std::align_val_t(alignment));
    }
  }
  void* empty = ::operator new(0);
  EXPECT_NE(empty, nullptr);
  ::operator delete(empty);
}

int handlerCalls = 0;
void GiveUp() {
  ++handlerCalls;
  std::set_new_handler(nullptr);
}

TEST(LargeBlocks, NoMemoryCallsTheNewHandlerThenFails) {
  // A sanitizer's own allocation functions stop the program instead.
  if (!LargeBlocksInUse()) GTEST_SKIP() << "the allocation functions are the library's here";
  // Beyond any address space there is.
  const std::size_t impossible = std::size_t{1} << 62;
  EXPECT_EQ(::operator new(impossible, std::nothrow), nullptr);
  EXPECT_EQ(::operator new[](impossible, std::align_val_t(64), std::nothrow), nullptr);
  handlerCalls = 0;
  std::set_new_handler(GiveUp);
  EXPECT_THROW(static_cast<void>(::operator new(impossible)), std::bad_alloc);
  EXPECT_EQ(handlerCalls, 1);
  std::set_new_handler(nullptr);
}

}  // namespace
}  // namespace korvessa
