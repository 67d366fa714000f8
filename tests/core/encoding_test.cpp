#include "core/encoding.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

// Where code page 936 as the desktop has it and other GBK tables (glibc's
// CP936, for one) part ways: the user-defined areas, which the desktop maps to
// private-use characters, and 0xFF alone. Every conversion reads them alike.
TEST(CodePage936, EveryConversionAgrees) {
  const struct {
    std::string gbk;
    std::u16string units;
    std::string utf8;
  } cases[] = {
      {"\x80", u"\x20AC", "\xE2\x82\xAC"},      // the euro sign
      {"\xAA\xA1", u"\xE000", "\xEE\x80\x80"},  // first user-defined place
      {"\xFE\xFE", u"\xE4C5", "\xEE\x93\x85"},
      {"\xA1\x40", u"\xE4C6", "\xEE\x93\x86"},  // user-defined, symbol rows
      {"\xD7\xFA", u"\xE810", "\xEE\xA0\x90"},  // free place after the hanzi
      {"\xFF", u"\xF8F5", "\xEF\xA3\xB5"},
      {"a\x80\xAA\xA1z", u"a\x20AC\xE000z", "a\xE2\x82\xAC\xEE\x80\x80z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(GbkToUtf16(c.gbk), c.units);
    EXPECT_EQ(Utf16ToGbk(c.units, true), c.gbk);
    EXPECT_EQ(Utf16ToGbk(c.units, false), c.gbk);
    EXPECT_EQ(WideToText(TextToWide(c.gbk)), c.gbk);
    EXPECT_EQ(GbkToUtf8(c.gbk), c.utf8);
    EXPECT_EQ(GbkToUtf8Exact(c.gbk), c.utf8);
    EXPECT_EQ(Utf8ToGbkExact(c.utf8), c.gbk);
  }
}

// Best fit is asked for per call; one call's choice does not stay with the
// thread's converter.
TEST(Utf16ToGbk, BestFitOnlyWhenAsked) {
  const std::u16string yen = u"\x00A5";  // best fit: the full-width yen sign
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(Utf16ToGbk(yen, true), "\xA3\xA4");
    EXPECT_EQ(Utf16ToGbk(yen, false), "?");
  }
  EXPECT_EQ(Utf16ToGbk(yen), "\xA3\xA4");
}

TEST(GbkToUtf8Exact, NothingForBytesThatAreNotGbk) {
  const struct {
    std::string gbk;
    std::optional<std::string> utf8;
  } cases[] = {
      {"", ""},
      {"a/b c.txt", "a/b c.txt"},
      {std::string(kZhongWen), "\xE4\xB8\xAD\xE6\x96\x87"},
      {"\x81\x5C", "\xE4\xB9\x97"},                      // second byte 0x5C
      {std::string("a\0b", 3), std::string("a\0b", 3)},  // zero bytes convert too
      {"a\x81", std::nullopt},                           // lead byte without partner
      {"\x81\x30", std::nullopt},                        // 0x30 is no second byte
      {"\xB0\x7F", std::nullopt},
      {"\xD6\xD0\xFF\x41", "\xE4\xB8\xAD\xEF\xA3\xB5\x41"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GbkToUtf8Exact(c.gbk), c.utf8) << c.gbk;
  }
  // The lenient form replaces instead.
  EXPECT_EQ(GbkToUtf8("a\x81"), "a\xEF\xBF\xBD");
}

TEST(Utf8ToGbkExact, NothingUnlessEveryCharacterHasItsOwnGbkForm) {
  const struct {
    std::string utf8;
    std::optional<std::string> gbk;
  } cases[] = {
      {"", ""},
      {"\xE4\xB8\xAD\xE6\x96\x87.txt", std::string(kZhongWen) + ".txt"},
      {"\xE3\x83\xBB", std::nullopt},       // U+30FB: no GBK form
      {"\xC2\xA5", std::nullopt},           // yen sign: best fit only
      {"a\xE2\x80\x8B.txt", std::nullopt},  // U+200B: the converter drops it
      {"\xC2\xAD", std::nullopt},           // soft hyphen: best fit "-" only
      {"\xEA\xB0\x80", std::nullopt},       // Hangul
      {"\xF0\x9F\x98\x80", std::nullopt},   // emoji
      {"\xC3\x28", std::nullopt},           // not UTF-8
      {"\xC0\xAF", std::nullopt},           // overlong "/"
      {"\xED\xA0\x80", std::nullopt},       // a surrogate
      {"\xF4\x90\x80\x80", std::nullopt},   // above U+10FFFF
      {"\xE4\xB8", std::nullopt},           // cut off
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToGbkExact(c.utf8), c.gbk) << c.utf8;
  }
}

// Each thread converts with converters of its own.
TEST(Encoding, ThreadsConvertAtTheSameTime) {
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &wrong] {
      const bool bestFit = t % 2 == 0;
      const std::u16string units = u"\x4E2D\x00A5\x6587";
      const std::string expected = bestFit ? "\xD6\xD0\xA3\xA4\xCE\xC4" : "\xD6\xD0?\xCE\xC4";
      for (int i = 0; i < 2000; ++i) {
        if (Utf16ToGbk(units, bestFit) != expected) ++wrong;
        if (GbkToUtf16(expected) != (bestFit ? u"\x4E2D\xFFE5\x6587" : u"\x4E2D?\x6587")) ++wrong;
        if (GbkToUtf8Exact("a\x81") || !Utf8ToGbkExact("\xE2\x82\xAC")) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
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
