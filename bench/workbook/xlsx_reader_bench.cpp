// The .xlsx reader on its own: a workbook laid out as LibreOffice saves a
// report of 60,000 data lines × 14 columns (five header lines, a keyword from
// the shared strings and 13 numbers, an amount and a rate, each cell with its
// reference, style and type, each row with its attributes), read into a sink
// that does nothing, and into the tab-text builder the merge uses. Items are
// cells; bytes are those of the inflated worksheet.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "sheets/workbooktext.h"
#include "sheets/workbookxlsx.h"
#include "tests/support/xlsxpackage.h"

namespace {

using namespace korvessa;

// The header lines add 4 keyword cells and 14 column names, the 18 that Count adds to kLines ×
// kColumns.
constexpr int kLines = 60000;
constexpr int kColumns = 14;

// Counts the cells it is handed and keeps none of them; every number format gets index 0.
class NullSink final : public SheetCellSink {
 public:
  std::size_t AddNumberFormat(std::u16string_view) override { return 0; }
  bool TextCell(std::uint32_t, std::uint32_t, std::u16string_view, std::size_t) override {
    ++cells;
    return true;
  }
  bool NumberCell(std::uint32_t, std::uint32_t, double, std::size_t) override {
    ++cells;
    return true;
  }
  std::uint64_t cells = 0;
};

// One letter per column, so only columns below 26 are named right; the 14 here run from A to N.
std::string ColumnName(int column) { return std::string(1, static_cast<char>('A' + column)); }

struct Workbook {
  std::string bytes;
  // The size of the worksheet XML before it is zipped, the bytes each read inflates.
  std::size_t sheetBytes = 0;
};

Workbook MakeReport() {
  using namespace korvessa::testing;
  std::string shared;
  int strings = 0;
  // Appends a shared-string item and returns its index, counted from 0 in the order the items are
  // added.
  const auto addString = [&](const std::string& utf8) {
    shared += "<si><t xml:space=\"preserve\">" + utf8 + "</t></si>";
    return strings++;
  };
  // Opens with the quote that closes the row's r attribute and ends the row's start tag.
  const std::string rowAttributes =
      "\" customFormat=\"false\" ht=\"12.8\" hidden=\"false\" customHeight=\"false\" "
      "outlineLevel=\"0\" collapsed=\"false\">";
  std::string rows;
  // A shared-string cell such as "A5" with style 1, whose value is the string's index.
  const auto textCell = [&](int row, int column, int string) {
    rows += "<c r=\"" + ColumnName(column) + std::to_string(row) + "\" s=\"1\" t=\"s\"><v>" +
            std::to_string(string) + "</v></c>";
  };
  // Five header lines, the last one naming the columns.
  for (int r = 1; r <= 4; ++r) {
    rows += "<row r=\"" + std::to_string(r) + rowAttributes;
    textCell(r, 0, addString("\xE5\x85\xB3\xE9\x94\xAE\xE8\xAF\x8D" + std::to_string(r)));
    rows += "</row>";
  }
  rows += "<row r=\"5" + rowAttributes;
  for (int c = 0; c < kColumns; ++c) textCell(5, c, addString("\xE5\x88\x97" + std::to_string(c)));
  rows += "</row>";

  // A fixed seed gives every run the same workbook.
  std::mt19937 rng(7);
  std::vector<int> keywords;
  for (int r = 6; r < kLines + 6; ++r) {
    const std::string row = std::to_string(r);
    rows += "<row r=\"" + row + rowAttributes;
    // About one keyword in four is new; the rest come again.
    int keyword = 0;
    // The first data line always adds a keyword, as none exist yet; after that a draw of 0 from
    // 0..3 adds one.
    if (keywords.empty() || std::uniform_int_distribution<int>(0, 3)(rng) == 0) {
      keyword =
          addString("\xE8\xBF\x9E\xE8\xA1\xA3\xE8\xA3\x99 " + std::to_string(r * 7919 % 100003));
      keywords.push_back(keyword);
    } else {
      // Any earlier keyword, drawn uniformly, so shared-string indices repeat across lines.
      keyword = keywords[std::uniform_int_distribution<std::size_t>(0, keywords.size() - 1)(rng)];
    }
    textCell(r, 0, keyword);
    for (int c = 1; c < kColumns; ++c) {
      char value[32];
      // Column 11 holds amounts from 0.00 to 99999.99, column 12 rates from 0 to 1 in steps of
      // 0.001 with style 3 (format 166, a percentage), the rest integers from 0 to 5000 with style
      // 0.
      if (c == 11) {
        std::snprintf(value, sizeof value, "%.2f",
                      std::uniform_int_distribution<int>(0, 9999999)(rng) / 100.0);
      } else if (c == 12) {
        std::snprintf(value, sizeof value, "%g",
                      std::uniform_int_distribution<int>(0, 1000)(rng) / 1000.0);
      } else {
        std::snprintf(value, sizeof value, "%d", std::uniform_int_distribution<int>(0, 5000)(rng));
      }
      rows += "<c r=\"" + ColumnName(c) + row + "\" s=\"" + (c == 12 ? "3" : "0") +
              "\" t=\"n\"><v>" + value + "</v></c>";
    }
    rows += "</row>";
  }
  // Style indices 0 and 1 use format 164, 2 the built-in 14 and 3 the percent format 166; the
  // cells use 0, 1 and 3.
  const std::string styles =
      "<numFmts count=\"2\"><numFmt numFmtId=\"164\" formatCode=\"General\"/>"
      "<numFmt numFmtId=\"166\" formatCode=\"0.00%\"/></numFmts>"
      "<cellXfs count=\"4\"><xf numFmtId=\"164\"/><xf numFmtId=\"164\"/><xf numFmtId=\"14\"/>"
      "<xf numFmtId=\"166\"/></cellXfs>";
  Workbook workbook;
  const std::string sheet = SheetXml(rows);
  // Measured before zipping, so the bytes per second count the inflated worksheet.
  workbook.sheetBytes = sheet.size();
  workbook.bytes = ZipOf(OneSheetParts(sheet, SharedStringsXml(shared), StylesXml(styles)));
  return workbook;
}

const Workbook& Report() {
  // Built on the first call only, and shared by both benchmarks so that building it is never
  // timed.
  static const Workbook workbook = MakeReport();
  return workbook;
}

void Count(benchmark::State& state) {
  // Per iteration 60,000 × 14 + 18 = 840,018 cells.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * (kLines * kColumns + 18));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Report().sheetBytes));
}

void BM_XlsxReaderNullSink(benchmark::State& state) {
  const Workbook& workbook = Report();
  for (auto _ : state) {
    // A fresh sink each time, so its count covers one read.
    NullSink sink;
    if (ReadOpenXmlWorkbook(workbook.bytes, sink) != WorkbookError::kNone) {
      state.SkipWithError("workbook not read");
      return;
    }
    benchmark::DoNotOptimize(sink.cells);
  }
  Count(state);
}

void BM_XlsxReaderTextBuilder(benchmark::State& state) {
  const Workbook& workbook = Report();
  // Kept outside the loop and filled again by each Finish.
  Text text;
  for (auto _ : state) {
    SheetTextBuilder builder;
    // A read or a Finish that fails ends the benchmark before Count, so no rates are reported.
    if (ReadOpenXmlWorkbook(workbook.bytes, builder) != WorkbookError::kNone ||
        !builder.Finish(text)) {
      state.SkipWithError("workbook not read");
      return;
    }
    benchmark::DoNotOptimize(text.data());
  }
  Count(state);
}

// Wall-clock time, shown in milliseconds.
BENCHMARK(BM_XlsxReaderNullSink)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_XlsxReaderTextBuilder)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
