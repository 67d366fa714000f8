// Report workbooks of 1,000 / 10,000 / 100,000 data lines (.xls: 60,000, as
// its format holds 65,536 rows) turned into tab text as the merge reads them.
// 14 columns: a keyword from a pool of shared strings, counts, an amount in
// #,##0.00 and a rate in 0.00%. Bytes per second are of the workbook file.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "sheets/workbooktext.h"
#include "tests/support/xlsbuilder.h"
#include "tests/support/xlsxpackage.h"

namespace {

using namespace korvessa;

constexpr int kKeywords = 300;

// Three fixed characters, then a letter a to z chosen by k % 26, then the character 0x4E00 + k.
// That last character differs for every k, which keeps all 300 pool strings distinct.
std::u16string Keyword(int k) {
  return u"\u8FDE\u8863\u88D9" + std::u16string(1, static_cast<char16_t>(u'a' + k % 26)) +
         std::u16string(1, static_cast<char16_t>(0x4E00 + k));
}

// Values of one data line: 13 numbers after the keyword.
std::vector<double> LineValues(std::mt19937& rng) {
  std::vector<double> values;
  // Column 11 is an amount in hundredths up to 99,999.99 and column 12 is a rate from 0 to 1. The
  // rest are whole counts up to 5,000. The callers style 11 and 12 as #,##0.00 and 0.00%.
  for (int c = 0; c < 13; ++c) {
    values.push_back(c == 11   ? std::uniform_int_distribution<int>(0, 9999999)(rng) / 100.0
                     : c == 12 ? std::uniform_int_distribution<int>(0, 10000)(rng) / 10000.0
                               : std::uniform_int_distribution<int>(0, 5000)(rng));
  }
  return values;
}

std::string MakeXls(int lines) {
  using namespace xlstest;
  std::vector<std::u16string> strings;
  for (int k = 0; k < kKeywords; ++k) strings.push_back(Keyword(k));
  // XF 0 General, 1 #,##0.00 (built-in 4), 2 0.00% (built-in 10).
  std::string before = Window1(0) + Xf(0) + Xf(4) + Xf(10);
  std::string records;
  // Both builders seed mt19937 with 7 and draw a keyword index and then 13 values, line after
  // line, so the .xls and .xlsx workbooks of one size carry the same data.
  std::mt19937 rng(7);
  for (int r = 0; r < lines; ++r) {
    records += LabelSst(
        static_cast<unsigned>(r), 0, 0,
        static_cast<std::uint32_t>(std::uniform_int_distribution<int>(0, kKeywords - 1)(rng)));
    const std::vector<double> values = LineValues(rng);
    for (unsigned c = 0; c < values.size(); ++c) {
      // The keyword sits in column 0, so value c goes to column c + 1. Its style index follows the
      // XF order above.
      records += Number(static_cast<unsigned>(r), c + 1, c == 11 ? 1 : c == 12 ? 2 : 0, values[c]);
    }
  }
  Sheet sheet;
  sheet.records = records;
  return CompoundFile({{u"Workbook", WorkbookStream(before, {sheet}, SimpleSst(strings))}}).bytes;
}

std::string MakeXlsx(int lines) {
  using namespace korvessa::testing;
  std::string shared;
  for (int k = 0; k < kKeywords; ++k) {
    std::string utf8;
    for (char16_t u : Keyword(k)) {
      // Every keyword character is either an ASCII letter or at least 0x4E00, so the one-byte and
      // three-byte UTF-8 forms suffice; for example, 0x4E00 becomes E4 B8 80.
      if (u < 0x80) {
        utf8.push_back(static_cast<char>(u));
      } else {
        utf8.push_back(static_cast<char>(0xE0 | (u >> 12)));
        utf8.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
        utf8.push_back(static_cast<char>(0x80 | (u & 0x3F)));
      }
    }
    shared += "<si><t>" + utf8 + "</t></si>";
  }
  std::string rows;
  std::mt19937 rng(7);
  for (int r = 0; r < lines; ++r) {
    // Rows and cell references are 1-based here, unlike the 0-based rows of the .xls records.
    const std::string row = std::to_string(r + 1);
    rows += "<row r=\"" + row + "\"><c r=\"A" + row + "\" t=\"s\"><v>" +
            std::to_string(std::uniform_int_distribution<int>(0, kKeywords - 1)(rng)) + "</v></c>";
    const std::vector<double> values = LineValues(rng);
    for (std::size_t c = 0; c < values.size(); ++c) {
      char buffer[64];
      // %.17g prints enough digits for the double to read back unchanged.
      std::snprintf(buffer, sizeof buffer, "%.17g", values[c]);
      // Value c lands in column 'B' + c, so the 13 values fill columns B to N.
      const std::string ref = std::string(1, static_cast<char>('B' + c)) + row;
      // s picks an entry of cellXfs below: 1 is the #,##0.00 format and 2 is 0.00%.
      rows += "<c r=\"" + ref + "\"" +
              (c == 11   ? " s=\"1\""
               : c == 12 ? " s=\"2\""
                         : "") +
              "><v>" + buffer + "</v></c>";
    }
    rows += "</row>";
  }
  const std::string styles =
      "<cellXfs count=\"3\"><xf numFmtId=\"0\"/><xf numFmtId=\"4\"/><xf "
      "numFmtId=\"10\"/></cellXfs>";
  return ZipOf(OneSheetParts(SheetXml(rows), SharedStringsXml(shared), StylesXml(styles)));
}

// One Text is reused across iterations, and text_bytes reports its size after the last conversion.
// Items count 14 cells per line, while bytes count the workbook input rather than the text.
void Convert(benchmark::State& state, const std::string& workbook) {
  Text text;
  for (auto _ : state) {
    if (WorkbookToText(workbook, text) != WorkbookError::kNone) {
      state.SkipWithError("workbook not read");
      // Returning here ends the run, so a failed read is not timed as a success.
      return;
    }
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * workbook.size()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * state.range(0) * 14));
  state.counters["text_bytes"] = static_cast<double>(text.size());
}

void BM_XlsToText(benchmark::State& state) {
  const std::string workbook = MakeXls(static_cast<int>(state.range(0)));
  Convert(state, workbook);
}

void BM_XlsxToText(benchmark::State& state) {
  const std::string workbook = MakeXlsx(static_cast<int>(state.range(0)));
  Convert(state, workbook);
}

BENCHMARK(BM_XlsToText)->Arg(1000)->Arg(10000)->Arg(60000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XlsxToText)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
