#include "sheets/workbooktext.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <utility>

#include "core/encoding.h"
#include "sheets/workbookformat.h"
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

// The tab text of cells, laid out the plain way: every line as wide as the
// widest, a later cell replacing an earlier one at the same place.
Text ReferenceLayout(const std::map<std::pair<std::uint32_t, std::uint32_t>, std::string>& cells) {
  std::uint32_t lastRow = 0;
  std::uint32_t lastColumn = 0;
  for (const auto& [at, shown] : cells) {
    lastRow = std::max(lastRow, at.first);
    lastColumn = std::max(lastColumn, at.second);
  }
  Text text;
  for (std::uint32_t row = 0; !cells.empty() && row <= lastRow; ++row) {
    for (std::uint32_t column = 0; column <= lastColumn; ++column) {
      if (column > 0) text += '\t';
      if (auto found = cells.find({row, column}); found != cells.end()) text += found->second;
    }
    text += "\r\n";
  }
  return text;
}

std::string Quoted(std::string_view ascii) {
  if (ascii.find_first_of(",\"\t\r\n") == std::string_view::npos) return std::string(ascii);
  std::string out = "\"";
  for (char c : ascii) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Cells mostly row by row, as readers give them, now and then out of order
// or again at the same place; texts that need quotes, with tabs and line
// breaks in them; numbers through formats that take the short way and one
// that does not.
TEST(SheetTextBuilderTest, CellsInAnyOrderGiveTheSameLines) {
  const char16_t* const texts[] = {u"a",      u"kw",           u"1,5", u"say \"x\"", u"\t",
                                   u"a\tb\"", u"two\r\nlines", u"\"",  u"",          u",,"};
  const char* const shownTexts[] = {"a",      "kw",           "1,5", "say \"x\"", "\t",
                                    "a\tb\"", "two\r\nlines", "\"",  "",          ",,"};
  std::mt19937 rng(11);
  for (int round = 0; round < 300; ++round) {
    SheetTextBuilder builder;
    const std::size_t grouped = builder.AddNumberFormat(u"#,##0.00");
    const std::size_t general = builder.AddNumberFormat(u"General");
    const std::size_t fraction = builder.AddNumberFormat(u"# ?/?");
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::string> expected;
    std::uint32_t row = rng() % 3;
    std::uint32_t column = rng() % 3;
    const int cells = 1 + static_cast<int>(rng() % 40);
    const int disorder = static_cast<int>(rng() % 4);  // 0: none at all
    for (int i = 0; i < cells; ++i) {
      if (disorder != 0 && rng() % (8 * disorder) == 0) {
        row = rng() % (row + 2);
        column = rng() % 6;
      } else if (rng() % 3 == 0) {
        row += 1 + (rng() % 4 == 0 ? rng() % 3 : 0);
        column = rng() % 2 == 0 ? 0 : rng() % 5;
      } else {
        column += 1 + rng() % 2;
      }
      const unsigned kind = rng() % 4;
      if (kind == 0) {
        const std::size_t t = rng() % std::size(texts);
        ASSERT_TRUE(builder.TextCell(row, column, texts[t], kAsIs));
        if (*shownTexts[t] != '\0') expected[{row, column}] = Quoted(shownTexts[t]);
      } else {
        const double value = static_cast<int>(rng() % 400000) / 100.0 - 1000;
        const std::size_t format = kind == 1 ? grouped : kind == 2 ? general : fraction;
        ASSERT_TRUE(builder.NumberCell(row, column, value, format));
        const std::u16string shown = NumberFormat(kind == 1   ? u"#,##0.00"
                                                  : kind == 2 ? u"General"
                                                              : u"# ?/?")
                                         .Render(value);
        expected[{row, column}] = Quoted(std::string(shown.begin(), shown.end()));
      }
    }
    Text text = "left over";
    ASSERT_TRUE(builder.Finish(text));
    ASSERT_EQ(text, ReferenceLayout(expected)) << "round " << round;
  }
}

TEST(SheetTextBuilderTest, CharactersConvertOneByOneAsTheWholeTextDoes) {
  // Every character converted from a table, among letters and a character
  // that sends the whole text through the converter.
  std::u16string all = u"key ";
  for (char16_t u = 0x80; u < 0x300; ++u) all += u;
  for (char16_t u = 0x2000; u < 0x2070; ++u) all += u;
  for (char16_t u = 0x3000; u < 0x302A; ++u) all += u;
  for (char16_t u = 0x3400; u < 0x4DC0; u += 7) all += u;
  for (char16_t u = 0x4E00; u < 0xA000; ++u) all += u;
  for (char16_t u = 0xFF00; u < 0xFFF0; ++u) all += u;
  for (const std::u16string& cell : {all, all + u"e\u0301", u"\u3099" + all}) {
    SheetTextBuilder builder;
    ASSERT_TRUE(builder.TextCell(0, 0, cell, kAsIs));
    Text text;
    ASSERT_TRUE(builder.Finish(text));
    const Text gbk = Utf16ToGbk(cell, false);
    ASSERT_EQ(gbk.find_first_of(",\"\t\r\n"), Text::npos);
    EXPECT_EQ(text, gbk + "\r\n");
  }
}

TEST(SheetTextBuilderTest, SharedStringsShowAsTheirText) {
  const std::u16string strings[] = {u"\u8FDE\u8863\u88D9", u"a,b", u"", u"Gas"};
  SheetTextBuilder shared;
  SheetTextBuilder plain;
  for (SheetTextBuilder* builder : {&shared, &plain}) {
    builder->AddNumberFormat(u"General");
    builder->AddNumberFormat(u"\"Total: \"@");
  }
  shared.SharedStringCount(std::size(strings));
  for (std::uint32_t row = 0; row < 6; ++row) {
    for (std::uint32_t column = 0; column < 4; ++column) {
      const std::size_t index = (row + column) % std::size(strings);
      const std::size_t format = row == 4 && column == 3 ? 1 : row == 5 ? kAsIs : 0;
      ASSERT_TRUE(shared.SharedTextCell(row, column, index, strings[index], format));
      ASSERT_TRUE(plain.TextCell(row, column, strings[index], format));
    }
  }
  // An index beyond the table still shows its text.
  ASSERT_TRUE(shared.SharedTextCell(6, 0, 9, u"late", 0));
  ASSERT_TRUE(plain.TextCell(6, 0, u"late", 0));
  EXPECT_FALSE(shared.SharedTextCell(kWorkbookMaxRow + 1, 0, 0, strings[0], 0));
  Text sharedText;
  Text plainText;
  ASSERT_TRUE(shared.Finish(sharedText));
  ASSERT_TRUE(plain.Finish(plainText));
  EXPECT_EQ(sharedText, plainText);
  EXPECT_NE(sharedText.find("Total: Gas"), Text::npos);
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
