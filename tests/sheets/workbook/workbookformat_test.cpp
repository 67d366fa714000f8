#include "sheets/workbookformat.h"

#include <gtest/gtest.h>

#include <string>

namespace korvessa {
namespace {

std::string Utf8(const std::u16string& text) {
  std::string out;
  for (char16_t u : text) {
    if (u < 0x80) {
      out.push_back(static_cast<char>(u));
    } else if (u < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (u >> 6)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (u >> 12)));
      out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    }
  }
  return out;
}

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
    EXPECT_EQ(Utf8(GeneralNumberText(c.value)), c.shown) << c.value;
  }
}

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
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8(NumberFormat(c.code).Render(c.value)), c.shown)
        << Utf8(c.code) << " " << c.value;
  }
}

TEST(NumberFormatTest, BuiltInFormatsByNumber) {
  EXPECT_EQ(Utf8(NumberFormat(BuiltInNumberFormatCode(10)).Render(0.0345)), "3.45%");
  EXPECT_EQ(Utf8(NumberFormat(BuiltInNumberFormatCode(4)).Render(1234.5)), "1,234.50");
  // The short date as a Chinese system shows it.
  EXPECT_EQ(Utf8(NumberFormat(BuiltInNumberFormatCode(14)).Render(45292)), "2024/1/1");
  // Currencies and unknown ids have no fixed code.
  EXPECT_EQ(BuiltInNumberFormatCode(5), u"General");
  EXPECT_EQ(BuiltInNumberFormatCode(50), u"General");
}

TEST(NumberFormatTest, OverlongCodesShowGeneral) {
  EXPECT_EQ(Utf8(NumberFormat(std::u16string(255, u'0')).Render(1)), std::string(254, '0') + "1");
  EXPECT_EQ(Utf8(NumberFormat(std::u16string(256, u'0')).Render(1)), "1");
}

TEST(NumberFormatTest, DatesCountFrom1904WhenTheWorkbookDoes) {
  EXPECT_EQ(Utf8(NumberFormat(u"yyyy-mm-dd").Render(0, true)), "1904-01-01");
  EXPECT_EQ(Utf8(NumberFormat(u"yyyy-mm-dd").Render(0, false)), "1899-12-30");
}

}  // namespace
}  // namespace korvessa
