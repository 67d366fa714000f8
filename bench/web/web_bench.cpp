// Response steps on pages of three sizes: the character-set stage (search of
// the first 1024 bytes and, for a UTF-8 page, decoding the whole body) and the
// header steps on header blocks with many cookie lines.
#include <benchmark/benchmark.h>

#include <string>

#include "web/response.h"

namespace {

std::string Page(const char* charset, size_t size) {
  std::string page = std::string(
                         "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
                         "charset=") +
                     charset + "\"></head><body>";
  while (page.size() < size) page += "<p>\xE4\xB8\xAD\xE6\x96\x87 text 123</p>\n";
  return page;
}

void BodyTextUtf8(benchmark::State& state) {
  const std::string page = Page("utf-8", static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(korvessa::BodyText(page));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BodyTextUtf8)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20);

void BodyTextGbk(benchmark::State& state) {
  const std::string page = Page("gbk", static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(korvessa::BodyText(page));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BodyTextGbk)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20);

void HeaderSteps(benchmark::State& state) {
  std::string block = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < state.range(0); ++i) {
    block += "Set-Cookie: c" + std::to_string(i) + "=value" + std::to_string(i) + "; path=/\r\n";
  }
  block += "\r\n";
  for (auto _ : state) {
    korvessa::HttpFetchOutputs outputs;
    korvessa::Text cookies = "a=1; b=2";
    benchmark::DoNotOptimize(korvessa::FinishResponse(block, "", &cookies, outputs));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * block.size()));
}
BENCHMARK(HeaderSteps)->Arg(4)->Arg(64)->Arg(512);

}  // namespace
