/*
 * Checks ReadOpenXmlWorkbook end to end on packages built with the test support helpers (ZipOf,
 * OneSheetParts, SheetXml and the other Xml builders). RecordingSink turns each cell it is given
 * into a short text keyed by row and column: "=text" or "=text|format" for text, "#number|format"
 * for numbers. Cells() then joins these in sheet order, so most tests compare one string. Other
 * tests check the error returned, how many sink calls were made, the number formats registered,
 * and the 1904 flag. The last tests read the fuzzers' seed files and, when soffice is installed, a
 * workbook LibreOffice writes from CSV.
 */
#include "sheets/workbookxlsx.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/xlsxpackage.h"

namespace korvessa {

// Lets GoogleTest print a WorkbookError by name in failure messages; it finds this overload
// because it sits in the enum's namespace. The name is picked by the enumerator's underlying
// value, so kNames[0] is printed for value 0, and so on in that order.
void PrintTo(WorkbookError error, std::ostream* out) {
  static constexpr const char* kNames[] = {"kNone",        "kCorrupt",  "kEncrypted",
                                           "kUnsupported", "kTooLarge", "kNotWorkbook",
                                           "kOutOfMemory"};
  *out << kNames[static_cast<int>(error)];
}

namespace {

using testing::OneSheetParts;
using testing::RelationshipsXml;
using testing::RelationshipXml;
using testing::SharedStringsXml;
using testing::SheetXml;
using testing::StylesXml;
using testing::WorkbookXml;
using testing::ZipEntry;
using testing::ZipOf;

// Turns UTF-16 code units into UTF-8 so that cells and format codes can be compared with narrow
// literals. Each code point is written in one to four bytes, chosen by the ranges below.
std::string Utf8(std::u16string_view units) {
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    // Joins a high surrogate with the unit after it. For U+1F600 (units 0xD83D 0xDE00): (0x3D <<
    // 10) + 0x200 + 0x10000 = 0x1F600. A high surrogate in the last position has no partner and is
    // encoded as it stands.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size()) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    }
    // For example, U+00E9 is below 0x800, so it takes the two-byte branch: 0xC0 | 0x03 and 0x80 |
    // 0x29, giving C3 A9.
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Turns a zero-based row and column into a spreadsheet reference, with base-26 column letters that
// have no zero digit. (0, 0) gives A1, column 26 gives AA, and column 16383 gives XFD.
std::string CellName(std::uint32_t row, std::uint32_t column) {
  std::string letters;
  // Each pass takes the lowest letter from n - 1 and puts it in front. For column 26: n = 27 gives
  // 'A' and then n = 1, which gives 'A', so the result is "AA".
  for (std::uint32_t n = column + 1; n > 0; n = (n - 1) / 26) {
    letters.insert(letters.begin(), static_cast<char>('A' + (n - 1) % 26));
  }
  return letters + std::to_string(row + 1);
}

// Keeps what arrives and checks the sink's contract on the way.
class RecordingSink : public SheetCellSink {
 public:
  // The returned index is what later cell calls pass as their format. The sink never merges codes,
  // so two equal codes get two indices. NumberFormatsComeFromTheCellFormats relies on this when it
  // counts the registrations.
  std::size_t AddNumberFormat(std::u16string_view code) override {
    formats.emplace_back(code);
    return formats.size() - 1;
  }
  // Text in a format other than General shows its format too: "=Gas|@".
  bool TextCell(std::uint32_t row, std::uint32_t column, std::u16string_view text,
                std::size_t format) override {
    // kNoFormat means the reader attached no format. Booleans and errors arrive this way, and the
    // text is then shown bare.
    std::string shown = "=" + Utf8(text);
    if (format != kNoFormat) {
      // A format that was never registered fails here but is still shown. The guard on the next
      // line keeps the lookup inside the vector.
      EXPECT_LT(format, formats.size());
      // General is left out so that plain strings read as "=text". Only a specific format such as
      // "@" or "0.00%" is appended.
      if (format < formats.size() && formats[format] != u"General") {
        shown += "|" + Utf8(formats[format]);
      }
    }
    return Record(row, column, shown);
  }
  // Every number must come with a registered format. When the index is out of range the check
  // fails and the cell shows "?" as its format.
  bool NumberCell(std::uint32_t row, std::uint32_t column, double value,
                  std::size_t format) override {
    EXPECT_LT(format, formats.size());
    char digits[32];
    // std::to_chars without a precision writes the shortest text that reads back as the same
    // double. That is why 2e-3 shows as 0.002 and 45352.25 shows exactly.
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    return Record(row, column,
                  "#" + std::string(digits, end) + "|" +
                      (format < formats.size() ? Utf8(formats[format]) : "?"));
  }
  // Only records that the call came, so a test can compare the flag with the workbook's date1904
  // setting.
  void UseDateSystem1904() override { date1904 = true; }

  // "A1=text; B1#12.5|0.00%" in row and column order.
  std::string Cells() const {
    // The map is ordered by (row, column), so this lists cells row by row and left to right,
    // whatever order the reader sent them in.
    std::string out;
    for (const auto& [at, shown] : cells) {
      if (!out.empty()) out += "; ";
      out += CellName(at.first, at.second) + shown;
    }
    return out;
  }

  std::vector<std::u16string> formats;
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::string> cells;
  int calls = 0;
  int acceptCalls = -1;  // refuse after this many cells; -1: never
  bool date1904 = false;

 private:
  // Every delivered cell passes through here. It checks that the reader keeps within the sheet's
  // bounds before the cell is counted or kept.
  bool Record(std::uint32_t row, std::uint32_t column, std::string shown) {
    EXPECT_LE(row, kWorkbookMaxRow);
    EXPECT_LE(column, kWorkbookMaxColumn);
    // The counter goes up before the refusal check, so the refused call is counted. With
    // acceptCalls = 3, a test sees 4 calls and 3 kept cells.
    ++calls;
    if (acceptCalls >= 0 && calls > acceptCalls) return false;
    // When a reference repeats, the later cell replaces the earlier one.
    cells[{row, column}] = std::move(shown);
    return true;
  }
};

// The error and the rendered cells of one read, so a test can check both from one call.
struct Outcome {
  WorkbookError error;
  std::string cells;
};

// The limits default to OpenXmlLimits' defaults. The sink accepts every cell, since acceptCalls
// keeps its -1.
Outcome Read(const std::string& bytes, const OpenXmlLimits& limits = {}) {
  RecordingSink sink;
  const WorkbookError error = ReadOpenXmlWorkbook(bytes, sink, limits);
  return {error, sink.Cells()};
}

Outcome ReadParts(const std::vector<ZipEntry>& parts, const OpenXmlLimits& limits = {}) {
  return Read(ZipOf(parts), limits);
}

// The index " 3 " in D1 has blanks around it and still selects the fourth item. The empty <si/>
// becomes a text cell with empty text ("B2="), not a missing cell.
TEST(ReadOpenXmlWorkbook, SharedStringsKeepTheShownCharactersOnly) {
  const std::string strings = SharedStringsXml(
      "<si><t>plain</t></si>"
      // Rich text: the runs' characters, formatting dropped.
      "<si><r><rPr><b/></rPr><t>手机</t></r><r><t xml:space=\"preserve\"> 壳,红</t></r></si>"
      // Phonetic runs and properties show nothing.
      "<si><t>漢字</t><rPh sb=\"0\" eb=\"2\"><t>かんじ</t></rPh><phoneticPr fontId=\"1\"/></si>"
      "<si><t xml:space=\"preserve\">  blanks kept \n</t></si>"
      // _xHHHH_ escapes; _x005F_ keeps the underscore of what follows it.
      "<si><t>a_x000D_b_x0009_c _x005F_x0041_ _x0041_ _x00e9_ _x0000_ _x12_</t></si>"
      "<si/>"
      "<si><t>&lt;&amp;&gt;&#x1F600;</t></si>");
  const std::string sheet = SheetXml(
      "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c>"
      "<c r=\"C1\" t=\"s\"><v>2</v></c><c r=\"D1\" t=\"s\"><v> 3 </v></c></row>"
      "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>4</v></c><c r=\"B2\" t=\"s\"><v>5</v></c>"
      "<c r=\"C2\" t=\"s\"><v>6</v></c></row>");
  // In A2, _x005F_ turns into an underscore, and the "x0041_" after it stays literal instead of
  // becoming "A". The malformed _x12_ and _x0000_ also stay as written.
  EXPECT_EQ(ReadParts(OneSheetParts(sheet, strings)).cells,
            "A1=plain; B1=手机 壳,红; C1=漢字; D1=  blanks kept \n; "
            "A2=a\rb\tc _x0041_ A é _x0000_ _x12_; B2=; C2=<&>😀");
}

TEST(ReadOpenXmlWorkbook, EachCellTypeShowsAsTheSpreadsheetDoes) {
  struct Case {
    const char* cell;  // the <c> element, at A1
    const char* shown;
  };
  // An empty expected string means the sink got no call at all for that element, for example an
  // empty <v> or a shared-string cell with no value.
  const Case cases[] = {
      {"<c r='A1'><v>1234.5</v></c>", "A1#1234.5|General"},
      {"<c r='A1' t='n'><v> +2e-3 </v></c>", "A1#0.002|General"},
      {"<c r='A1' t='n'><v>-0.0345</v></c>", "A1#-0.0345|General"},
      // A cached formula result.
      {"<c r='A1'><f>1+2</f><v>3</v></c>", "A1#3|General"},
      // Not a number after all: shown as written.
      {"<c r='A1' t='n'><v>12abc</v></c>", "A1=12abc"},
      {"<c r='A1'><v>1e400</v></c>", "A1=1e400"},
      {"<c r='A1'><v>NaN</v></c>", "A1=NaN"},
      {"<c r='A1'><v>+-1</v></c>", "A1=+-1"},
      {"<c r='A1'><v></v></c>", ""},
      {"<c r='A1' s='0'/>", ""},
      {"<c r='A1' t='s'/>", ""},
      {"<c r='A1' t='inlineStr'><is><t>in line</t></is></c>", "A1=in line"},
      {"<c r='A1' t='inlineStr'><is><r><t>a</t></r><r><rPr/><t>b_x0043_</t></r>"
       "<rPh><t>x</t></rPh></is></c>",
       "A1=abC"},
      {"<c r='A1' t='inlineStr'><is/></c>", "A1="},
      {"<c r='A1' t='str'><f>\"x\"&amp;\"y\"</f><v>xy</v></c>", "A1=xy"},
      {"<c r='A1' t='str'><f>\"\"</f></c>", ""},
      {"<c r='A1' t='b'><v>1</v></c>", "A1=TRUE"},
      {"<c r='A1' t='b'><v>0</v></c>", "A1=FALSE"},
      {"<c r='A1' t='e'><v>#DIV/0!</v></c>", "A1=#DIV/0!"},
      {"<c r='A1' t='unknown'><v>as is</v></c>", "A1=as is"},
      // An empty shared string value is an empty cell, as an empty number is.
      {"<c r='A1' t='s'><v/></c>", ""},
      {"<c r='A1' t='s'><v></v></c>", ""},
      {"<c r='A1' t='s'><v> </v></c>", ""},
      // Dates and times written out (ISO 8601) are the serial numbers they
      // stand for; a zone is ignored.
      {"<c r='A1' t='d'><v>2024-03-01</v></c>", "A1#45352|General"},
      {"<c r='A1' t='d'><v>2024-03-01T06:00:00</v></c>", "A1#45352.25|General"},
      {"<c r='A1' t='d'><v> 2024-03-01T06:00:00Z </v></c>", "A1#45352.25|General"},
      {"<c r='A1' t='d'><v>2024-03-01T06:00+08:00</v></c>", "A1#45352.25|General"},
      {"<c r='A1' t='d'><v>1899-12-30T12:00:00</v></c>", "A1#0.5|General"},
      {"<c r='A1' t='d'><v>18:00:00</v></c>", "A1#0.75|General"},
      {"<c r='A1' t='d'><v>T18:00</v></c>", "A1#0.75|General"},
      {"<c r='A1' t='d'><v>2024-02-29</v></c>", "A1#45351|General"},
      {"<c r='A1' t='d'/>", ""},
      {"<c r='A1' t='d'><v/></c>", ""},
      // Not a date after all: shown as written.
      {"<c r='A1' t='d'><v>2023-02-29</v></c>", "A1=2023-02-29"},
      {"<c r='A1' t='d'><v>2024-13-01</v></c>", "A1=2024-13-01"},
      {"<c r='A1' t='d'><v>2024-03-01 06:00</v></c>", "A1=2024-03-01 06:00"},
      {"<c r='A1' t='d'><v>24:00:00</v></c>", "A1=24:00:00"},
      {"<c r='A1' t='d'><v>2024-03-01T06:00:00+8</v></c>", "A1=2024-03-01T06:00:00+8"},
      {"<c r='A1' t='d'><v>yesterday</v></c>", "A1=yesterday"},
      // Only the value shows, not what else the cell holds.
      {"<c r='A1'><extLst><v>9</v></extLst><v>7</v></c>", "A1#7|General"},
  };
  // Each case is put alone in row 1 of a sheet without shared strings. Every case expects kNone,
  // including the ones that fall back to showing the raw text.
  for (const Case& c : cases) {
    const Outcome outcome =
        ReadParts(OneSheetParts(SheetXml(std::string("<row r='1'>") + c.cell + "</row>")));
    EXPECT_EQ(outcome.error, WorkbookError::kNone) << c.cell;
    EXPECT_EQ(outcome.cells, c.shown) << c.cell;
  }
}

// The shared strings hold one item, "x". The fourth case writes its reference as "&#x41;1" (A1),
// its type as "&#115;" (s) and its index as "&#48;" (0), and so it shows "x".
TEST(ReadOpenXmlWorkbook, AnyWayXmlWritesACellGivesTheSameCell) {
  struct Case {
    std::string sheet;
    const char* shown;
  };
  const std::string bom = "\xEF\xBB\xBF";
  const Case cases[] = {
      {SheetXml("<row><c t='str'><v>a&amp;b&lt;&gt;&quot;&apos;&#x4E2D;&#20013;</v></c></row>"),
       "A1=a&b<>\"'中中"},
      {SheetXml("<row><c t='str'><v><![CDATA[<x>&amp;]]></v></c></row>"), "A1=<x>&amp;"},
      // Line ends become LF, in character data and in CDATA sections; a
      // character reference keeps its CR.
      {SheetXml("<row><c t='inlineStr'><is><t>a\r\nb\rc&#13;<![CDATA[\r\n]]></t></is></c></row>"),
       "A1=a\nb\nc\r\n"},
      {SheetXml("<row><c r='&#x41;1' t='&#115;'><v>&#48;</v></c></row>"), "A1=x"},
      {SheetXml("<row  r = \"2\" ><c r = \"B2\"\tt\r\n=\r\n\"str\" ><v >y</v ></c ></row >"),
       "B2=y"},
      {SheetXml("<row><c><!-- a note --><?keep this?><v>1<!--x-->2</v></c></row>"),
       "A1#12|General"},
      {bom + SheetXml("<row><c><v>3</v></c></row>"), "A1#3|General"},
      // Another encoding: read by the full parser.
      {"<?xml version='1.0' encoding='ISO-8859-1'?><worksheet><sheetData><row><c t='str'>"
       "<v>\xE9</v></c></row></sheetData></worksheet>",
       "A1=é"},
      {"<?xml version='1.0' encoding='utf-8' ?>\n<worksheet><sheetData><row><c t='str'><v>\xC3\xA9"
       "</v></c></row></sheetData></worksheet>",
       "A1=é"},
  };
  for (const Case& c : cases) {
    const Outcome outcome =
        ReadParts(OneSheetParts(c.sheet, SharedStringsXml("<si><t>x</t></si>")));
    EXPECT_EQ(outcome.error, WorkbookError::kNone) << c.sheet;
    EXPECT_EQ(outcome.cells, c.shown) << c.sheet;
  }
  // UTF-16 with its byte order mark.
  std::string utf16 = "\xFF\xFE";
  // Needs only ASCII text, so adding a zero byte after each byte below yields valid UTF-16LE
  // behind the FF FE byte order mark.
  const std::string narrow = SheetXml("<row><c t='str'><v>w</v></c></row>");
  // Starts at the root element, which drops whatever SheetXml puts before it, such as a
  // declaration that could name another encoding.
  for (const char c : narrow.substr(narrow.find("<worksheet"))) {
    utf16 += c;
    utf16 += '\0';
  }
  const Outcome wide = ReadParts(OneSheetParts(utf16));
  EXPECT_EQ(wide.error, WorkbookError::kNone);
  EXPECT_EQ(wide.cells, "A1=w");

  // Each is refused as kCorrupt. They include: ]]> in text, character references to U+0000 or a
  // lone surrogate, a control byte, a cut UTF-8 sequence, a noncharacter, repeated attributes
  // (also by expanded name through two prefixes for one namespace), a missing blank between
  // attributes, an unquoted or '<'-holding value, an unbound prefix, an end tag in other case,
  // "--" inside a comment, an unclosed CDATA section, a misplaced declaration, trailing text, and
  // no root element.
  const std::string bad[] = {
      SheetXml("<row><c t='str'><v>a]]>b</v></c></row>"),
      SheetXml("<row><c t='str'><v>&#0;</v></c></row>"),
      SheetXml("<row><c t='str'><v>&#xD800;</v></c></row>"),
      SheetXml("<row><c t='str'><v>\x01</v></c></row>"),
      SheetXml("<row><c t='str'><v>\xC3</v></c></row>"),
      SheetXml("<row><c t='str'><v>\xEF\xBF\xBE</v></c></row>"),
      SheetXml("<row><c r='A1' r='B1'><v>1</v></c></row>"),
      SheetXml("<row><c x:r='A1' y:r='B1' xmlns:x='u' xmlns:y='u'><v>1</v></c></row>"),
      SheetXml("<row><c r='A1't='n'><v>1</v></c></row>"),
      SheetXml("<row><c r=A1><v>1</v></c></row>"),
      SheetXml("<row><c r='<'><v>1</v></c></row>"),
      SheetXml("<row><x:c><v>1</v></x:c></row>"),
      SheetXml("<row><c><v>1</v></c></Row>"),
      SheetXml("<row><c><v>1</v></c></row><!-- a -- b -->"),
      SheetXml("<row><![CDATA[x]></row>"),
      SheetXml("<row><?xml version='1.0'?></row>"),
      "<worksheet/>junk",
      "<?xml version='1.0'?>",
  };
  for (const std::string& sheet : bad) {
    // Every case goes through OneSheetParts with no shared strings. Only the error is compared.
    EXPECT_EQ(ReadParts(OneSheetParts(sheet)).error, WorkbookError::kCorrupt) << sheet;
  }
}

// Large worksheets are inflated on a second thread while the cells are read.
TEST(ReadOpenXmlWorkbook, ReadsLargeSheetsWhileInflating) {
  // Each row holds an inline string in A and a number in B, so the sink expects 2 * kRows calls.
  constexpr int kRows = 100000;
  std::string rows;
  for (int r = 1; r <= kRows; ++r) {
    const std::string n = std::to_string(r);
    rows += "<row r='" + n + "'><c r='A" + n + "' t='inlineStr'><is><t>k" + n +
            "</t></is></c><c r='B" + n + "'><v>" + n + ".5</v></c></row>";
  }
  const std::string sheet = SheetXml(rows);
  // Makes sure the sheet is large enough to take the path that inflates on a second thread.
  ASSERT_GT(sheet.size(), std::size_t{8} << 20);
  std::vector<ZipEntry> parts = OneSheetParts(sheet);
  const std::string package = ZipOf(parts);
  {
    RecordingSink sink;
    ASSERT_EQ(ReadOpenXmlWorkbook(package, sink), WorkbookError::kNone);
    EXPECT_EQ(sink.cells.size(), std::size_t{2 * kRows});
    EXPECT_EQ(sink.cells[std::pair(0u, 0u)], "=k1");
    EXPECT_EQ(sink.cells[std::pair(std::uint32_t{kRows - 1}, 1u)],
              "#" + std::to_string(kRows) + ".5|General");
    // Row 54321 is row index 54320, since the sink's rows start at zero.
    EXPECT_EQ(sink.cells[std::pair(54320u, 0u)], "=k54321");
  }
  // Stopping early ends the inflating thread, whether the sink refuses or
  // throws.
  {
    RecordingSink sink;
    sink.acceptCalls = 1000;
    // A refusing sink ends the read with kTooLarge. The refused call is the 1001st.
    EXPECT_EQ(ReadOpenXmlWorkbook(package, sink), WorkbookError::kTooLarge);
    EXPECT_EQ(sink.calls, 1001);
  }
  {
    class ThrowingSink : public RecordingSink {
      // Only number cells throw, at zero-based row 5000. The text cells before it pass, and the
      // exception must still reach this thread.
      bool NumberCell(std::uint32_t row, std::uint32_t, double, std::size_t) override {
        if (row == 5000) throw std::runtime_error("sink failed");
        return true;
      }
    } sink;
    EXPECT_THROW(ReadOpenXmlWorkbook(package, sink), std::runtime_error);
  }
  // What follows the cells is still inflated for its checksum, and the
  // inflated bytes are counted against the bound as they come.
  parts[3].data += std::string(std::size_t{1} << 20, ' ');
  // Stores the sheet uncompressed with a MiB of blanks after it. Swapping one of those blanks for
  // a tab keeps the XML well formed, so the kCorrupt proves the tail was still checked.
  parts[3].store = true;
  std::string stored = ZipOf(parts);
  // Aims 100 bytes into the blanks that follow the closing tag.
  const std::size_t blank = stored.rfind("</worksheet>") + 100;
  stored[blank] = '\t';
  EXPECT_EQ(Read(stored).error, WorkbookError::kCorrupt);
  OpenXmlLimits small;
  // The sheet alone passes this bound by 1000 bytes, so the limit has to stop the inflating
  // partway.
  small.sheetPartBytes = sheet.size() - 1000;
  EXPECT_EQ(Read(package, small).error, WorkbookError::kTooLarge);
}

// A large worksheet is scanned on a thread of its own while the other parts
// are read; whatever ends the reading, and on whichever side, the cells
// before it reach the sink, none after it, and the first error is the one
// reported.
TEST(ReadOpenXmlWorkbook, LargeSheetsEndWhereTheFirstProblemIs) {
  constexpr int kRows = 30000;
  // Rows before kBad are always sound, so every failing case expects the cells of rows 1 to kBad -
  // 1 and no others.
  constexpr int kBad = 20000;  // the row that holds the problem
  const auto row = [](int r) {
    const std::string n = std::to_string(r);
    return "<row r='" + n + "'><c r='A" + n + "' t='inlineStr'><is><t>k" + n +
           "</t></is></c><c r='B" + n + "'><v>" + n + ".5</v></c></row>";
  };
  // Builds rows 1 to kBad - 1, then the given text in place of row kBad, then sound rows up to
  // rowCount (kRows when zero).
  const auto sheetWith = [&](const std::string& bad, bool cut = false, int rowCount = 0) {
    std::string rows;
    for (int r = 1; r < kBad; ++r) rows += row(r);
    // Cut short within the bad row's first cell.
    if (cut) {
      const std::string whole = SheetXml(rows + row(kBad));
      // "<row r='20000'>" is 15 characters, and the next 9 ("<c r='A20") end inside the first
      // cell's reference.
      return whole.substr(0, whole.find("<row r='" + std::to_string(kBad) + "'") + 24);
    }
    rows += bad;
    for (int r = kBad + 1; r <= (rowCount > 0 ? rowCount : kRows); ++r) rows += row(r);
    return SheetXml(rows);
  };
  // Makes sure even the smallest variant is large enough to be scanned on its own thread.
  ASSERT_GT(sheetWith("").size(), std::size_t{2} << 20);
  const std::string longText(300, 'x');
  OpenXmlLimits shortTexts;
  shortTexts.textBytes = 200;
  struct Case {
    const char* what;
    std::string sheet;
    std::string styles;
    OpenXmlLimits limits;
    int accept;  // cells the sink takes; -1: all
    WorkbookError error;
    int calls;
  };
  // Two cells for each of the rows 1 to 19999: 39998 calls before the bad row.
  const int before = 2 * (kBad - 1);
  const std::vector<Case> cases = {
      {"sound", sheetWith(row(kBad)), "", {}, -1, WorkbookError::kNone, 2 * kRows},
      {"bad reference",
       sheetWith("<row><c r='A0'><v>1</v></c></row>"),
       "",
       {},
       -1,
       WorkbookError::kCorrupt,
       before},
      {"mismatched tag",
       sheetWith("<row><c><v>1</v></x></row>"),
       "",
       {},
       -1,
       WorkbookError::kCorrupt,
       before},
      {"cut short", sheetWith("", true), "", {}, -1, WorkbookError::kCorrupt, before},
      {"text too long", sheetWith("<row><c t='str'><v>" + longText + "</v></c></row>"), "",
       shortTexts, -1, WorkbookError::kTooLarge, before},
      {"no such shared string",
       sheetWith("<row><c t='s'><v>7</v></c></row>"),
       "",
       {},
       -1,
       WorkbookError::kCorrupt,
       before},
      {"sink refuses first",
       sheetWith("<row><c r='A0'><v>1</v></c></row>"),
       "",
       {},
       1000,
       WorkbookError::kTooLarge,
       1001},
      // With more cells than the scanning may run ahead by: it waits when it
      // is stopped.
      {"bad styles",
       sheetWith(row(kBad), false, 5 * kRows),
       StylesXml("<cellXfs><xf></cellXfs>"),
       {},
       -1,
       WorkbookError::kCorrupt,
       0},
  };
  // "sink refuses first" has a bad row too, but the sink stops at the 1001st cell, so that refusal
  // is what is reported. "bad styles" expects no calls, because the styles error ends the read
  // before any cell reaches the sink.
  for (const Case& c : cases) {
    RecordingSink sink;
    sink.acceptCalls = c.accept;
    EXPECT_EQ(ReadOpenXmlWorkbook(ZipOf(OneSheetParts(c.sheet, "", c.styles)), sink, c.limits),
              c.error)
        << c.what;
    EXPECT_EQ(sink.calls, c.calls) << c.what;
    // When cells came and the sink took them all, the last cell before the bad row must be there.
    // That is A19999, zero-based row 19998.
    if (c.calls > 0 && c.accept < 0) {
      EXPECT_EQ(sink.cells[std::pair(std::uint32_t{kBad - 2}, 0u)], "=k" + std::to_string(kBad - 1))
          << c.what;
    }
  }
}

TEST(ReadOpenXmlWorkbook, MissingReferencesFollowThePreviousRowAndCell) {
  const std::string sheet = SheetXml(
      "<row><c><v>1</v></c><c><v>2</v></c></row>"               // row 1: A1 B1
      "<row r='4'><c r='C4'><v>3</v></c><c><v>4</v></c></row>"  // D4 after C4
      "<row><c><v>5</v></c></row>"                              // row 5
      "<row r='7' spans='1:2'/>"                                // an empty row 7
      "<row><c r='b8'><v>6</v></c></row>");                     // row 8, lower-case column
  // A row without r follows the previous row (1, then 5 after 4, then 8 after the empty row 7). A
  // cell without r follows the previous cell in its row (B1 after A1, D4 after C4). A lower-case
  // column still counts.
  EXPECT_EQ(ReadParts(OneSheetParts(sheet)).cells,
            "A1#1|General; B1#2|General; C4#3|General; D4#4|General; A5#5|General; "
            "B8#6|General");
}

TEST(ReadOpenXmlWorkbook, NumberFormatsComeFromTheCellFormats) {
  // cellXfs says count='6' but holds seven xf elements, and s='6' still reaches the seventh, "@".
  // The numFmt inside dxf does not become a cell format.
  const std::string styles = StylesXml(
      "<numFmts count='2'><numFmt numFmtId='164' formatCode='0.00%'/>"
      "<numFmt numFmtId='165' formatCode='#,##0.000;[Red]-#,##0.000'/></numFmts>"
      // The cell style formats are not the cell formats.
      "<cellStyleXfs><xf numFmtId='165'/><xf numFmtId='165'/><xf numFmtId='165'/></cellStyleXfs>"
      "<cellXfs count='6'><xf numFmtId='0'/><xf numFmtId='164'/><xf numFmtId='3'/>"
      "<xf numFmtId='10'/><xf numFmtId='200'/><xf/><xf numFmtId='49'/></cellXfs>"
      "<dxfs><dxf><numFmt numFmtId='166' formatCode='bad'/></dxf></dxfs>");
  const std::string sheet = SheetXml(
      "<row r='1'><c r='A1' s='1'><v>0.0345</v></c><c r='B1' s='1'><v>0.5</v></c>"
      "<c r='C1' s='2'><v>1234</v></c><c r='D1' s='3'><v>0.125</v></c></row>"
      "<row r='2'><c r='A2' s='4'><v>1</v></c><c r='B2' s='5'><v>2</v></c>"
      "<c r='C2' s='99'><v>3</v></c><c r='D2' s='x'><v>4</v></c><c r='E2' s='6'><v>5</v></c>"
      "<c r='F2' s='2' t='s'><v>0</v></c><c r='G2' s='3' t='inlineStr'><is><t>i</t></is></c>"
      "<c r='H2' s='3' t='str'><v>f</v></c><c r='I2' s='3' t='b'><v>1</v></c>"
      "<c r='J2' s='3' t='e'><v>#N/A</v></c><c r='K2' s='3' t='d'><v>2024-03-01</v></c></row>");
  RecordingSink sink;
  ASSERT_EQ(ReadOpenXmlWorkbook(
                ZipOf(OneSheetParts(sheet, SharedStringsXml("<si><t>t</t></si>"), styles)), sink),
            WorkbookError::kNone);
  EXPECT_EQ(sink.Cells(),
            "A1#0.0345|0.00%; B1#0.5|0.00%; C1#1234|#,##0; D1#0.125|0.00%; "
            "A2#1|General; B2#2|General; C2#3|General; D2#4|General; E2#5|@; F2=t|#,##0; "
            // Strings come with their cell's format; booleans and errors with none.
            "G2=i|0.00%; H2=f|0.00%; I2=TRUE; J2=#N/A; K2#45352|0.00%");
  // One format per cell format used, however many cells use it (xf 1 twice,
  // xf 2 for a text cell too); a cell format past the end (99) gets one of
  // its own, an unreadable style is cell format 0.
  std::vector<std::u16string> expected = {u"0.00%",   u"#,##0",   u"0.00%",   u"General",
                                          u"General", u"General", u"General", u"@"};
  // Formats are registered in order of first use: xf 1, 2, 3, 4, 5, then 99 and xf 0 (from s='x')
  // each get General, and then xf 6. xf 3 gets its own "0.00%" entry even though it has the same
  // code as xf 1.
  EXPECT_EQ(sink.formats, expected);
}

TEST(ReadOpenXmlWorkbook, BuiltInFormatsAndWorkbookCodesForThem) {
  // The workbook's own code for a built-in id wins; ids without a fixed code
  // (27: a date format that depends on the system's language) are General.
  const std::string styles = StylesXml(
      "<numFmts><numFmt numFmtId='10' formatCode='0.0%'/></numFmts>"
      "<cellXfs><xf numFmtId='10'/><xf numFmtId='4'/><xf numFmtId='13'/><xf numFmtId='27'/>"
      "</cellXfs>");
  const std::string sheet = SheetXml(
      "<row r='1'><c r='A1' s='0'><v>0.5</v></c><c r='B1' s='1'><v>2</v></c>"
      "<c r='C1' s='2'><v>1.5</v></c><c r='D1' s='3'><v>45000</v></c></row>");
  EXPECT_EQ(ReadParts(OneSheetParts(sheet, "", styles)).cells,
            "A1#0.5|0.0%; B1#2|#,##0.00; C1#1.5|# ?\?/?\?; D1#45000|General");
}

// Three sheets: a chart sheet, then two worksheets.
std::vector<ZipEntry> ThreeSheets(const std::string& before) {
  // The relationships are listed out of order, and their targets are absolute, plain, or routed
  // through "./" and "../". Both worksheets must still resolve under xl/.
  return {
      {"_rels/.rels", RelationshipsXml(RelationshipXml("r", "officeDocument", "xl/workbook.xml"))},
      {"xl/workbook.xml", WorkbookXml(before,
                                      "<sheet name='chart' sheetId='1' r:id='rId1'/>"
                                      "<sheet name='one' sheetId='2' r:id='rId2'/>"
                                      "<sheet name='two' sheetId='3' r:id='rId3'/>")},
      {"xl/_rels/workbook.xml.rels",
       RelationshipsXml(
           RelationshipXml("rId1", "chartsheet", "chartsheets/sheet1.xml") +
           RelationshipXml("rId3", "worksheet", "/xl/worksheets/two.xml") +
           RelationshipXml("rId2", "worksheet", "./worksheets/../worksheets/one.xml"))},
      {"xl/chartsheets/sheet1.xml", SheetXml("<row r='1'><c r='A1'><v>0</v></c></row>")},
      {"xl/worksheets/one.xml", SheetXml("<row r='1'><c r='A1'><v>1</v></c></row>")},
      {"xl/worksheets/two.xml", SheetXml("<row r='1'><c r='A1'><v>2</v></c></row>")},
  };
}

TEST(ReadOpenXmlWorkbook, ReadsTheActiveWorksheetElseTheFirst) {
  struct Case {
    const char* before;
    const char* shown;
  };
  // activeTab counts tabs from zero and includes the chart sheet, and only the first workbookView
  // counts. A tab that is a chart sheet, past the end, or negative falls back to the first
  // worksheet, "one".
  const Case cases[] = {
      {"", "A1#1|General"},  // the first tab is the chart sheet
      {"<bookViews><workbookView activeTab='2'/></bookViews>", "A1#2|General"},
      {"<bookViews><workbookView activeTab='1'/><workbookView activeTab='2'/></bookViews>",
       "A1#1|General"},
      {"<bookViews><workbookView activeTab='0'/></bookViews>", "A1#1|General"},
      {"<bookViews><workbookView activeTab='7'/></bookViews>", "A1#1|General"},
      {"<bookViews><workbookView activeTab='-1'/></bookViews>", "A1#1|General"},
  };
  for (const Case& c : cases) {
    const Outcome outcome = ReadParts(ThreeSheets(c.before));
    EXPECT_EQ(outcome.error, WorkbookError::kNone) << c.before;
    EXPECT_EQ(outcome.cells, c.shown) << c.before;
  }
}

TEST(ReadOpenXmlWorkbook, NoWorksheetIsUnsupported) {
  std::vector<ZipEntry> parts = ThreeSheets("");
  // parts[1] is the workbook part in ThreeSheets. This leaves a chart sheet, a relationship id
  // with no relationship behind it, and a sheet with no r:id at all.
  parts[1].data = WorkbookXml("",
                              "<sheet name='chart' sheetId='1' r:id='rId1'/>"
                              "<sheet name='lost' sheetId='2' r:id='rId9'/><sheet name='x'/>");
  EXPECT_EQ(ReadParts(parts).error, WorkbookError::kUnsupported);
}

TEST(ReadOpenXmlWorkbook, TellsTheSinkAbout1904Dates) {
  struct Case {
    const char* before;
    bool date1904;
  };
  const Case cases[] = {{"", false},
                        {"<workbookPr date1904='false'/>", false},
                        {"<workbookPr date1904='0'/>", false},
                        {"<workbookPr date1904='1'/>", true},
                        {"<workbookPr date1904='true'/>", true}};
  for (const Case& c : cases) {
    RecordingSink sink;
    const std::string workbook = WorkbookXml(c.before, "<sheet name='a' sheetId='1' r:id='rId1'/>");
    // A date written out counts from the workbook's base day.
    const std::string sheet = SheetXml("<row><c t='d'><v>1904-01-02</v></c></row>");
    ASSERT_EQ(ReadOpenXmlWorkbook(ZipOf(OneSheetParts(sheet, "", "", workbook)), sink),
              WorkbookError::kNone);
    EXPECT_EQ(sink.date1904, c.date1904) << c.before;
    // In the 1904 date system, 1904-01-02 is serial 1. Counting from 1899-12-30 it is 1463.
    EXPECT_EQ(sink.Cells(), c.date1904 ? "A1#1|General" : "A1#1463|General") << c.before;
  }
}

TEST(ReadOpenXmlWorkbook, FindsPartsThroughRelationshipsOrTheirUsualNames) {
  const std::string cell = SheetXml(
      "<row r='1'><c r='A1' t='s' s='1'><v>0</v></c>"
      "<c r='B1' s='1'><v>0.5</v></c></row>");
  const std::string strings = SharedStringsXml("<si><t>found</t></si>");
  // Built-in id 9 is "0%", so both cells show that format when the styles are found.
  const std::string styles = StylesXml("<cellXfs><xf/><xf numFmtId='9'/></cellXfs>");
  const std::string workbook = WorkbookXml("", "<sheet name='a' sheetId='1' r:id='s'/>");

  // A workbook part elsewhere, its parts named by absolute and relative targets.
  const std::vector<ZipEntry> elsewhere = {
      {"_rels/.rels", RelationshipsXml(RelationshipXml("a", "officeDocument", "/book/main.xml"))},
      {"book/main.xml", workbook},
      {"book/_rels/main.xml.rels",
       RelationshipsXml(RelationshipXml("s", "worksheet", "/book/sheets/first.xml") +
                        RelationshipXml("t", "sharedStrings", "texts.xml") +
                        RelationshipXml("u", "styles", "../book/looks.xml"))},
      {"book/sheets/first.xml", cell},
      {"book/texts.xml", strings},
      {"book/looks.xml", styles},
  };
  // "/book/main.xml" is absolute. "texts.xml" resolves under book/, and "../book/looks.xml" climbs
  // out of book/ and back into it.
  EXPECT_EQ(ReadParts(elsewhere).cells, "A1=found|0%; B1#0.5|0%");

  // No package relationships, no relationships for the shared strings and
  // styles, and entry names in other case: the usual names serve.
  const std::vector<ZipEntry> usual = {
      {"XL/Workbook.xml", workbook},
      {"xl/_rels/workbook.xml.rels",
       RelationshipsXml(RelationshipXml("s", "worksheet", "worksheets/sheet1.xml"))},
      {"xl/worksheets/sheet1.xml", cell},
      {"xl/sharedStrings.xml", strings},
      {"xl/styles.xml", styles},
  };
  // There is no _rels/.rels, and "XL/Workbook.xml" differs in case. Shared strings and styles have
  // no relationships, so they are found by their usual names.
  EXPECT_EQ(ReadParts(usual).cells, "A1=found|0%; B1#0.5|0%");

  // Entry names with DOS separators, as some writers make them.
  std::vector<ZipEntry> dos = usual;
  // Replaces the separators in every name, including the relationships part.
  for (ZipEntry& entry : dos) std::replace(entry.name.begin(), entry.name.end(), '/', '\\');
  EXPECT_EQ(ReadParts(dos).cells, "A1=found|0%; B1#0.5|0%");
}

TEST(ReadOpenXmlWorkbook, PrefixesAndTheStrictNamespacesDoNotMatter) {
  // Some writers prefix every element; strict workbooks use other namespaces
  // and relationship types throughout.
  const std::string strict = "http://purl.oclc.org/ooxml/spreadsheetml/main";
  const std::string types = "http://purl.oclc.org/ooxml/officeDocument/relationships";
  const auto relationship = [&](const char* id, const char* type, const char* target) {
    return "<Relationship Id='" + std::string(id) + "' Type='" + types + "/" + type + "' Target='" +
           target + "'/>";
  };
  // The relationship id attribute uses prefix q, bound to the strict relationships namespace. The
  // shared strings use the strict namespace as a default with no prefix.
  const std::vector<ZipEntry> parts = {
      {"_rels/.rels", RelationshipsXml(relationship("a", "officeDocument", "xl/workbook.xml"))},
      {"xl/workbook.xml", "<x:workbook xmlns:x='" + strict + "' xmlns:q='" + types +
                              "'><x:sheets><x:sheet name='a' sheetId='1' q:id='s'/></x:sheets>"
                              "</x:workbook>"},
      {"xl/_rels/workbook.xml.rels",
       RelationshipsXml(relationship("s", "worksheet", "worksheets/sheet1.xml") +
                        relationship("t", "sharedStrings", "sharedStrings.xml"))},
      {"xl/worksheets/sheet1.xml",
       "<x:worksheet xmlns:x='" + strict +
           "'><x:sheetData><x:row r='2'><x:c r='B2' t='s'><x:v>0</x:v></x:c>"
           "<x:c t='inlineStr'><x:is><x:t>in</x:t></x:is></x:c></x:row></x:sheetData>"
           "</x:worksheet>"},
      {"xl/sharedStrings.xml", "<sst xmlns='" + strict + "'><si><t>shared</t></si></sst>"},
  };
  const Outcome outcome = ReadParts(parts);
  EXPECT_EQ(outcome.error, WorkbookError::kNone);
  // The second cell has no reference, so it follows B2 as C2.
  EXPECT_EQ(outcome.cells, "B2=shared; C2=in");
}

TEST(ReadOpenXmlWorkbook, BadPackagesEndWithAClearError) {
  const std::string good =
      ZipOf(OneSheetParts(SheetXml("<row r='1'><c r='A1'><v>1</v></c></row>")));
  ASSERT_EQ(Read(good).error, WorkbookError::kNone);

  // Empty input and a bare zip signature followed by junk are both corrupt, not kNotWorkbook.
  EXPECT_EQ(Read("").error, WorkbookError::kCorrupt);
  EXPECT_EQ(Read("PK\x03\x04 not a zip at all").error, WorkbookError::kCorrupt);
  // Cutting at half the package, 30 bytes short, or one byte short must each give kCorrupt.
  for (const std::size_t keep : {good.size() / 2, good.size() - 30, good.size() - 1}) {
    EXPECT_EQ(Read(good.substr(0, keep)).error, WorkbookError::kCorrupt) << keep;
  }
  // A damaged compressed entry: the inflater or the checksum notices.
  std::vector<ZipEntry> parts = OneSheetParts(SheetXml("<row r='1'><c r='A1'><v>1</v></c></row>"));
  const std::string sheetText = parts[3].data;
  std::string damaged = ZipOf(parts);
  const std::size_t sheetName = damaged.find("xl/worksheets/sheet1.xml");
  ASSERT_NE(sheetName, std::string::npos);
  // The sheet's name is 24 characters, so this points 20 bytes past the end of its first
  // occurrence, into the compressed bytes, and flips four bits there.
  damaged[sheetName + 24 + 20] ^= 0x55;
  EXPECT_EQ(Read(damaged).error, WorkbookError::kCorrupt);
  // A stored entry with one byte changed: only the checksum tells.
  parts[3].store = true;
  std::string stored = ZipOf(parts);
  const std::size_t value = stored.find("<v>1</v>");
  ASSERT_NE(value, std::string::npos);
  // value + 3 is the digit inside "<v>1</v>". The XML stays well formed, so only the stored
  // checksum shows the change.
  stored[value + 3] = '2';
  EXPECT_EQ(Read(stored).error, WorkbookError::kCorrupt);

  // Parts missing.
  parts = OneSheetParts(SheetXml(""));
  // Each of the three reads leaves out one of the entries 1 to 3 and keeps entry 0. All three must
  // be kCorrupt.
  EXPECT_EQ(ReadParts({parts[0], parts[2], parts[3]}).error, WorkbookError::kCorrupt);
  EXPECT_EQ(ReadParts({parts[0], parts[1], parts[3]}).error, WorkbookError::kCorrupt);
  EXPECT_EQ(ReadParts({parts[0], parts[1], parts[2]}).error, WorkbookError::kCorrupt);
  // Zip packages of another kind: no workbook in them.
  EXPECT_EQ(ReadParts({{"readme.txt", "not a workbook"}}).error, WorkbookError::kNotWorkbook);
  EXPECT_EQ(ReadParts({{"_rels/.rels", RelationshipsXml(RelationshipXml("a", "officeDocument",
                                                                        "word/document.xml"))},
                       {"word/document.xml", "<w:document xmlns:w='urn:w'><w:body/></w:document>"}})
                .error,
            WorkbookError::kNotWorkbook);
  // A binary workbook.
  EXPECT_EQ(ReadParts({{"_rels/.rels", RelationshipsXml(RelationshipXml("a", "officeDocument",
                                                                        "xl/workbook.bin"))},
                       {"xl/workbook.bin", "\x83\x01\x00"}})
                .error,
            WorkbookError::kUnsupported);
}

TEST(ReadOpenXmlWorkbook, EncryptedEntriesAreReported) {
  // Skips when the zip library cannot write traditional PKWARE encryption.
  if (!zip_encryption_method_supported(ZIP_EM_TRAD_PKWARE, 1)) GTEST_SKIP() << "no encryption";
  std::vector<ZipEntry> parts = OneSheetParts(SheetXml("<row r='1'><c r='A1'><v>1</v></c></row>"));
  // Only the worksheet entry is encrypted. That alone must give kEncrypted.
  parts[3].password = "secret";
  EXPECT_EQ(ReadParts(parts).error, WorkbookError::kEncrypted);
}

TEST(ReadOpenXmlWorkbook, BadXmlEndsWithAClearError) {
  struct Case {
    const char* name;
    std::string sheet;
    std::string strings;
    WorkbookError error;
  };
  const std::string oneString = SharedStringsXml("<si><t>x</t></si>");
  // An entity that expands to ten copies of another. A DOCTYPE is refused before anything expands.
  const std::string entity =
      "<?xml version='1.0'?><!DOCTYPE worksheet [<!ENTITY a 'aaaaaaaaaa'>"
      "<!ENTITY b '&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;'>]>"
      "<worksheet xmlns='http://schemas.openxmlformats.org/spreadsheetml/2006/main'><sheetData>"
      "<row r='1'><c r='A1' t='inlineStr'><is><t>&b;</t></is></c></row></sheetData></worksheet>";
  // Each case is read with the given sheet and shared strings. A reference may use at most column
  // XFD and row 1048576. A row without r after the last row, a "$" in a reference, a reference
  // without digits, and one too long to fit all give kCorrupt.
  const Case cases[] = {
      {"entities in the sheet", entity, "", WorkbookError::kCorrupt},
      {"entities in the shared strings", SheetXml(""),
       "<!DOCTYPE sst [<!ENTITY a 'x'>]><sst><si><t>&a;</t></si></sst>", WorkbookError::kCorrupt},
      {"external DTD", "<!DOCTYPE worksheet SYSTEM 'file:///etc/passwd'><worksheet/>", "",
       WorkbookError::kCorrupt},
      {"undefined entity", SheetXml("<row><c t='str'><v>&nope;</v></c></row>"), "",
       WorkbookError::kCorrupt},
      {"not well-formed", SheetXml("<row><c><v>1</c></row>"), "", WorkbookError::kCorrupt},
      {"unbound prefix", "<x:worksheet/>", "", WorkbookError::kCorrupt},
      {"empty part", "", "", WorkbookError::kCorrupt},
      {"shared string index past the end",
       SheetXml("<row><c t='s'><v>0</v></c><c t='s'><v>1</v></c></row>"), oneString,
       WorkbookError::kCorrupt},
      {"shared string index negative", SheetXml("<row><c t='s'><v>-1</v></c></row>"), oneString,
       WorkbookError::kCorrupt},
      {"shared string index not a number", SheetXml("<row><c t='s'><v>x</v></c></row>"), oneString,
       WorkbookError::kCorrupt},
      {"no shared strings", SheetXml("<row><c t='s'><v>0</v></c></row>"), "",
       WorkbookError::kCorrupt},
      {"last row", SheetXml("<row r='1048576'><c r='XFD1048576'><v>1</v></c></row>"), "",
       WorkbookError::kNone},
      {"row past the last", SheetXml("<row r='1048577'/>"), "", WorkbookError::kCorrupt},
      {"row zero", SheetXml("<row r='0'/>"), "", WorkbookError::kCorrupt},
      {"row after the last", SheetXml("<row r='1048576'/><row/>"), "", WorkbookError::kCorrupt},
      {"cell row past the last", SheetXml("<row><c r='A1048577'><v>1</v></c></row>"), "",
       WorkbookError::kCorrupt},
      {"column past the last", SheetXml("<row><c r='XFE1'><v>1</v></c></row>"), "",
       WorkbookError::kCorrupt},
      {"cell after the last column", SheetXml("<row><c r='XFD1'><v>1</v></c><c><v>1</v></c></row>"),
       "", WorkbookError::kCorrupt},
      {"absolute reference", SheetXml("<row><c r='$A$1'><v>1</v></c></row>"), "",
       WorkbookError::kCorrupt},
      {"reference without row", SheetXml("<row><c r='A'><v>1</v></c></row>"), "",
       WorkbookError::kCorrupt},
      {"huge reference", SheetXml("<row><c r='A99999999999999999999'><v>1</v></c></row>"), "",
       WorkbookError::kCorrupt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadParts(OneSheetParts(c.sheet, c.strings)).error, c.error) << c.name;
  }
}

// Bounds small enough that each case below crosses exactly one of them.
TEST(ReadOpenXmlWorkbook, LimitsEndTheReadingEarly) {
  OpenXmlLimits small;
  small.sheetPartBytes = 1 << 20;
  small.otherPartBytes = 1 << 20;
  small.sharedStrings = 3;
  small.sharedStringBytes = 64;
  small.textBytes = 1000;

  // A zip bomb: 16 MiB of blanks inflate from some 16 KiB; the reading stops
  // at the bound.
  const std::string bomb = ZipOf(OneSheetParts(SheetXml("<row r='1'><c r='A1'><v>1</v></c></row>" +
                                                        std::string(std::size_t{16} << 20, ' '))));
  // Makes sure the compressed package is under the 1 MiB bound, so only the inflated size can trip
  // it.
  ASSERT_LT(bomb.size(), std::size_t{1} << 20);
  EXPECT_EQ(Read(bomb, small).error, WorkbookError::kTooLarge);
  // The same blanks in a shared strings part.
  EXPECT_EQ(
      ReadParts(OneSheetParts(SheetXml(""), SharedStringsXml(std::string(2 << 20, ' '))), small)
          .error,
      WorkbookError::kTooLarge);

  struct Case {
    const char* name;
    std::string strings;
    std::string sheet;
    WorkbookError error;
  };
  const std::string longText(1001, 'x');
  // The third case has two strings of 16 and 17 characters. Neither passes textBytes, but together
  // they pass sharedStringBytes.
  const Case cases[] = {
      {"as many strings as allowed", SharedStringsXml("<si/><si/><si/>"), SheetXml(""),
       WorkbookError::kNone},
      {"too many strings", SharedStringsXml("<si/><si/><si/><si/>"), SheetXml(""),
       WorkbookError::kTooLarge},
      {"strings too long together",
       SharedStringsXml("<si><t>0123456789abcdef</t></si><si><t>0123456789abcdef_</t></si>"),
       SheetXml(""), WorkbookError::kTooLarge},
      {"one string too long", SharedStringsXml("<si><t>" + longText + "</t></si>"), SheetXml(""),
       WorkbookError::kTooLarge},
      {"a cell value too long", "", SheetXml("<row><c t='str'><v>" + longText + "</v></c></row>"),
       WorkbookError::kTooLarge},
      {"an inline string too long", "",
       SheetXml("<row><c t='inlineStr'><is><t>" + longText + "</t></is></c></row>"),
       WorkbookError::kTooLarge},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadParts(OneSheetParts(c.sheet, c.strings), small).error, c.error) << c.name;
  }

  // Deep nesting inside the sheet data.
  std::string deep;
  for (int i = 0; i < 300; ++i) deep += "<x>";
  for (int i = 0; i < 300; ++i) deep += "</x>";
  // 300 nested elements inside a row are reported as kTooLarge, not kCorrupt.
  EXPECT_EQ(ReadParts(OneSheetParts(SheetXml("<row>" + deep + "</row>"))).error,
            WorkbookError::kTooLarge);
  // A start tag too long for expat to hold; text as long arrives in pieces.
  const std::string longTag = "<row><c r='A1' x='" + std::string(std::size_t{2} << 20, 'a');
  // The tag is never closed, but the size bound ends the read first, so the result is kTooLarge.
  EXPECT_EQ(ReadParts(OneSheetParts(SheetXml(longTag))).error, WorkbookError::kTooLarge);
  const std::string piecesText = std::string(std::size_t{2} << 20, 'a');
  // The default limits are used here, so a 2 MiB shared string must read whole.
  const Outcome read =
      ReadParts(OneSheetParts(SheetXml("<row><c t='s'><v>0</v></c></row>"),
                              SharedStringsXml("<si><t>" + piecesText + "</t></si>")));
  EXPECT_EQ(read.error, WorkbookError::kNone);
  EXPECT_EQ(read.cells, "A1=" + piecesText);
  // So do blanks around the root element (the part is read to its end).
  const std::string sheet = SheetXml("<row><c><v>1</v></c></row>");
  const std::string blanks(std::size_t{2} << 20, ' ');
  const Outcome blank =
      ReadParts(OneSheetParts(blanks + sheet.substr(sheet.find("<worksheet")) + blanks));
  EXPECT_EQ(blank.error, WorkbookError::kNone);
  EXPECT_EQ(blank.cells, "A1#1|General");
  // A comment is held whole.
  EXPECT_EQ(ReadParts(OneSheetParts(SheetXml("<row/><!--" + blanks + "-->"))).error,
            WorkbookError::kTooLarge);
}

TEST(ReadOpenXmlWorkbook, StopsWhenTheSinkRefuses) {
  std::string rows;
  // Rows without r are numbered 1 to 10 in order.
  for (int i = 1; i <= 10; ++i) rows += "<row><c><v>" + std::to_string(i) + "</v></c></row>";
  RecordingSink sink;
  sink.acceptCalls = 3;
  EXPECT_EQ(ReadOpenXmlWorkbook(ZipOf(OneSheetParts(SheetXml(rows))), sink),
            WorkbookError::kTooLarge);
  // The fourth call is refused and counted. Only the first three cells are kept.
  EXPECT_EQ(sink.calls, 4);
  EXPECT_EQ(sink.Cells(), "A1#1|General; A2#2|General; A3#3|General");
}

TEST(ReadOpenXmlWorkbook, ExceptionsFromTheSinkReachTheCaller) {
  // Throws on the first text cell. The second cell must not hide the exception.
  class ThrowingSink : public RecordingSink {
    bool TextCell(std::uint32_t, std::uint32_t, std::u16string_view, std::size_t) override {
      throw std::runtime_error("sink failed");
    }
  } sink;
  const std::string bytes =
      ZipOf(OneSheetParts(SheetXml("<row><c t='str'><v>a</v></c><c t='str'><v>b</v></c></row>")));
  EXPECT_THROW(ReadOpenXmlWorkbook(bytes, sink), std::runtime_error);
}

// ---- the fuzzers' corpora -----------------------------------------------------

std::string FileBytes(const std::filesystem::path& path) {
  // A file that cannot be opened gives an empty string, which the reader must also refuse cleanly.
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST(ReadOpenXmlWorkbook, FuzzCorporaEndCleanly) {
  // KORVESSA_XLSX_FUZZ_DIR comes from the build.
  const std::filesystem::path corpora = KORVESSA_XLSX_FUZZ_DIR;
  int files = 0;
  for (const char* folder : {"corpus", "xmlcorpus"}) {
    for (const auto& entry : std::filesystem::directory_iterator(corpora / folder)) {
      const std::string bytes = FileBytes(entry.path());
      // Seeds from xmlcorpus are raw XML, packed as the XML fuzzer packs them. Seeds from corpus
      // are whole packages and are read as they are.
      const bool xml = std::string_view(folder) == "xmlcorpus";
      RecordingSink sink;
      const WorkbookError error =
          ReadOpenXmlWorkbook(xml ? testing::PackXmlParts(bytes) : bytes, sink);
      // The seeds with names are sound workbooks; the rest came from fuzzing.
      const std::string stem = entry.path().stem().string();
      // Only these named seeds must read with cells. Any other seed only has to return without
      // crashing.
      if (stem == "libreoffice" || stem == "types" || stem == "norefs" || stem == "inline" ||
          stem == "dates" || stem == "large") {
        EXPECT_EQ(error, WorkbookError::kNone) << entry.path();
        EXPECT_FALSE(sink.cells.empty()) << entry.path();
      }
      ++files;
    }
  }
  // At least nine files, so an empty or missing corpus folder does not pass.
  EXPECT_GT(files, 8);
}

// ---- a workbook LibreOffice writes ---------------------------------------------

std::optional<std::string> ConvertWithLibreOffice(const std::string& csv) {
  // nullopt means soffice is not on the PATH, and the test skips. An empty string means it is
  // there but made no workbook, and the test fails.
  if (std::system("command -v soffice >/dev/null 2>&1") != 0) return std::nullopt;
  // One folder per process, cleared first, with its own profile below it, so a concurrent or
  // earlier run cannot interfere.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("korvessa-xlsx-" + std::to_string(getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "report.csv", std::ios::binary) << csv;
  // Comma-separated, quoted with ", UTF-8 (76), from line 1, English number
  // recognition (1033), special numbers such as percentages detected.
  const std::string command =
      "cd '" + folder.string() + "' && timeout 180 soffice -env:UserInstallation=file://" +
      folder.string() +
      "/profile --headless --norestore --infilter='CSV:44,34,76,1,,1033,false,true' "
      "--convert-to 'xlsx:Calc MS Excel 2007 XML' --outdir . report.csv >/dev/null 2>&1";
  // timeout stops a conversion that hangs after 180 seconds. The output is read even on failure,
  // and the folder is removed before the result is judged.
  const int status = std::system(command.c_str());
  std::ifstream in(folder / "report.xlsx", std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  std::filesystem::remove_all(folder);
  if (status != 0 || bytes.str().empty()) return std::string();
  return bytes.str();
}

TEST(ReadOpenXmlWorkbook, ReadsAWorkbookLibreOfficeWrote) {
  // The fourth CSV line is all empty and leaves row 4 without cells. "1,234" must become 1234. B5
  // and D5 are formulas whose cached results are read: 1234 + 12 = 1246, and "总" joined with A3.
  const std::optional<std::string> workbook = ConvertWithLibreOffice(
      "关键词,访客数,支付转化率,支付金额\n"
      "\"手机壳,红色\",\"1,234\",3.45%,99.5\n"
      "数据线 USB-C,12,12.50%,0\n"
      ",,,\n"
      "合计,=B2+B3,0.5,\"=\"\"总\"\"&A3\"\n");
  if (!workbook) GTEST_SKIP() << "soffice is not installed";
  ASSERT_FALSE(workbook->empty()) << "soffice did not convert";
  RecordingSink sink;
  ASSERT_EQ(ReadOpenXmlWorkbook(*workbook, sink), WorkbookError::kNone);
  EXPECT_FALSE(sink.date1904);
  // The percentages keep the 0.00% format LibreOffice gives them. The plain 0.5 in C5 stays
  // General.
  EXPECT_EQ(sink.Cells(),
            "A1=关键词; B1=访客数; C1=支付转化率; D1=支付金额; "
            "A2=手机壳,红色; B2#1234|General; C2#0.0345|0.00%; D2#99.5|General; "
            "A3=数据线 USB-C; B3#12|General; C3#0.125|0.00%; D3#0|General; "
            "A5=合计; B5#1246|General; C5#0.5|General; D5=总数据线 USB-C");
}

}  // namespace
}  // namespace korvessa
