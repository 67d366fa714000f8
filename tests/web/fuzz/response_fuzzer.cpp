// Feeds arbitrary response header blocks and bodies through the steps that
// turn a response into HttpFetch's outputs: header collection, status text,
// cookie lines, locations, the cookie merge and the character-set stage.
//
// Input layout: one byte of switches, then the header part up to the first
// empty line (CR LF CR LF or LF LF), then the body. Bit 0 of the switches
// supplies a cookie text (the body's first 32 bytes), bit 1 hands the header
// part to the response steps directly instead of through the collector, bit 3
// makes the redirect chain's requests secure.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "web/chaincookies.h"
#include "web/charset.h"
#include "web/cookies.h"
#include "web/markers.h"
#include "web/response.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvessa;
  if (size == 0) return 0;
  const uint8_t switches = data[0];
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t split = input.find("\r\n\r\n");
  size_t skip = 4;
  if (const size_t lf = input.find("\n\n"); lf < split) {
    split = lf;
    skip = 2;
  }
  const std::string_view headerPart =
      split == std::string_view::npos ? input : input.substr(0, split + skip);
  const std::string body(split == std::string_view::npos ? std::string_view()
                                                         : input.substr(split + skip));

  HeaderCollector collector;
  size_t start = 0;
  while (start < headerPart.size()) {
    size_t end = headerPart.find('\n', start);
    end = end == std::string_view::npos ? headerPart.size() : end + 1;
    collector.AddLine(headerPart.substr(start, end - start));
    start = end;
  }
  if (collector.Complete()) {
    Check(collector.Block().size() >= 4);
    Check(collector.Block().compare(collector.Block().size() - 4, 4, "\r\n\r\n") == 0);
  }
  const std::string block = (switches & 2) ? std::string(headerPart) : collector.Block();

  HttpFetchOutputs outputs;
  Text cookies = body.substr(0, 32);
  const Text text = FinishResponse(block, body, (switches & 1) ? &cookies : nullptr, outputs);
  Check(text.find('\0') == std::string::npos);
  Check(outputs.responseBytes == body);
  Check(outputs.returnedHeaders.find('\0') == std::string::npos);
  // The helpers on the same outside input.
  TextBetween(body, TextLeft(outputs.returnedHeaders, 3), TextRight(outputs.statusText, 2),
              static_cast<int>(switches) - 100, switches & 4);
  DecodeInCharset(body, TextLeft(outputs.statusText, 12));

  // The same block as a redirect along a chain: what it sets goes on the next
  // request's cookie line, which nothing may break.
  ChainCookies chain;
  const bool secure = switches & 8;
  chain.Take(block, {"www.example.com", "/a/b?c", secure}, 1'700'000'000);
  for (const CookiePlace& next : {CookiePlace{"www.example.com", "/a/x", secure},
                                  CookiePlace{"img.example.com", "/", secure}}) {
    const std::string sent = chain.For(next, 1'700'000'000);
    Check(sent.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
  }
  return 0;
}
