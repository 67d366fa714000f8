// The XML scanner against expat: arbitrary bytes, fed to the scanner in
// pieces of a size the input picks, must give the same start tags,
// attributes, end tags and character data as expat gives for the whole
// input, and the scanner must refuse what expat refuses. Crashes when they
// differ. The scanner may leave a document to expat (another encoding, an
// unusual XML declaration); then there is nothing to compare. Names are
// checked for their ASCII characters only: other characters expat does not
// allow in names (U+00D7, say) pass the scanner, which no cell depends on.
#include <expat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sheets/xmlscanner.h"

namespace {

constexpr int kMaxDepth = 64;

// The events as one text: "<depth:name a=v\x01...>", "</depth:name>" and the
// character data between them joined.
struct Recorder {
  std::string events;
  std::string text;

  void Flush() {
    if (!text.empty()) events += "{" + text + "}";
    text.clear();
  }
  bool Start(int depth, std::string_view name, std::span<const korvessa::XmlAttribute> attributes) {
    Flush();
    events += "<" + std::to_string(depth) + ":" + std::string(name);
    for (const korvessa::XmlAttribute& attribute : attributes) {
      events += " " + std::string(attribute.name) + "=" + std::string(attribute.value) + "\x01";
    }
    events += ">";
    return true;
  }
  bool End(int depth, std::string_view name) {
    Flush();
    events += "</" + std::to_string(depth) + ":" + std::string(name) + ">";
    return true;
  }
  bool Characters(std::string_view utf8) {
    text += utf8;
    return true;
  }
};

struct ExpatRun {
  XML_Parser parser;
  Recorder recorder;
  int depth = 0;
  bool tooDeep = false;
  bool doctype = false;
};

std::string_view LocalName(const XML_Char* name) {
  const std::string_view full(name);
  const std::size_t separator = full.rfind('|');
  return separator == std::string_view::npos ? full : full.substr(separator + 1);
}

void OnStart(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto& run = *static_cast<ExpatRun*>(data);
  if (++run.depth > kMaxDepth) {
    run.tooDeep = true;
    XML_StopParser(run.parser, XML_FALSE);
    return;
  }
  std::vector<korvessa::XmlAttribute> list;
  for (; *attributes != nullptr; attributes += 2) {
    list.push_back({LocalName(attributes[0]), attributes[1]});
  }
  run.recorder.Start(run.depth, LocalName(name), list);
}

void OnEnd(void* data, const XML_Char* name) {
  auto& run = *static_cast<ExpatRun*>(data);
  run.recorder.End(run.depth, LocalName(name));
  --run.depth;
}

void OnCharacters(void* data, const XML_Char* text, int length) {
  static_cast<ExpatRun*>(data)->recorder.Characters(
      std::string_view(text, static_cast<std::size_t>(length)));
}

void OnDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  auto& run = *static_cast<ExpatRun*>(data);
  run.doctype = true;
  XML_StopParser(run.parser, XML_FALSE);
}

[[noreturn]] void Differ(const char* what, std::string_view input, const std::string& expat,
                         const std::string& scanner) {
  std::fprintf(stderr, "%s\ninput: %.*s\nexpat:   %s\nscanner: %s\n", what,
               static_cast<int>(input.size()), input.data(), expat.c_str(), scanner.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using korvessa::XmlScanStatus;
  if (size == 0) return 0;
  // The first byte picks the piece size.
  const std::size_t piece = 1 + data[0] % 64;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

  Recorder scanned;
  korvessa::XmlScanner<Recorder> scanner(scanned, kMaxDepth, std::size_t{1} << 20);
  XmlScanStatus status = XmlScanStatus::kMore;
  for (std::size_t at = 0; status == XmlScanStatus::kMore;) {
    const std::size_t take = std::min(piece, input.size() - at);
    status = scanner.Feed(input.substr(at, take), at + take == input.size());
    at += take;
  }
  if (status == XmlScanStatus::kOtherEncoding) return 0;
  scanned.Flush();

  ExpatRun run;
  run.parser = XML_ParserCreateNS(nullptr, '|');
  XML_SetUserData(run.parser, &run);
  XML_SetElementHandler(run.parser, OnStart, OnEnd);
  XML_SetCharacterDataHandler(run.parser, OnCharacters);
  XML_SetStartDoctypeDeclHandler(run.parser, OnDoctype);
  const bool parsed = XML_Parse(run.parser, input.data(), static_cast<int>(input.size()),
                                XML_TRUE) == XML_STATUS_OK;
  const XML_Error error = XML_GetErrorCode(run.parser);
  XML_ParserFree(run.parser);
  run.recorder.Flush();

  if (run.tooDeep) {
    if (status != XmlScanStatus::kTooDeep) {
      Differ("expat: too deep", input, run.recorder.events, scanned.events);
    }
    return 0;
  }
  if (parsed && !run.doctype) {
    if (status != XmlScanStatus::kDone) {
      Differ("expat accepts, the scanner does not", input, run.recorder.events, scanned.events);
    }
    if (run.recorder.events != scanned.events) {
      Differ("different events", input, run.recorder.events, scanned.events);
    }
    return 0;
  }
  const bool nonAscii = std::any_of(input.begin(), input.end(),
                                    [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  if (error == XML_ERROR_INVALID_TOKEN && nonAscii) return 0;
  if (status == XmlScanStatus::kDone || status == XmlScanStatus::kTooDeep) {
    Differ("expat refuses, the scanner does not", input, run.recorder.events, scanned.events);
  }
  return 0;
}
