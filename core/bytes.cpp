/*
 * Converts between texts and byte blocks: a block read as a text ends at its first zero byte,
 * sizes are reported as int clamped at INT_MAX, and a negative or zero count, or a null address,
 * gives an empty block.
 */
#include <cstring>

#include "core/bytecompare.h"
#include "core/text.h"

namespace korvessa {

using bytecompare::ClampSize;

ByteBlock TextToBytes(TextView text) { return ByteBlock(text); }

// With no zero byte, find returns npos and substr(0, npos) keeps the whole block.
Text BytesToText(std::string_view block) {
  const std::size_t zero = block.find('\0');
  return Text(block.substr(0, zero));
}

Text BytesToText(ByteBlock&& block) {
  // Reuses the block's storage; a 300 MB file need not be copied.
  const std::size_t zero = block.find('\0');
  if (zero != ByteBlock::npos) {
    block.resize(zero);
  }
  return std::move(block);
}

int BytesLength(std::string_view block) { return ClampSize(block.size()); }

// An n beyond the block's size takes the whole block, as substr clamps the count.
ByteBlock BytesLeft(std::string_view block, int n) {
  if (n < 0) {
    return {};
  }
  return ByteBlock(block.substr(0, static_cast<std::size_t>(n)));
}

ByteBlock BlankBytes(int n) {
  if (n <= 0) {
    return {};
  }
  return ByteBlock(static_cast<std::size_t>(n), '\0');
}

// The total is reserved first so that appending every block allocates once.
ByteBlock ConcatBytes(std::initializer_list<std::string_view> blocks) {
  std::size_t total = 0;
  for (std::string_view block : blocks) {
    total += block.size();
  }
  ByteBlock result;
  result.reserve(total);
  for (std::string_view block : blocks) {
    result.append(block);
  }
  return result;
}

ByteBlock BytesFromAddress(const void* address, int length) {
  if (address == nullptr || length <= 0) {
    return {};
  }
  return ByteBlock(static_cast<const char*>(address), static_cast<std::size_t>(length));
}

}  // namespace korvessa
