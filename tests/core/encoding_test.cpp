#include "core/encoding.h"

#include <gtest/gtest.h>

namespace korvessa {
namespace {

// "中文" in GBK.
constexpr std::string_view kZhongWen = "\xD6\xD0\xCE\xC4";

TEST(TextToWide, EmptyTextGivesEmptyBlockWithOrWithoutTerminator) {
  EXPECT_EQ(TextToWide(""), "");
  EXPECT_EQ(TextToWide("", true), "");
}

TEST(TextToWide, AddsTerminatorUnlessDropped) {
  EXPECT_EQ(TextToWide("/"), std::string("\x2F\x00\x00\x00", 4));
  EXPECT_EQ(TextToWide("/", true), std::string("\x2F\x00", 2));
  // U+4E2D U+6587, little-endian.
  EXPECT_EQ(TextToWide(kZhongWen), std::string("\x2D\x4E\x87\x65\x00\x00", 6));
  EXPECT_EQ(TextToWide(kZhongWen, true), std::string("\x2D\x4E\x87\x65", 4));
}

TEST(TextToWide, UsesTheDesktopCodePage) {
  // 0x80 is the euro sign in code page 936 (strict GB18030 has no such byte).
  EXPECT_EQ(TextToWide("\x80", true), std::string("\xAC\x20", 2));
  EXPECT_EQ(WideToText(std::string("\xAC\x20", 2)), "\x80");
}

TEST(WideToText, StopsAtTerminatorAndIgnoresOddByte) {
  EXPECT_EQ(WideToText(std::string("a\0b\0\0\0c\0", 8)), "ab");
  EXPECT_EQ(WideToText(std::string("a\0b\0c", 5)), "ab");
  EXPECT_EQ(WideToText(std::string("\x2D\x4E\x87\x65", 4)), kZhongWen);
  EXPECT_EQ(WideToText(""), "");
}

TEST(WideToText, CharactersWithoutGbkFormBecomeQuestionMarks) {
  struct Case {
    std::u16string units;
    std::string gbk;
  } cases[] = {
      {u"\xAC00", "?"},            // Hangul syllable
      {u"x\xD83D\xDE00y", "x?y"},  // emoji (surrogate pair)
      {u"\xD800", "?"},            // lone surrogate
      {u"\x00E9", "\xA8\xA6"},     // precomposed e acute exists in GBK
      {u"e\x0301", "\xA8\xA6"},    // ...and is composed from e + combining acute
      {u"q\x0301", "q?"},          // no precomposed form: the mark alone fails
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf16ToGbk(c.units), c.gbk);
  }
}

TEST(WideToText, EveryGbkCharacterSurvivesTheRoundTrip) {
  int checked = 0;
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail == 0x7F) continue;
      const std::string text = {'a', static_cast<char>(lead), static_cast<char>(trail), 'b'};
      const std::u16string units = GbkToUtf16(text);
      // Byte pairs that the code page leaves undefined are not characters.
      if (units.size() != 3 || units[1] == u'\xFFFD' || units[1] == u'\x1A') continue;
      ASSERT_EQ(WideToText(TextToWide(text)), text) << std::hex << lead << " " << trail;
      ++checked;
    }
  }
  // GBK defines more than 21,000 double-byte characters; most pairs are checked.
  EXPECT_GT(checked, 21000);
}

TEST(GbkToUtf8, ConvertsForTheNetworkLibrary) {
  EXPECT_EQ(GbkToUtf8(kZhongWen), "\xE4\xB8\xAD\xE6\x96\x87");
  EXPECT_EQ(GbkToUtf8("/a?b=1"), "/a?b=1");
  EXPECT_EQ(GbkToUtf8("\x80"), "\xE2\x82\xAC");
}

}  // namespace
}  // namespace korvessa
