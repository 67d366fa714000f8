// The .xls reader and the per-cell path behind both workbook readers, on a
// workbook like the sellers' reports: 5 header lines, then 60,000 lines of a
// keyword (a shared string, 16,000 of them, mostly Chinese) and 13 numbers in
// General (counts, decimals to two places and an amount) and one rate in
// 0.00%; 840,000 cells. Items per second are cells.
//   - BM_XlsIntoNullSink: the compound file and the BIFF8 records alone;
//   - BM_XlsToText: the same into SheetTextBuilder, up to the tab text;
//   - BM_TextBuilderAlone: SheetTextBuilder fed the 840,000 cells directly,
//     as either reader feeds it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "sheets/workbookbiff.h"
#include "sheets/workbookcells.h"
#include "sheets/workbooktext.h"
#include "tests/support/xlsbuilder.h"

namespace {

using namespace korvessa;

// Data lines only; the five header rows come first, so data rows are numbered 5 to 60,004.
constexpr int kLines = 60000;
constexpr int kHeaderLines = 5;
constexpr int kColumns = 14;
constexpr int kKeywords = 16000;

// Three of six two-character parts are picked by k, k / 6 and k / 36. Then come a letter by k %
// 26, a digit by k % 10, and "2024" when k % 7 == 0. The result repeats every 14,040 values of k
// unless the "2024" differs, so k = 1 and k = 14,041 give equal strings. Cells still refer to
// keywords by index.
std::u16string Keyword(int k) {
  // Each entry holds two characters plus the terminator.
  static constexpr char16_t kParts[][3] = {u"\u8FDE\u8863", u"\u88D9\u5B50", u"\u5973\u88C5",
                                           u"\u590F\u5B63", u"\u65B0\u6B3E", u"\u68C9\u9EBB"};
  std::u16string keyword = kParts[k % 6];
  keyword += kParts[(k / 6) % 6];
  keyword += kParts[(k / 36) % 6];
  keyword +=
      std::u16string(1, static_cast<char16_t>(u'a' + k % 26)) + std::u16string(1, u'0' + k % 10);
  if (k % 7 == 0) keyword += u"2024";
  return keyword;
}

// The 13 numbers of a data line; the last is the rate.
std::vector<double> LineValues(std::mt19937& rng) {
  std::vector<double> values;
  const auto pick = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(rng);
  };
  // Indexes 1, 3 and 7 hold values up to 99.99, index 10 an amount up to 9,999.99 and index 11 a
  // rate from 0 to 1. The others, 12 included, are whole numbers up to 9,999.
  for (int c = 0; c < 13; ++c) {
    switch (c) {
      case 1:
      case 3:
      case 7:
        values.push_back(pick(0, 9999) / 100.0);
        break;
      case 10:
        values.push_back(pick(0, 999999) / 100.0);
        break;
      case 11:
        values.push_back(pick(0, 10000) / 10000.0);
        break;
      default:
        values.push_back(pick(0, 9999));
        break;
    }
  }
  return values;
}

// One generated report: the keyword pool, plus, for each data line, the index of its keyword in
// that pool and its 13 values.
struct Report {
  std::vector<std::u16string> keywords;
  std::vector<std::uint32_t> lineKeyword;
  std::vector<std::vector<double>> lineValues;
};

const Report& TheReport() {
  // Built on the first call and then kept, so all three benchmarks see the same lines. Seed 7 and
  // the draw order, keyword then values, fix the content.
  static const Report report = [] {
    Report r;
    for (int k = 0; k < kKeywords; ++k) r.keywords.push_back(Keyword(k));
    std::mt19937 rng(7);
    for (int line = 0; line < kLines; ++line) {
      r.lineKeyword.push_back(
          static_cast<std::uint32_t>(std::uniform_int_distribution<int>(0, kKeywords - 1)(rng)));
      r.lineValues.push_back(LineValues(rng));
    }
    return r;
  }();
  return report;
}

// The shared strings: an SST record and CONTINUE records after it, each
// starting with a whole string.
std::string SharedStrings(const std::vector<std::u16string>& strings) {
  using namespace xlstest;
  std::string records;
  // The body opens with two 32-bit counts: the first is four times the number of strings, the
  // second the number itself.
  std::string body = Le32(static_cast<std::uint32_t>(strings.size() * 4)) +
                     Le32(static_cast<std::uint32_t>(strings.size()));
  std::uint16_t type = 0x00FC;
  for (const std::u16string& text : strings) {
    const std::string entry = WideString(text);
    // Splitting happens only between entries. When the next entry would push the body past 8224
    // bytes, the current body is emitted, and every later body uses type 0x003C.
    if (body.size() + entry.size() > 8224) {
      records += Record(type, body);
      type = 0x003C;
      body.clear();
    }
    body += entry;
  }
  return records + Record(type, body);
}

const std::string& TheXls() {
  static const std::string xls = [] {
    using namespace xlstest;
    const Report& report = TheReport();
    // XF 0 General, 1 0.00% (built-in 10).
    const std::string before = Window1(0) + Xf(0) + Xf(10);
    std::string records;
    records += Label(0, 0, 0, u"\u5173\u952E\u8BCD\u62A5\u8868");  // 关键词报表
    records += Label(1, 0, 0, u"\u7EDF\u8BA1\u65E5\u671F") + Label(1, 1, 0, u"2024-06-1");
    records += Label(2, 0, 0, u"\u7EC8\u7AEF") + Label(2, 1, 0, u"\u6240\u6709");
    records += Label(3, 0, 0, u"\u6765\u6E90") + Label(3, 1, 0, u"\u641C\u7D22");
    records += Label(4, 0, 0, u"\u5173\u952E\u8BCD");
    // Column titles A to M go in columns 1 to 13 of header row 4, after the keyword title in
    // column 0.
    for (unsigned c = 1; c < kColumns; ++c) {
      records += Label(4, c, 0, std::u16string(1, static_cast<char16_t>(u'A' + c - 1)));
    }
    for (int line = 0; line < kLines; ++line) {
      const unsigned row = static_cast<unsigned>(kHeaderLines + line);
      records += LabelSst(row, 0, 0, report.lineKeyword[static_cast<std::size_t>(line)]);
      const std::vector<double>& values = report.lineValues[static_cast<std::size_t>(line)];
      for (unsigned c = 0; c < values.size(); ++c) {
        // Only value 11, the rate, takes XF 1 (0.00%); all the others stay General.
        records += Number(row, c + 1, c == 11 ? 1 : 0, values[c]);
      }
    }
    Sheet sheet;
    sheet.records = records;
    return CompoundFile(
               {{u"Workbook", WorkbookStream(before, {sheet}, SharedStrings(report.keywords))}})
        .bytes;
  }();
  return xls;
}

// A reader sink that keeps no cells. It hands out format handles 0, 1, 2 and so on, and only
// tallies text units and positive numbers, so little time is spent outside the reader.
class NullSink final : public SheetCellSink {
 public:
  std::size_t AddNumberFormat(std::u16string_view) override { return formats_++; }
  bool TextCell(std::uint32_t, std::uint32_t, std::u16string_view text, std::size_t) override {
    units_ += text.size();
    // Accepts every cell, so the reader never stops early.
    return true;
  }
  bool NumberCell(std::uint32_t, std::uint32_t, double value, std::size_t) override {
    units_ += value > 0;
    return true;
  }
  std::size_t units() const { return units_; }

 private:
  std::size_t formats_ = 0;
  std::size_t units_ = 0;
};

constexpr std::int64_t kCells = std::int64_t{kLines} * kColumns;

void BM_XlsIntoNullSink(benchmark::State& state) {
  const std::string& xls = TheXls();
  for (auto _ : state) {
    // A fresh sink each pass resets the tallies; units() is passed to DoNotOptimize so the reading
    // cannot be dropped.
    NullSink sink;
    if (ReadBiffWorkbook(xls, sink) != WorkbookError::kNone) {
      state.SkipWithError("workbook not read");
      return;
    }
    benchmark::DoNotOptimize(sink.units());
  }
  state.SetItemsProcessed(state.iterations() * kCells);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(xls.size()));
}

void BM_XlsToText(benchmark::State& state) {
  const std::string& xls = TheXls();
  // Declared outside the loop so its size after the last pass can be reported.
  Text text;
  for (auto _ : state) {
    if (WorkbookToText(xls, text) != WorkbookError::kNone) {
      state.SkipWithError("workbook not read");
      return;
    }
    benchmark::DoNotOptimize(text.data());
  }
  state.SetItemsProcessed(state.iterations() * kCells);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(xls.size()));
  state.counters["text_bytes"] = static_cast<double>(text.size());
}

// The cells as the readers hand them on: shared strings by index (.xls) or
// as text (.xlsx), numbers with their format handle.
void FeedBuilder(benchmark::State& state, bool sharedStrings) {
  const Report& report = TheReport();
  Text text;
  for (auto _ : state) {
    SheetTextBuilder builder;
    // Formats are registered before any cell, General first, so the handles passed with the cells
    // are valid. A new builder each pass puts this setup inside the timing.
    const std::size_t general = builder.AddNumberFormat(u"General");
    const std::size_t percent = builder.AddNumberFormat(u"0.00%");
    // The pool size is announced only on the shared path, before its first SharedTextCell.
    if (sharedStrings) builder.SharedStringCount(report.keywords.size());
    bool ok = true;
    // The && ok checks end both loops at the first refused cell, which then skips the run.
    for (int line = 0; line < kLines && ok; ++line) {
      const auto row = static_cast<std::uint32_t>(kHeaderLines + line);
      const std::uint32_t keyword = report.lineKeyword[static_cast<std::size_t>(line)];
      ok = sharedStrings
               ? builder.SharedTextCell(row, 0, keyword, report.keywords[keyword], general)
               : builder.TextCell(row, 0, report.keywords[keyword], general);
      const std::vector<double>& values = report.lineValues[static_cast<std::size_t>(line)];
      for (std::uint32_t c = 0; c < values.size() && ok; ++c) {
        ok = builder.NumberCell(row, c + 1, values[c], c == 11 ? percent : general);
      }
    }
    if (!ok || !builder.Finish(text)) {
      state.SkipWithError("cells refused");
      return;
    }
    benchmark::DoNotOptimize(text.data());
  }
  state.SetItemsProcessed(state.iterations() * kCells);
  state.counters["text_bytes"] = static_cast<double>(text.size());
}

// Argument 0 feeds keywords as text, as the .xlsx reader does; 1 feeds them by shared-string
// index, as the .xls reader does.
void BM_TextBuilderAlone(benchmark::State& state) { FeedBuilder(state, state.range(0) != 0); }

BENCHMARK(BM_XlsIntoNullSink)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XlsToText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextBuilderAlone)->ArgName("shared")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
