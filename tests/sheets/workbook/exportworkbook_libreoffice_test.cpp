// The keyword table written as an .xlsx workbook, opened by LibreOffice Calc
// (converted to tab text as shown) and by our own workbook reader: every cell
// shows exactly the text the export text holds for it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/encoding.h"
#include "merge/export.h"
#include "merge/exportworkbook.h"
#include "merge/tablemodel.h"
#include "sheets/workbooktext.h"
#include "sheets/workbookxlsx.h"
#include "tests/support/mergebytes.h"
#include "tests/support/reportfixture.h"
#include "tests/support/tabcells.h"
#include "tests/support/tempfolder.h"

namespace korvessa::testing {
namespace {

using Grid = std::vector<std::vector<std::string>>;

// The cells of an export text: each cell is followed by a tab, each line by
// CR LF.
Grid ExportCells(std::string_view text) {
  // A line ends only at a CR LF that directly follows a tab (start == i), so a CR LF inside a cell
  // stays part of that cell. For "a\tb\t\r\n" this gives the row {"a","b"}. Cells after the last
  // such CR LF are never pushed into the grid.
  Grid grid;
  std::vector<std::string> row;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\t') {
      row.emplace_back(text.substr(start, i - start));
      start = i + 1;
    } else if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n' && start == i) {
      grid.push_back(std::move(row));
      row.clear();
      // The ++i skips the LF, so the next cell starts just after it.
      start = ++i + 1;
    }
  }
  return grid;
}

// Trailing empty cells are not written by Calc's text save.
Grid WithoutTrailingEmptyCells(Grid grid) {
  for (auto& row : grid) {
    while (!row.empty() && row.back().empty()) row.pop_back();
  }
  return grid;
}

// Makes GBK cells comparable with Calc's UTF-8 text save.
Grid Utf8Grid(const Grid& gbk) {
  Grid grid = gbk;
  for (auto& row : grid) {
    for (auto& cell : row) cell = GbkToUtf8(cell);
  }
  return grid;
}

// Converts every workbook in `folder` to UTF-8 tab text as Calc shows the
// cells, next to it (NAME.txt); false when LibreOffice failed.
bool ConvertWithCalc(const std::filesystem::path& folder, const std::vector<std::string>& names) {
  // Calc gets its own profile folder inside the test folder, so its settings stay apart from any
  // other LibreOffice profile. The timeout wrapper bounds a hanging conversion to 900 seconds. The
  // quoted filter string sets how Calc writes the text file.
  std::string command = "cd '" + folder.string() +
                        "' && timeout 900 soffice --headless --invisible --norestore --nologo "
                        "-env:UserInstallation=file://" +
                        (folder / "profile").string() +
                        " --convert-to 'txt:Text - txt - csv (StarCalc):9,34,76,1,,0,false,true,"
                        "true' --outdir '" +
                        folder.string() + "'";
  for (const auto& name : names) command += " '" + name + "'";
  // The log is what CheckTables prints when the conversion fails.
  command += " > convert.log 2>&1";
  const int status = std::system(command.c_str());
  // A run killed by a signal fails WIFEXITED, and a run stopped by timeout exits nonzero, so both
  // count as failure.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A table to write: its rows through TableRows, and its export text.
struct Table {
  std::string name;
  Text exportText;
  std::shared_ptr<KeywordTableModel> merged;
};

// The expected export text is rendered from the same merged model the workbook is written from, so
// both sides describe one table.
Table MergedTable(const std::string& name, const std::vector<std::string>& reports) {
  Table table{name, {}, std::make_shared<KeywordTableModel>()};
  MergeBytes({reports.begin(), reports.end()}, *table.merged);
  table.exportText = RenderExportText(*table.merged);
  return table;
}

// Report sets of the merge tests, and cells a person would type: numbers in
// every form the reports show, rates with and without a sign, keywords that
// look like numbers or formulas, texts that only look like numbers.
std::vector<Table> FixtureTables() {
  const std::string dress(kDress);
  const std::string women(kWomen);
  const std::string space(kFullWidthSpace);
  std::vector<Table> tables;
  tables.push_back(
      MergedTable("merged", {Report({DataLine(dress, "10", "2", "3", "59.8", "20.00%")}),
                             Report({DataLine(dress, "5", "1", "1", "0.2", "20.00%"),
                                     DataLine(dress, "012", "1", "1", "1,234.50", "3.45%"),
                                     DataLine(women, "7", "0", "0", "0.00", "0.00%")})}));
  // Keywords that differ only in half- or full-width blanks around them, or in letter case, must
  // still keep their exact bytes in every cell.
  tables.push_back(MergedTable(
      "blanks",
      {Report({DataLine(dress, "4", "1", "1", "1", "r"),
               DataLine(" " + dress + space + " ", "4", "1", "1", "1", "r"),
               DataLine(space + dress, "2", "0", "0", "0", "r"),
               DataLine("a b", "1", "0", "0", "0", "r"), DataLine("ABC", "1", "0", "0", "0", "r"),
               DataLine("abc", "2", "0", "0", "0", "r")})}));
  // Quoted thousands, a full-width comma, overflow such as 1e400, infinity texts and values past
  // 15 digits are all included. Whatever the merge makes of them, Calc and the reader must show
  // exactly the export text's cells.
  tables.push_back(MergedTable(
      "odd numbers",
      {Report({DataLine("a", "\"1,234\"", "\"1\"", "1", "\"12,345.67\"", "r"),
               DataLine("a", "1,234", "1", "1" + std::string(kFullWidthComma) + "000", "0.33", "r"),
               DataLine("b", "\"2,000\"", "\"1\"", "1", "1", "r"),
               DataLine("c", "0", "0", "0", "0", "0%"),
               DataLine("c", "", "0", "0", "0", "0%"),
               DataLine("d", "0", "1", "1", "5", "x"),
               DataLine("d", "0", "0", "0", "0", "x"),
               DataLine("e", "1", "1e400", "0", "0", "r"),
               DataLine("e", "1", "0", "0", "0", "r"),
               DataLine("f", "1", "0", "0", "1234567890123.45", "r"),
               DataLine("f", "1", "0", "0", "0.04", "r"),
               DataLine("g", "9999999999999", "0", "0", "0", "r"),
               DataLine("g", "1", "0", "0", "0", "r"),
               DataLine("h", "1", "0", "0", "99999999999.98", "r"),
               DataLine("h", "1", "0", "0", "0.02", "r"),
               DataLine("i", "-2", "1e1", "1", "-0.5", "r"),
               DataLine("i", "4", "2D1", "1", "0.25", "r"),
               DataLine("j", "1.#INF", "-1.#IND", "", "-0", "8.33%"),
               DataLine("k", "123456789012345", "1234567890123456", "0.000123", "+5", "3.5"),
               DataLine("l", "007", ".5", "5.", "1e5", "-3.25%")})}));
  tables.push_back(MergedTable(
      "keywords",
      {Report({DataLine("00123", "1", "0", "0", "0", "0.00%"),
               DataLine("1e5", "3", "1", "1", "12.50", "33.33%"),
               DataLine("=HYPERLINK(\"http://example.com\",\"x\")", "2", "1", "1", "1", "50.00%"),
               DataLine("+1", "1", "0", "0", "0", "0%"), DataLine("-2", "1", "0", "0", "0", "0%"),
               DataLine("3.5%", "1", "0", "0", "0", "0%"), DataLine("@x", "1", "0", "0", "0", "0%"),
               DataLine("'quoted", "1", "0", "0", "0", "0%"),
               DataLine("TRUE", "1", "0", "0", "0", "0%"),
               DataLine("a\"b,c;d", "1", "0", "0", "0", "0%"),
               DataLine(" " + women + " ", "1", "0", "0", "0", "0%")})}));
  tables.push_back(MergedTable("empty", {Report({})}));
  return tables;
}

// The large table: 200,000 keywords, half of them merged from two reports.
Table LargeTable() {
  std::string first = Report({});
  std::string second = Report({});
  // Every third keyword starts with kDress and the rest with "kw". Only even i also go into the
  // second report, so 100,000 of the 200,000 keywords are merged from both reports.
  for (int i = 0; i < 200000; ++i) {
    const std::string key = (i % 3 == 0 ? std::string(kDress) : "kw") + std::to_string(i);
    first += DataLine(key, std::to_string(i % 977), std::to_string(i % 13), std::to_string(i % 17),
                      std::to_string(i % 1000) + "." + std::to_string(i % 10),
                      std::to_string(i % 100) + "." + std::to_string(i % 97 + 3) + "%") +
             "\r\n";
    if (i % 2 == 0) {
      second += DataLine(key, std::to_string(i % 31 + 1), std::to_string(i % 7), "1",
                         std::to_string(i % 50) + ".25", "r") +
                "\r\n";
    }
  }
  return MergedTable("large", {first, second});
}

// Records how the reader found each cell: as a number or as text.
class CellKinds final : public SheetCellSink {
 public:
  // Returns the index of the code just added, which NumberCell later uses to look the code up
  // again.
  std::size_t AddNumberFormat(std::u16string_view code) override {
    formats.emplace_back(code.begin(), code.end());
    return formats.size() - 1;
  }
  bool TextCell(std::uint32_t row, std::uint32_t column, std::u16string_view,
                std::size_t) override {
    At(row, column) = "text";
    return true;
  }
  bool NumberCell(std::uint32_t row, std::uint32_t column, double value,
                  std::size_t format) override {
    // For example, 12.5 under code 0.00 is recorded as "12.500000 0.00", since std::to_string
    // always prints six decimals.
    At(row, column) = std::to_string(value) + " " + formats[format];
    return true;
  }
  std::string& At(std::uint32_t row, std::uint32_t column) {
    // Grows the grid on demand, because cells may arrive for any row and column.
    if (kinds.size() <= row) kinds.resize(row + 1);
    if (kinds[row].size() <= column) kinds[row].resize(column + 1);
    return kinds[row][column];
  }
  std::vector<std::string> formats;
  Grid kinds;
};

// Writes every table first and converts them all in one Calc run, then compares each table twice.
// Calc's UTF-8 text is checked against the export cells converted from GBK, and the project's own
// reader output against the GBK cells directly. Trailing empty cells are dropped on the expected
// side in both comparisons.
void CheckTables(const std::vector<Table>& tables) {
  TempFolder folder;
  std::vector<std::string> names;
  for (std::size_t t = 0; t < tables.size(); ++t) {
    const std::string name = "t" + std::to_string(t) + ".xlsx";
    std::string error;
    ASSERT_TRUE(WriteExportWorkbook((folder.path() / name).string(), KeywordTableTitles(),
                                    *tables[t].merged, error))
        << tables[t].name << ": " << error;
    names.push_back(name);
  }
  ASSERT_TRUE(ConvertWithCalc(folder.path(), names)) << ReadFile(folder.path() / "convert.log");
  for (std::size_t t = 0; t < tables.size(); ++t) {
    SCOPED_TRACE(tables[t].name);
    const Grid expected = ExportCells(tables[t].exportText);
    // One expected line per merged row plus the header row ties the export text to the model.
    ASSERT_EQ(expected.size(), tables[t].merged->RowCount() + 1);
    const std::string calc = ReadFile(folder.path() / ("t" + std::to_string(t) + ".txt"));
    EXPECT_EQ(TabCells(calc), WithoutTrailingEmptyCells(Utf8Grid(expected)));
    Text ours;
    ASSERT_EQ(WorkbookToText(ReadFile(folder.path() / names[t]), ours), WorkbookError::kNone);
    EXPECT_EQ(TabCells(ours), WithoutTrailingEmptyCells(expected));
  }
}

TEST(ExportWorkbook, CalcAndTheReaderShowEveryCellAsTheExportText) { CheckTables(FixtureTables()); }

TEST(ExportWorkbook, CalcShowsALargeTableAsTheExportText) { CheckTables({LargeTable()}); }

// Numbers are numbers and keywords are text, as a person reading the text
// would expect; the header row is bold, frozen and filtered.
TEST(ExportWorkbook, CellsAreTypedAndTheHeaderStays) {
  TempFolder folder;
  const std::vector<Table> tables = FixtureTables();
  // Index 3 is the "keywords" table: 11 data lines plus the header give 12 rows, seven columns
  // wide, hence the A1:G12 filter below.
  const Table& keywords = tables[3];
  const std::string path = (folder.path() / "k.xlsx").string();
  std::string error;
  ASSERT_TRUE(WriteExportWorkbook(path, KeywordTableTitles(), *keywords.merged, error)) << error;
  CellKinds kinds;
  ASSERT_EQ(ReadOpenXmlWorkbook(ReadFile(path), kinds), WorkbookError::kNone);
  ASSERT_EQ(kinds.kinds.size(), 12u);
  for (std::size_t row = 0; row < kinds.kinds.size(); ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(kinds.kinds[row][1], "text");  // the keyword, whatever it looks like
  }
  // Row 2 is the "1e5" line: 12.50 is stored as a number under 0.00, and the 33.33% rate as 0.3333
  // under 0.00%. Row 5 is the "-2" line, whose 0% rate is 0 under 0%.
  EXPECT_EQ(kinds.kinds[1][0], "1.000000 0");
  EXPECT_EQ(kinds.kinds[2][5], "12.500000 0.00");
  EXPECT_EQ(kinds.kinds[2][6], "0.333300 0.00%");
  EXPECT_EQ(kinds.kinds[5][6], "0.000000 0%");

  // The sink sees only cells, not panes, filters or widths, so the sheet XML is read straight out
  // of the zip with unzip. If that yields nothing, the text stays empty and the finds below fail.
  const std::string sheet = [&] {
    const std::string command = "unzip -p '" + path + "' xl/worksheets/sheet1.xml";
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[4096];
    for (std::size_t n; pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
      out.append(buffer, n);
    if (pipe) pclose(pipe);
    return out;
  }();
  EXPECT_NE(sheet.find("state=\"frozen\""), std::string::npos) << sheet;
  EXPECT_NE(sheet.find("<autoFilter ref=\"A1:G12\"/>"), std::string::npos) << sheet;
  EXPECT_NE(sheet.find("customWidth=\"1\""), std::string::npos) << sheet;
}

}  // namespace
}  // namespace korvessa::testing
