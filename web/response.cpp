#include "web/response.h"

#include "web/charset.h"
#include "web/cookies.h"
#include "web/markers.h"
#include "web/regexobject.h"

namespace korvessa {
namespace {

constexpr TextView kCharsetPattern = "<meta.+?charset=[^\\w]?([-\\w]+)";

std::string_view WithoutLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

int StatusOf(std::string_view statusLine) {
  const size_t blank = statusLine.find(' ');
  if (blank == std::string_view::npos) return 0;
  int code = 0;
  for (size_t i = blank + 1; i < statusLine.size() && i < blank + 4; ++i) {
    if (statusLine[i] < '0' || statusLine[i] > '9') return 0;
    code = code * 10 + (statusLine[i] - '0');
  }
  return code;
}

}  // namespace

void HeaderCollector::AddLine(std::string_view line) {
  const std::string_view content = WithoutLineEnd(line);
  if (awaitingStatus_) {
    // Trailer lines after a block, and anything before a status line, belong
    // to no response block.
    if (content.size() < 5 || content.substr(0, 5) != "HTTP/") return;
    block_.assign(content);
    block_ += "\r\n";
    status_ = StatusOf(content);
    interim_ = status_ >= 100 && status_ < 200;
    complete_ = false;
    awaitingStatus_ = false;
    return;
  }
  block_ += content;
  block_ += "\r\n";
  if (content.empty()) {
    awaitingStatus_ = true;
    if (!interim_) complete_ = true;
  }
}

void HeaderCollector::Clear() { *this = HeaderCollector(); }

Text BodyText(const ByteBlock& body) {
  Text text = BytesToText(body);
  RegexObject regex;
  if (!regex.Search(kCharsetPattern, TextLeft(text, 1024))) return text;
  const Text declared = regex.SubMatchText(1, 1);
  if (TextLength(declared) == 0 || TextEqual(declared, "gbk") || TextEqual(declared, "gb2312")) {
    return text;
  }
  // A set the decoder does not know leaves the text as it is.
  if (std::optional<Text> decoded = DecodeInCharset(body, declared)) return *decoded;
  return text;
}

Text FinishResponse(std::string_view headerBlock, const ByteBlock& body, Text* sendCookies,
                    HttpFetchOutputs& outputs) {
  // The block is handed on as text, which ends at a zero byte.
  outputs.returnedHeaders = Text(headerBlock.substr(0, headerBlock.find('\0')));
  const Text& headers = outputs.returnedHeaders;
  const int lineEnd = FindText(headers, "\r\n", 10);
  outputs.statusText = TextMid(headers, 10, lineEnd - 10);

  outputs.returnedHeaders =
      ReplaceText(headers, "Set-Cookie", "Set-Cookie", std::nullopt, std::nullopt, false);
  for (const Text& line : SplitText(outputs.returnedHeaders, "\r\n")) {
    if (FindText(line, "Set-Cookie") != -1) {
      // A line that names the header without its colon and holds no ";" (an
      // "X-Set-Cookie-Info: 1", say) gives the whole line as its value: the
      // removal finds nothing to remove. With a ";" the cut between the
      // markers finds no left marker and gives nothing.
      const Text value = FindText(line, ";") != -1 ? TextBetween(line, "Set-Cookie:", ";")
                                                   : ReplaceText(line, "Set-Cookie:", "",
                                                                 std::nullopt, std::nullopt, false);
      outputs.returnedCookies = ConcatText(outputs.returnedCookies, TrimBothEnds(value), "; ");
    }
    if (CompareText(TextLeft(line, 10), "Location: ", false) == 0) {
      outputs.redirectLocation = TextMid(line, 11, TextLength(line));
    }
  }
  outputs.returnedCookies =
      TextLeft(outputs.returnedCookies, TextLength(outputs.returnedCookies) - 2);
  if (sendCookies) MergeCookies(*sendCookies, outputs.returnedCookies);
  outputs.responseBytes = body;
  return BodyText(body);
}

}  // namespace korvessa
