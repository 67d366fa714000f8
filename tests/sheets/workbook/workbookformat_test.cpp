/*
 * Tests how workbook numbers and text are turned into display strings. GeneralNumberText renders a
 * double the way the General format shows it. NumberFormat parses a format code once, then Render
 * formats numbers through its sections, RenderText formats text cells, and RenderShort writes some
 * format and value pairs into a small char buffer. BuiltInNumberFormatCode maps built-in ids to
 * codes. Every UTF-16 result is compared as UTF-8 through the local Utf8 helper.
 */
#include "sheets/workbookformat.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace korvessa {
namespace {

// Encodes each UTF-16 unit on its own into one, two or three UTF-8 bytes, which is enough for the
// expected strings here because they use only characters below U+10000.
std::string Utf8(const std::u16string& text) {
  std::string out;
  for (char16_t u : text) {
    if (u < 0x80) {
      out.push_back(static_cast<char>(u));
    } else if (u < 0x800) {
      // Two bytes cover U+0080 to U+07FF, for example U+00A5: 0xC0|(0xA5>>6)=0xC2, then
      // 0x80|(0xA5&0x3F)=0xA5.
      out.push_back(static_cast<char>(0xC0 | (u >> 6)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else {
      // Three bytes cover the rest, for example U+5143: 0xE0|5=0xE5, 0x80|((0x5143>>6)&0x3F)=0x85,
      // 0x80|0x03=0x83.
      out.push_back(static_cast<char>(0xE0 | (u >> 12)));
      out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    }
  }
  return out;
}

// The cases set where General stops writing plain digits. It keeps at most 15 significant digits,
// so 0.1+0.2 shows as 0.3. The 16-digit 9007199254740991 stays whole, but 9007199254740992
// switches to scientific. Tiny values such as 1e-10 also go to scientific. The exponent width
// differs by sign (E-06 but E+015).
TEST(GeneralNumberTextTest, ShowsNumbersAsTheSpreadsheetDoes) {
  const struct {
    double value;
    const char* shown;
  } cases[] = {
      {0, "0"},
      {1234, "1234"},
      {-12.5, "-12.5"},
      {0.1 + 0.2, "0.3"},
      {1.0 / 3, "0.333333333333333"},
      {123.456789012345678, "123.456789012346"},
      {0.00000025, "0.00000025"},
      {0.0000000015, "0.0000000015"},
      {1e-10, "1E-10"},
      {1.23456789012346e-6, "1.23456789012346E-06"},
      {0.00000012345678901, "1.2345678901E-07"},
      {9007199254740991.0, "9007199254740991"},
      {9007199254740992.0, "9.00719925474099E+015"},
      {9.99e15, "9.99E+015"},
      {-123456789012345678.0, "-1.23456789012346E+017"},
      {999999999999999.5, "1000000000000000"},
      {1e100, "1E+100"},
  };
  for (const auto& c : cases) {
    // The streamed value names the failing case in the test output.
    EXPECT_EQ(Utf8(GeneralNumberText(c.value)), c.shown) << c.value;
  }
}

// Among the pinned rules, rounding goes half away from zero: -2.5 with "0" gives -3. The stored
// double 1.005 is slightly below 1.005 yet still shows 1.01. A value that rounds to zero loses its
// minus sign (-0.4 gives "0"). A trailing comma divides by 1000 (1234567 gives 1,235). Date serial
// 45292 is 2024-01-01, and a negative date shows "###".
TEST(NumberFormatTest, RendersTheFormatsReportsUse) {
  const struct {
    const char16_t* code;
    double value;
    const char* shown;
  } cases[] = {
      {u"General", 3.5, "3.5"},
      {u"0", 1234.5, "1235"},
      {u"0", -2.5, "-3"},
      {u"0", -0.4, "0"},
      {u"0.00", 12.345, "12.35"},
      {u"0.00", 1.005, "1.01"},
      {u"0.00", 0, "0.00"},
      {u"#,##0", 1234567.8, "1,234,568"},
      {u"#,##0", 12, "12"},
      {u"#,##0", -1234, "-1,234"},
      {u"#,##0.00", 1234.5, "1,234.50"},
      {u"#,##0.00", 0.5, "0.50"},
      {u"0%", 0.125, "13%"},
      {u"0.00%", 0.0345, "3.45%"},
      {u"0.00%", 1, "100.00%"},
      {u"0.00%", 0.0004, "0.04%"},
      {u"@", 12.5, "12.5"},
      {u"0.00E+00", 12345, "1.23E+04"},
      {u"0.00E+00", 0.00012, "1.20E-04"},
      {u"0.00E+00", 99999, "1.00E+05"},
      {u"##0.0E+0", 12345, "12.3E+3"},
      {u"#,##0 ;(#,##0)", -1234, "(1,234)"},
      {u"#,##0 ;(#,##0)", 1234, "1,234 "},
      {u"0.00_);[Red](0.00)", -5, "(5.00)"},
      {u"#,##0.00\"\u5143\"", 1234.5, "1,234.50\u5143"},
      {u"[$\u00A5-804]#,##0.00", 5, "\u00A55.00"},
      {u"0;-0;\"zero\"", 0, "zero"},
      {u"0.0#", 1.5, "1.5"},
      {u"0.0#", 1, "1.0"},
      {u"000000", 123, "000123"},
      {u"#,##0,", 1234567, "1,235"},
      {u"\\#0", 7, "#7"},
      {u"yyyy-mm-dd", 45292, "2024-01-01"},
      {u"yyyy\"\u5e74\"m\"\u6708\"d\"\u65e5\"", 45292, "2024\u5e741\u67081\u65e5"},
      {u"m/d/yyyy h:mm", 45292.5, "1/1/2024 12:00"},
      {u"h:mm AM/PM", 0.75, "6:00 PM"},
      {u"h:mm:ss", 0.5 + 1.0 / 86400, "12:00:01"},
      {u"[h]:mm:ss", 1.5, "36:00:00"},
      {u"d-mmm-yy", 45337, "15-Feb-24"},
      {u"yyyy-mm-dd", -1, "###"},
      {u"\u4E0A\u5348/\u4E0B\u5348h\"\u65F6\"mm\"\u5206\"", 0.75, "\u4E0B\u53486\u65F600\u5206"},
  };
  // Both the code and the value go into the failure message, because the same code appears with
  // several values.
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8(NumberFormat(c.code).Render(c.value)), c.shown)
        << Utf8(c.code) << " " << c.value;
  }
}

// RenderText picks the section that formats text. The accounting code's fourth section "_(@_)"
// pads the text with a space on each side.
TEST(NumberFormatTest, TextCellsShowThroughTheTextSection) {
  // The accounting format of finance exports.
  const char16_t* accounting = u"_(* #,##0_);_(* \\(#,##0\\);_(* \"-\"??_);_(@_)";
  const struct {
    const char16_t* code;
    const char16_t* text;
    const char* shown;
  } cases[] = {
      {accounting, u"Gas", " Gas "},
      {u"\"Total: \"@", u"Gas", "Total: Gas"},
      {u"@\" \u5143\"", u"Gas", "Gas \u5143"},
      {u"[Red]@_-", u"Gas", "Gas "},
      {u"@@", u"ab", "abab"},
      // A last section with "@" is the text section, whichever it is.
      {u"0;\"[\"@\"]\"", u"Gas", "[Gas]"},
      {u"0;-0;\"<\"@", u"Gas", "<Gas"},
      // The fourth section shows text even without "@"; an empty one hides it.
      {u"0;-0;0;\"n/a\"", u"Gas", "n/a"},
      {u"0;-0;0;General", u"Gas", "Gas"},
      {u";;;", u"Gas", ""},
      // Without a text section text shows as it is.
      {u"General", u"Gas", "Gas"},
      {u"@", u"Gas", "Gas"},
      {u"0.00", u"Gas", "Gas"},
      {u"0;-0", u"Gas", "Gas"},
      {u"yyyy-mm-dd", u"Gas", "Gas"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8(NumberFormat(c.code).RenderText(c.text)), c.shown) << Utf8(c.code);
  }
  // Numbers in the same formats: a text section takes no number.
  EXPECT_EQ(Utf8(NumberFormat(accounting).Render(1234)), " 1,234 ");
  // The negative number takes the second section: the escaped parentheses appear literally and
  // "_(" leaves a space.
  EXPECT_EQ(Utf8(NumberFormat(accounting).Render(-1234)), " (1,234)");
  // With two sections where the second holds "@", that second section is for text, so a negative
  // number falls back to the first section "0" and keeps its minus sign.
  EXPECT_EQ(Utf8(NumberFormat(u"0;\"[\"@\"]\"").Render(-5)), "-5");
  // A single section holding "@" still formats numbers, with the number put where "@" stands.
  EXPECT_EQ(Utf8(NumberFormat(u"\"Total: \"@").Render(5)), "Total: 5");
  // Only a text section that adds something changes text.
  EXPECT_TRUE(NumberFormat(accounting).ChangesText());
  // A ";;;" code hides text, which counts as changing it.
  EXPECT_TRUE(NumberFormat(u";;;").ChangesText());
  // A bare "@" shows text unchanged, so it reports no change.
  EXPECT_FALSE(NumberFormat(u"@").ChangesText());
  EXPECT_FALSE(NumberFormat(u"0.00").ChangesText());
}

// A [$-411] tag (or ja-JP) turns g and e into Japanese era names and years. A [$-404] tag (or
// zh-TW) counts years from 1912. Any other tag, or no tag, leaves the letters as literal text. The
// serial pairs straddle each era's first day, for example 43585 and 43586.
TEST(NumberFormatTest, EraPartsOfJapaneseAndTaiwaneseDates) {
  const struct {
    const char16_t* code;
    double value;
    const char* shown;
  } cases[] = {
      {u"[$-411]ggge\"\u5E74\"m\"\u6708\"d\"\u65E5\"", 44197,
       "\u4EE4\u548C3\u5E741\u67081\u65E5"},  // 令和3年1月1日
      {u"[$-411]gge", 44197, "\u4EE43"},      // 令3
      {u"[$-411]ge.m.d", 44197, "R3.1.1"},
      {u"[$-411]gggee", 44197, "\u4EE4\u548C03"},
      {u"[$-ja-JP]ggge", 44197, "\u4EE4\u548C3"},
      {u"[$-411]ggge", 43585, "\u5E73\u621031"},  // 2019-04-30: 平成31
      {u"[$-411]ggge", 43586, "\u4EE4\u548C1"},   // 2019-05-01: 令和1
      {u"[$-411]ge", 32515, "S64"},               // 1989-01-07
      {u"[$-411]ge", 32516, "H1"},                // 1989-01-08
      {u"[$-411]ge", 9855, "T15"},                // 1926-12-24
      {u"[$-411]ge", 9856, "S1"},                 // 1926-12-25
      {u"[$-411]ge", 4594, "M45"},                // 1912-07-29
      {u"[$-411]ge", 4595, "T1"},                 // 1912-07-30
      {u"[$-411]ggge h:mm", 44197.5, "\u4EE4\u548C3 12:00"},
      // 民國: years from 1912.
      {u"[$-404]e/m/d", 44197, "110/1/1"},
      {u"[$-30404]gge\"\u5E74\"", 44197, "\u6C11\u570B110\u5E74"},  // 民國110年
      {u"[$-404]ggge", 44197, "\u4E2D\u83EF\u6C11\u570B110"},       // 中華民國110
      {u"[$-zh-TW]ee", 4384, "01"},                                 // 1912-01-01
      {u"[$-404]gge", 3654, "\u6C11\u524D2"},                       // 1910: 民前2
      // Other locales keep the letters.
      {u"[$-409]ggge\"\u5E74\"m\"\u6708\"", 44197, "ggge\u5E741\u6708"},
      {u"ggge/m/d", 44197, "ggge/1/1"},
      {u"[$-804]e/m/d", 44197, "e/1/1"},
      // An exponent stays one.
      {u"[$-411]0.0E+0", 12345, "1.2E+4"},
  };
  for (const auto& c : cases) {
    // Each failure reports both the code and the value, because many cases share a code.
    EXPECT_EQ(Utf8(NumberFormat(c.code).Render(c.value)), c.shown)
        << Utf8(c.code) << " " << c.value;
  }
}

TEST(NumberFormatTest, BuiltInFormatsByNumber) {
  // Id 10 is the built-in "0.00%", and id 4 (next line) is "#,##0.00".
  EXPECT_EQ(Utf8(NumberFormat(BuiltInNumberFormatCode(10)).Render(0.0345)), "3.45%");
  EXPECT_EQ(Utf8(NumberFormat(BuiltInNumberFormatCode(4)).Render(1234.5)), "1,234.50");
  // The short date as a Chinese system shows it.
  EXPECT_EQ(Utf8(NumberFormat(BuiltInNumberFormatCode(14)).Render(45292)), "2024/1/1");
  // Currencies and unknown ids have no fixed code.
  EXPECT_EQ(BuiltInNumberFormatCode(5), u"General");
  // An id with no code here (5 for a currency, 50 unknown) comes back as "General" rather than
  // failing.
  EXPECT_EQ(BuiltInNumberFormatCode(50), u"General");
}

// A code of 255 units still parses, so 255 zeros pad 1 to 255 digits. At 256 units the code is
// dropped and General shows "1".
TEST(NumberFormatTest, OverlongCodesShowGeneral) {
  EXPECT_EQ(Utf8(NumberFormat(std::u16string(255, u'0')).Render(1)), std::string(254, '0') + "1");
  EXPECT_EQ(Utf8(NumberFormat(std::u16string(256, u'0')).Render(1)), "1");
}

TEST(NumberFormatTest, DatesCountFrom1904WhenTheWorkbookDoes) {
  // The second Render argument selects the 1904 date system, where serial 0 is 1904-01-01. In the
  // default system, serial 0 is 1899-12-30.
  EXPECT_EQ(Utf8(NumberFormat(u"yyyy-mm-dd").Render(0, true)), "1904-01-01");
  EXPECT_EQ(Utf8(NumberFormat(u"yyyy-mm-dd").Render(0, false)), "1899-12-30");
}

// The short way must give what the full rendering gives, wherever it takes a
// value; and it must take the plain values of the formats it is for.
TEST(NumberFormatTest, ShortWayShowsWhatTheFullRenderingShows) {
  // The first rows list the formats the short way is meant for. The rest only look similar and
  // must either decline or produce identical text.
  const char16_t* const codes[] = {
      u"General", u"general", u"@", u"", u"0", u"0.00", u"#,##0", u"#,##0.00", u"0%", u"0.00%",
      u"0.0", u"#,##0.000", u"0.", u"#0.00",
      // Lookalikes that must not take it, or must still agree.
      u"00.00", u"0.00;-0.00", u"0.00\"x\"", u"#,##0,", u"0.0#", u"0%%", u"0.00E+00", u"[Red]0.00",
      u"$#,##0.00", u"0.00_)", u"?.00", u"yyyy-mm-dd"};
  // The values include ties at the rounding digit, signed zero, subnormal and maximum doubles,
  // infinities and NaN, so each edge is compared against Render.
  const double values[] = {0,
                           -0.0,
                           1,
                           -1,
                           7,
                           12,
                           999,
                           1000,
                           1234567,
                           -1234567,
                           9999999999999,
                           0.5,
                           -0.5,
                           0.125,
                           -0.125,
                           0.005,
                           0.015,
                           0.025,
                           1.005,
                           2.675,
                           12.345,
                           -12.345,
                           0.1 + 0.2,
                           4.75,
                           369.57,
                           1314.32,
                           0.2222,
                           0.0345,
                           -0.0004,
                           0.9999,
                           0.99995,
                           0.999999,
                           1.0 / 3,
                           2.0 / 3,
                           123.456789,
                           0.000123,
                           1e-9,
                           1.5e-9,
                           1e-10,
                           99999999999999.99,
                           999999999999999.5,
                           1e15,
                           1e15 + 2,
                           -1e15,
                           9007199254740991.0,
                           9007199254740992.0,
                           1e20,
                           5e-324,
                           1.7976931348623157e308,
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN(),
                           123456789.123456789,
                           0.1,
                           0.7,
                           1.1,
                           100.0 / 7};
  for (const char16_t* code : codes) {
    const NumberFormat format(code);
    for (const double value : values) {
      // RenderShort writes chars, not UTF-16, into a buffer of kShortTextSize.
      char out[NumberFormat::kShortTextSize];
      const std::size_t length = format.RenderShort(value, out);
      // A length of zero means the short way declined this format or value, so there is nothing to
      // compare.
      if (length == 0) continue;
      const std::u16string full = format.Render(value);
      EXPECT_EQ(std::string(out, length), Utf8(full)) << Utf8(code) << " of " << value;
    }
  }
  // Taken for the formats and values reports have.
  const struct {
    const char16_t* code;
    double value;
    const char* shown;
  } taken[] = {
      {u"General", 345, "345"},
      {u"General", -4.75, "-4.75"},
      {u"General", 0.2222, "0.2222"},
      {u"General", 1234567.891, "1234567.891"},
      {u"@", 0.5, "0.5"},
      {u"0", -0.0, "0"},
      {u"0.00", 369.57, "369.57"},
      {u"0.00", -0.5, "-0.50"},
      {u"#,##0.00", 1234567.5, "1,234,567.50"},
      {u"#,##0", 999, "999"},
      {u"#,##0", 1000, "1,000"},
      {u"0.00%", 0.2222, "22.22%"},
      {u"0.00%", -0.0001, "-0.01%"},
      {u"0%", 1, "100%"},
  };
  // The values in this table must not be declined: a zero length would give an empty string and
  // fail the expected text.
  for (const auto& c : taken) {
    char out[NumberFormat::kShortTextSize];
    const std::size_t length = NumberFormat(c.code).RenderShort(c.value, out);
    EXPECT_EQ(std::string(out, length), c.shown) << Utf8(c.code) << " of " << c.value;
  }
}

}  // namespace
}  // namespace korvessa
