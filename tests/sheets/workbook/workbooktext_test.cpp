#include "sheets/workbooktext.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/xlsbuilder.h"
#include "tests/support/xlsxpackage.h"

namespace korvessa {
namespace {

TEST(SheetTextBuilderTest, LaysOutCellsAsTabTextLines) {
  SheetTextBuilder builder;
  const std::size_t percent = builder.AddNumberFormat(u"0.00%");
  const std::size_t general = builder.AddNumberFormat(u"General");
  EXPECT_EQ(builder.AddNumberFormat(u"0.00%"), percent);
  // Out of order, with gaps, a replaced cell and cells that show nothing.
  ASSERT_TRUE(builder.NumberCell(3, 2, 0.0345, percent));
  ASSERT_TRUE(builder.TextCell(0, 0, u"title"));
  ASSERT_TRUE(builder.TextCell(3, 0, u"old"));
  ASSERT_TRUE(builder.TextCell(3, 0, u"\u8FDE\u8863\u88D9"));  // 连衣裙
  ASSERT_TRUE(builder.NumberCell(3, 1, 12, general));
  ASSERT_TRUE(builder.TextCell(5, 1, u""));
  ASSERT_TRUE(builder.NumberCell(2, 3, -1.5, 99));  // unknown handle: General
  Text text;
  ASSERT_TRUE(builder.Finish(text));
  // Every line as wide as the widest.
  EXPECT_EQ(text,
            "title\t\t\t\r\n"
            "\t\t\t\r\n"
            "\t\t\t-1.5\r\n"
            "\xC1\xAC\xD2\xC2\xC8\xB9\t12\t3.45%\t\r\n");
}

TEST(SheetTextBuilderTest, QuotesCellsTheWayTheTabTextSaveDoes) {
  const struct {
    const char16_t* cell;
    const char* written;
  } cases[] = {
      {u"plain", "plain"},
      {u"1,234", "\"1,234\""},
      {u"\uFF0C", "\xA3\xAC"},  // a full-width comma needs no quotes
      {u"say \"hi\"", "\"say \"\"hi\"\"\""},
      {u"a\tb", "\"a\tb\""},
      {u"two\nlines", "\"two\nlines\""},
      {u"\u5973\u88C5, \u590F", "\"\xC5\xAE\xD7\xB0, \xCF\xC4\""},
      // Characters GBK lacks become "?".
      {u"x\u2603\U0001D11Ey\u00DC", "x??y?"},
  };
  for (const auto& c : cases) {
    SheetTextBuilder builder;
    ASSERT_TRUE(builder.TextCell(0, 0, c.cell));
    Text text;
    ASSERT_TRUE(builder.Finish(text));
    EXPECT_EQ(text, std::string(c.written) + "\r\n");
  }
}

TEST(SheetTextBuilderTest, RefusesMoreThanItsLimit) {
  SheetTextBuilder small(64);
  EXPECT_TRUE(small.TextCell(0, 0, u"abc"));
  EXPECT_FALSE(small.TextCell(0, 1, std::u16string(100, u'x')));
  EXPECT_FALSE(small.TextCell(kWorkbookMaxRow + 1, 0, u"x"));

  // Few cells, but far apart: the tabs and lines before them count.
  SheetTextBuilder spread(64);
  ASSERT_TRUE(spread.TextCell(0, 100, u"a"));
  Text text;
  EXPECT_FALSE(spread.Finish(text));
  SheetTextBuilder deep(64);
  ASSERT_TRUE(deep.TextCell(100, 0, u"a"));
  EXPECT_FALSE(deep.Finish(text));
}

TEST(WorkbookTextTest, OtherDocumentsAreNoWorkbooks) {
  // A sound compound file or zip package of another kind.
  for (const std::string& other :
       {xlstest::CompoundFile({{u"WordDocument", std::string(5000, 'w')}}).bytes,
        testing::ZipOf({{"readme.txt", "not a workbook"}})}) {
    EXPECT_NE(DetectWorkbook(other), WorkbookKind::kNone);
    Text text;
    EXPECT_EQ(WorkbookToText(other, text), WorkbookError::kNotWorkbook);
  }
  EXPECT_EQ(DetectWorkbook("h1\r\nh2\r\n"), WorkbookKind::kNone);
}

}  // namespace
}  // namespace korvessa
