// Throughput of the primitives that run over whole report files and over
// every table cell. Three input sizes each; results in bytes per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "core/text.h"

namespace korvessa {
namespace {

// A report-like text: GBK keywords, tab-separated numbers, CR LF line ends.
Text ReportText(std::size_t bytes) {
  std::mt19937 random(1);
  Text text;
  text.reserve(bytes + 128);
  while (text.size() < bytes) {
    for (int i = 0; i < 3; ++i) {
      text += "\xC1\xAC\xD2\xC2\xC8\xB9";  // a three-character keyword
    }
    for (int field = 0; field < 12; ++field) {
      text += '\t';
      text += std::to_string(random() % 100000);
    }
    text += "\r\n";
  }
  return text;
}

void BM_SplitText(benchmark::State& state) {
  const Text text = ReportText(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    TextList lines = SplitText(text, "\r\n");
    benchmark::DoNotOptimize(lines.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SplitText)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 22);

void BM_TrimBothEnds(benchmark::State& state) {
  // Blanks at both ends around a long run of characters: the whole text is walked.
  const Text text =
      "  \xA1\xA1" + ReportText(static_cast<std::size_t>(state.range(0))) + "\xA1\xA1  ";
  for (auto _ : state) {
    Text trimmed = TrimBothEnds(text);
    benchmark::DoNotOptimize(trimmed.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TrimBothEnds)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 22);

void BM_TextToNumber(benchmark::State& state) {
  // Many cells of the given total size, as the merge reads them.
  std::mt19937_64 random(2);
  TextList cells;
  std::size_t bytes = 0;
  while (bytes < static_cast<std::size_t>(state.range(0))) {
    Text cell = random() % 3 == 0 ? "\xA3\xB1\xA3\xB2" : "";
    cell += std::to_string(random() % 1000000) + "." + std::to_string(random() % 100);
    bytes += cell.size();
    cells.push_back(std::move(cell));
  }
  for (auto _ : state) {
    double sum = 0;
    for (const Text& cell : cells) {
      sum += TextToNumber(cell);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_TextToNumber)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20);

void BM_NumberToText(benchmark::State& state) {
  std::mt19937_64 random(3);
  std::vector<double> values(static_cast<std::size_t>(state.range(0)));
  for (double& value : values) {
    value = static_cast<double>(random() % 100000000) / 100.0 + 0.1;
  }
  for (auto _ : state) {
    std::size_t bytes = 0;
    for (double value : values) {
      bytes += NumberToText(value).size();
    }
    benchmark::DoNotOptimize(bytes);
    state.SetBytesProcessed(state.bytes_processed() + static_cast<std::int64_t>(bytes));
  }
}
BENCHMARK(BM_NumberToText)->Arg(1 << 6)->Arg(1 << 12)->Arg(1 << 16);

}  // namespace
}  // namespace korvessa
