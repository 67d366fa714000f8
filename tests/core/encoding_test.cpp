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

TEST(UnicodeTextToGbk, MarkedFilesBecomeGbkUpToTheirDamage) {
  using std::string_literals::operator""s;
  const std::string utf16Mark = "\xFF\xFE";
  const std::string utf8Mark = "\xEF\xBB\xBF";
  // 连衣裙\t12\r\n
  const std::string dressUtf16 =
      "\xDE\x8F\x63\x88\xD9\x88\t\0"
      "1\0"
      "2\0\r\0\n\0"s;
  const std::string dressUtf8 = "\xE8\xBF\x9E\xE8\xA1\xA3\xE8\xA3\x99\t12\r\n";
  const std::string dressGbk = "\xC1\xAC\xD2\xC2\xC8\xB9\t12\r\n";
  const struct {
    const char* what;
    std::string bytes;
    std::string text;
    UnicodeTextDamage damage;
    std::size_t damageOffset;
  } cases[] = {
      {"UTF-16LE", utf16Mark + dressUtf16, dressGbk, UnicodeTextDamage::kNone, 0},
      {"UTF-8", utf8Mark + dressUtf8, dressGbk, UnicodeTextDamage::kNone, 0},
      {"only the mark", utf16Mark, "", UnicodeTextDamage::kNone, 0},
      {"only the UTF-8 mark", utf8Mark, "", UnicodeTextDamage::kNone, 0},
      // A snowman and a character beyond the first plane have no GBK form;
      // é has one.
      {"characters GBK lacks", utf16Mark + "\x03\x26\x34\xD8\x1E\xDD\xE9\0"s, "??\xA8\xA6",
       UnicodeTextDamage::kNone, 0},
      {"UTF-8 beyond the first plane", utf8Mark + "\xF0\x9D\x84\x9E!", "?!",
       UnicodeTextDamage::kNone, 0},
      {"a zero unit stays", utf16Mark + "a\0\0\0b\0"s, "a\0b"s, UnicodeTextDamage::kNone, 0},
      {"odd number of bytes", utf16Mark + "a\0b\0c"s, "ab", UnicodeTextDamage::kOddByteCount, 6},
      {"lead surrogate alone",
       utf16Mark + "a\0\x34\xD8"
                   "b\0"s,
       "a", UnicodeTextDamage::kUnpairedSurrogate, 4},
      {"trail surrogate alone",
       utf16Mark + "a\0\x1E\xDD"
                   "b\0"s,
       "a", UnicodeTextDamage::kUnpairedSurrogate, 4},
      {"lead surrogate at the end", utf16Mark + "a\0\x34\xD8"s, "a",
       UnicodeTextDamage::kUnpairedSurrogate, 4},
      {"lead surrogate, then half a unit", utf16Mark + "a\0\x34\xD8\x1E"s, "a",
       UnicodeTextDamage::kUnpairedSurrogate, 4},
      {"overlong UTF-8",
       utf8Mark + "ab\xC0\xAF"
                  "cd",
       "ab", UnicodeTextDamage::kInvalidUtf8, 5},
      {"stray continuation byte", utf8Mark + "a\x80", "a", UnicodeTextDamage::kInvalidUtf8, 4},
      {"UTF-8 cut short", utf8Mark + "a\xE8\xBF", "a", UnicodeTextDamage::kInvalidUtf8, 4},
      {"encoded surrogate", utf8Mark + "\xED\xA0\x80", "", UnicodeTextDamage::kInvalidUtf8, 3},
      {"beyond U+10FFFF", utf8Mark + "x\xF4\x90\x80\x80", "x", UnicodeTextDamage::kInvalidUtf8, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ByteBlock bytes = c.bytes;
    const UnicodeTextFile file = UnicodeTextToGbk(bytes);
    EXPECT_TRUE(file.unicode);
    EXPECT_EQ(bytes, c.text);
    EXPECT_EQ(file.damage, c.damage);
    EXPECT_EQ(file.damageOffset, c.damageOffset);
  }

  // Without a mark nothing is guessed: GBK, UTF-16 big-endian, UTF-8 alike.
  for (const std::string& other : {dressGbk, dressUtf8, "\xFE\xFF\0a"s, "\xFF"s, ""s}) {
    ByteBlock bytes = other;
    const UnicodeTextFile file = UnicodeTextToGbk(bytes);
    EXPECT_FALSE(file.unicode);
    EXPECT_EQ(file.damage, UnicodeTextDamage::kNone);
    EXPECT_EQ(bytes, other);
  }
}

}  // namespace
}  // namespace korvessa
