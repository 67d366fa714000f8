/*
 * Checks the helpers that move between byte blocks and text: text conversion stops at the first
 * zero byte, while length, left part, blanks and concatenation keep zero bytes as ordinary data.
 * It also covers copying bytes from an address and combining flags with a bitwise or.
 */
#include <gtest/gtest.h>

#include "core/text.h"

namespace korvessa {
namespace {

using namespace std::string_literals;

TEST(Bytes, TextToBytesAndBack) {
  EXPECT_EQ(TextToBytes(""), ""s);
  EXPECT_EQ(TextToBytes("a\xD6\xD0"), "a\xD6\xD0"s);

  struct Case {
    ByteBlock block;
    Text text;
  };
  // clang-format off
  const Case cases[] = {
      {""s, ""},
      {"abc"s, "abc"},
      {"ab\0cd"s, "ab"},
      {"\0abc"s, ""},
      {"abc\0"s, "abc"},
      {"\xD6\xD0\0\0"s, "\xD6\xD0"},
  };
  // clang-format on
  EXPECT_EQ(BytesToText("abc"), "abc");
  for (const Case& c : cases) {
    // Both the view and the moved-block overloads are checked, so each must cut at the first zero
    // byte the same way.
    EXPECT_EQ(BytesToText(std::string_view(c.block)), c.text);
    ByteBlock moved = c.block;
    EXPECT_EQ(BytesToText(std::move(moved)), c.text);
  }
}

TEST(Bytes, LengthLeftBlankConcat) {
  EXPECT_EQ(BytesLength(""), 0);
  EXPECT_EQ(BytesLength("a\0b"s), 3);

  struct LeftCase {
    int n;
    ByteBlock expected;
  };
  const ByteBlock block = "a\0bc"s;
  // A negative count gives nothing, and a count past the end gives the whole block.
  const LeftCase lefts[] = {{-1, ""s}, {0, ""s}, {2, "a\0"s}, {4, block}, {100, block}};
  for (const LeftCase& c : lefts) {
    EXPECT_EQ(BytesLeft(block, c.n), c.expected) << "n " << c.n;
  }

  EXPECT_EQ(BlankBytes(-3), ""s);
  EXPECT_EQ(BlankBytes(0), ""s);
  EXPECT_EQ(BlankBytes(3), "\0\0\0"s);

  EXPECT_EQ(ConcatBytes(""s, ""s), ""s);
  EXPECT_EQ(ConcatBytes("a\0"s, ""s, "\0b"s), "a\0\0b"s);
}

TEST(Bytes, FromAddress) {
  const char raw[] = {'x', '\0', 'y', 'z'};
  EXPECT_EQ(BytesFromAddress(raw, 4), "x\0yz"s);
  EXPECT_EQ(BytesFromAddress(raw + 2, 1), "y"s);
  EXPECT_EQ(BytesFromAddress(raw, 0), ""s);
  // A null address gives an empty block even with a nonzero length.
  EXPECT_EQ(BytesFromAddress(nullptr, 5), ""s);
}

TEST(Bytes, BitOr) {
  EXPECT_EQ(BitOr(1, 2), 3);
  EXPECT_EQ(BitOr(0x100, 0x2, 0x2, 0x40), 0x142);
  // -1 has every bit set, so or-ing keeps -1.
  EXPECT_EQ(BitOr(-1, 5), -1);
  EXPECT_EQ(BitOr(0, 0), 0);
}

}  // namespace
}  // namespace korvessa
