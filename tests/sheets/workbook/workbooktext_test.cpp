#include "sheets/workbooktext.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/xlsbuilder.h"
#include "tests/support/xlsxpackage.h"

namespace korvessa {
namespace {

constexpr std::size_t kAsIs = SheetCellSink::kNoFormat;

TEST(SheetTextBuilderTest, LaysOutCellsAsTabTextLines) {
  SheetTextBuilder builder;
  const std::size_t percent = builder.AddNumberFormat(u"0.00%");
  const std::size_t general = builder.AddNumberFormat(u"General");
  EXPECT_EQ(builder.AddNumberFormat(u"0.00%"), percent);
  // Out of order, with gaps, a replaced cell and cells that show nothing.
  ASSERT_TRUE(builder.NumberCell(3, 2, 0.0345, percent));
  ASSERT_TRUE(builder.TextCell(0, 0, u"title", kAsIs));
  ASSERT_TRUE(builder.TextCell(3, 0, u"old", kAsIs));
  ASSERT_TRUE(builder.TextCell(3, 0, u"\u8FDE\u8863\u88D9", kAsIs));  // 连衣裙
  ASSERT_TRUE(builder.NumberCell(3, 1, 12, general));
  ASSERT_TRUE(builder.TextCell(5, 1, u"", kAsIs));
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
    ASSERT_TRUE(builder.TextCell(0, 0, c.cell, kAsIs));
    Text text;
    ASSERT_TRUE(builder.Finish(text));
    EXPECT_EQ(text, std::string(c.written) + "\r\n");
  }
}

TEST(SheetTextBuilderTest, RefusesMoreThanItsLimit) {
  SheetTextBuilder small(64);
  EXPECT_TRUE(small.TextCell(0, 0, u"abc", kAsIs));
  EXPECT_FALSE(small.TextCell(0, 1, std::u16string(100, u'x'), kAsIs));
  EXPECT_FALSE(small.TextCell(kWorkbookMaxRow + 1, 0, u"x", kAsIs));

  // Few cells, but far apart: the tabs and lines before them count.
  SheetTextBuilder spread(64);
  ASSERT_TRUE(spread.TextCell(0, 100, u"a", kAsIs));
  Text text;
  EXPECT_FALSE(spread.Finish(text));
  SheetTextBuilder deep(64);
  ASSERT_TRUE(deep.TextCell(100, 0, u"a", kAsIs));
  EXPECT_FALSE(deep.Finish(text));
}

// The accounting format of finance exports and a prefix before the text.
constexpr char16_t kAccounting[] = u"_(* #,##0_);_(* \\(#,##0\\);_(* \"-\"??_);_(@_)";

TEST(WorkbookTextTest, TextCellsShowThroughTheirFormatInBothReaders) {
  using namespace xlstest;
  // .xls: a LABEL, a shared string and a formula's string in the accounting
  // format and in "Total: "@, beside a number and a boolean in the same.
  const std::string formats =
      Format(164, kAccounting) + Format(165, u"\"Total: \"@") + Xf(0) + Xf(164) + Xf(165);
  const std::string formulaString =
      Record(0x0006, Cell(1, 1, 2) + std::string("\0\0\0\0\0\0\xFF\xFF", 8) + Le16(0) + Le32(0) +
                         Le16(3) + std::string("\x1E\x01\x00", 3)) +
      Record(0x0207, CompressedString(u"Oil"));
  const std::string cells = Label(0, 0, 1, u"Gas") + LabelSst(0, 1, 2, 0) + Number(0, 2, 1, 1234) +
                            Label(1, 0, 0, u"plain") + formulaString +
                            Record(0x0205, Cell(1, 2, 2) + std::string("\x01\x00", 2));
  const std::string xls =
      xlstest::CompoundFile({{u"Workbook", WorkbookStream(formats, {Sheet{"Sheet1", 0, cells}},
                                                          SimpleSst({u"Gas"}))}})
          .bytes;
  Text text;
  ASSERT_EQ(WorkbookToText(xls, text), WorkbookError::kNone);
  EXPECT_EQ(text, " Gas \tTotal: Gas\t\" 1,234 \"\r\nplain\tTotal: Oil\tTRUE\r\n");

  // .xlsx: the same in a shared string, an inline string and a formula's
  // string; an empty shared string value; dates written out, in a date
  // format and in General; an era date.
  std::string accounting;
  for (char16_t c : std::u16string_view(kAccounting)) {
    accounting += c == u'"' ? std::string("&quot;") : std::string(1, static_cast<char>(c));
  }
  const std::string styles = testing::StylesXml(
      "<numFmts><numFmt numFmtId='164' formatCode='" + accounting +
      "'/><numFmt numFmtId='165' formatCode='&quot;Total: &quot;@'/>"
      "<numFmt numFmtId='166' formatCode='yyyy-mm-dd h:mm:ss'/>"
      "<numFmt numFmtId='167' "
      "formatCode='[$-411]ggge&quot;\xE5\xB9\xB4&quot;m&quot;\xE6\x9C\x88&quot;"
      "d&quot;\xE6\x97\xA5&quot;'/></numFmts>"
      "<cellXfs><xf/><xf numFmtId='164'/><xf numFmtId='165'/><xf numFmtId='166'/>"
      "<xf numFmtId='167'/></cellXfs>");
  const std::string sheet = testing::SheetXml(
      "<row r='1'><c r='A1' t='s' s='1'><v>0</v></c><c r='B1' t='inlineStr' s='2'><is><t>Gas</t>"
      "</is></c><c r='C1' t='str' s='2'><f>\"Oil\"</f><v>Oil</v></c><c r='D1' s='1'><v>1234</v></c>"
      "</row><row r='2'><c r='A2' t='s' s='1'><v/></c><c r='B2' t='s'><v></v></c>"
      "<c r='C2' t='d' s='3'><v>2021-01-01T10:10:10</v></c><c r='D2' "
      "t='d'><v>2021-01-01T10:10:10</v>"
      "</c><c r='E2' t='d' s='4'><v>2021-01-01</v></c></row>");
  const std::string xlsx = testing::ZipOf(
      testing::OneSheetParts(sheet, testing::SharedStringsXml("<si><t>Gas</t></si>"), styles));
  ASSERT_EQ(WorkbookToText(xlsx, text), WorkbookError::kNone);
  EXPECT_EQ(text,
            " Gas \tTotal: Gas\tTotal: Oil\t\" 1,234 \"\t\r\n"
            "\t\t2021-01-01 10:10:10\t44197.4237268519\t"
            // 令和3年1月1日 in GBK
            "\xC1\xEE\xBA\xCD"
            "3\xC4\xEA"
            "1\xD4\xC2"
            "1\xC8\xD5\r\n");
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
