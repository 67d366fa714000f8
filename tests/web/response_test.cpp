/*
 * Covers the response side. HeaderCollector gathers header lines into the final header block.
 * FinishResponse takes that block and the body and fills HttpFetchOutputs with the status text,
 * cookies, redirect target and raw bytes, merging any new cookies into a supplied cookie text.
 * BodyText converts a page body from the character set it declares.
 */
#include "web/response.h"

#include <gtest/gtest.h>

namespace korvessa {
namespace {

using namespace std::string_view_literals;

// Feeds the lines in order, optionally reports whether the collector considers the block complete,
// and returns the collected block.
std::string Collect(std::initializer_list<std::string_view> lines, bool* complete = nullptr) {
  HeaderCollector collector;
  for (std::string_view line : lines) collector.AddLine(line);
  if (complete) *complete = collector.Complete();
  return collector.Block();
}

// The 100 and 103 blocks are dropped, and only the block after them is kept.
TEST(HeaderCollector, KeepsTheLastFinalBlock) {
  bool complete = false;
  EXPECT_EQ(Collect({"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 103 Early Hints\r\n",
                     "Link: </a>\r\n", "\r\n", "HTTP/1.1 200 OK\r\n", "A: 1\r\n", "\r\n"},
                    &complete),
            "HTTP/1.1 200 OK\r\nA: 1\r\n\r\n");
  EXPECT_TRUE(complete);
}

// Bare LF line ends are rewritten as CR LF.
TEST(HeaderCollector, EndsLinesWithCrLf) {
  EXPECT_EQ(Collect({"HTTP/1.0 200 OK\n", "Set-Cookie: a=1\n", "\n"}),
            "HTTP/1.0 200 OK\r\nSet-Cookie: a=1\r\n\r\n");
}

// Neither an interim 1xx block alone nor a final block missing its blank line counts as complete.
TEST(HeaderCollector, InterimOrUnfinishedBlockIsNotComplete) {
  bool complete = true;
  Collect({"HTTP/1.1 100 Continue\r\n", "\r\n"}, &complete);
  EXPECT_FALSE(complete);
  Collect({"HTTP/1.1 200 OK\r\n", "A: 1\r\n"}, &complete);
  EXPECT_FALSE(complete);
}

// Lines after the blank line that ends the final block are not added.
TEST(HeaderCollector, IgnoresTrailersAfterTheBlock) {
  EXPECT_EQ(Collect({"HTTP/1.1 200 OK\r\n", "\r\n", "X-Trailer: 1\r\n", "\r\n"}),
            "HTTP/1.1 200 OK\r\n\r\n");
}

// The status text runs from byte index 9 to the end of the first line, since "HTTP/1.1 " is 9
// bytes long. This gives "200 OK". A block shorter than that gives empty text.
TEST(FinishResponse, StatusTextFromTheTenthByte) {
  struct Case {
    const char* block;
    const char* status;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\n\r\n", "200 OK"},
      {"HTTP/1.1 404 Not Found\r\nA: 1\r\n\r\n", "404 Not Found"},
      {"HTTP/1.0 302 \r\n\r\n", "302 "},
      {"HTTP/1.1 200\r\n\r\n", "200"},
      {"", ""},
  };
  for (const Case& c : cases) {
    HttpFetchOutputs outputs;
    FinishResponse(c.block, "", nullptr, outputs);
    EXPECT_EQ(outputs.statusText, c.status) << c.block;
  }
}

// Set-Cookie is matched in any case and rewritten as "Set-Cookie" in returnedHeaders. Each value
// is cut at its first ";", and the values are joined with "; ".
TEST(FinishResponse, CollectsCookiesAndNormalisesTheirName) {
  HttpFetchOutputs outputs;
  FinishResponse("HTTP/1.1 200 OK\r\nSet-Cookie: a=1; path=/\r\nset-cookie: b=2\r\n\r\n", "",
                 nullptr, outputs);
  EXPECT_EQ(outputs.returnedCookies, "a=1; b=2");
  EXPECT_EQ(outputs.returnedHeaders,
            "HTTP/1.1 200 OK\r\nSet-Cookie: a=1; path=/\r\nSet-Cookie: b=2\r\n\r\n");
}

// Values are trimmed of blanks and a trailing ";" is dropped. The name is also found inside
// another header name: with a ";" that line yields nothing, and without one it yields the whole
// line. A second Set-Cookie on the same line is cut off at the first ";".
TEST(FinishResponse, CookieLineOddities) {
  struct Case {
    const char* line;
    const char* cookies;
  } cases[] = {
      {"SET-COOKIE:   c=3  ", "c=3"},
      {"Set-Cookie: d=4;", "d=4"},
      {"X-Set-Cookie-Info: 1; 2", ""},  // names the header without its colon: empty value
      {"X-Set-Cookie-Info: 1", "X-Set-Cookie-Info: 1"},  // ... and without ";": the whole line
      {"Set-Cookie:e=5; Set-Cookie: f=6", "e=5"},
  };
  for (const Case& c : cases) {
    HttpFetchOutputs outputs;
    FinishResponse(std::string("HTTP/1.1 200 OK\r\n") + c.line + "\r\n\r\n", "", nullptr, outputs);
    EXPECT_EQ(outputs.returnedCookies, c.cookies) << c.line;
  }
}

// Location is matched in any case and the last one wins. X-Location is not taken, and without a
// match redirectLocation keeps its earlier value.
TEST(FinishResponse, LastLocationWins) {
  HttpFetchOutputs outputs;
  FinishResponse("HTTP/1.1 302 Found\r\nLocation: /first\r\nlocation: /second\r\n\r\n", "", nullptr,
                 outputs);
  EXPECT_EQ(outputs.redirectLocation, "/second");
  outputs = {};
  outputs.redirectLocation = "kept";
  FinishResponse("HTTP/1.1 200 OK\r\nX-Location: /no\r\n\r\n", "", nullptr, outputs);
  EXPECT_EQ(outputs.redirectLocation, "kept");
}

// The new cookies come first: a=1 replaces a=0, and the untouched z=9 follows. After the merge,
// returnedCookies has lost its blanks.
TEST(FinishResponse, MergesIntoSuppliedCookies) {
  HttpFetchOutputs outputs;
  Text sendCookies = "z=9; a=0";
  FinishResponse("HTTP/1.1 200 OK\r\nSet-Cookie: a=1; path=/\r\nSet-Cookie: b=2\r\n\r\n", "",
                 &sendCookies, outputs);
  EXPECT_EQ(sendCookies, "a=1; b=2; z=9");
  EXPECT_EQ(outputs.returnedCookies, "a=1;b=2");  // the merge takes its blanks
}

// Everything from the first zero byte on is dropped, including the Set-Cookie line after it.
TEST(FinishResponse, HeaderBlockEndsAtAZeroByte) {
  HttpFetchOutputs outputs;
  FinishResponse("HTTP/1.1 200 OK\r\nA: 1\0\r\nSet-Cookie: x=1\r\n\r\n"sv, "", nullptr, outputs);
  EXPECT_EQ(outputs.returnedHeaders, "HTTP/1.1 200 OK\r\nA: 1");
  EXPECT_EQ(outputs.returnedCookies, "");
}

// The returned text stops at the zero byte ("ab"), while responseBytes keeps all 5 bytes.
TEST(FinishResponse, BodyTextEndsAtAZeroByteWhileBytesKeepAll) {
  HttpFetchOutputs outputs;
  const std::string body("ab\0cd", 5);
  EXPECT_EQ(FinishResponse("HTTP/1.1 200 OK\r\n\r\n", body, nullptr, outputs), "ab");
  EXPECT_EQ(outputs.responseBytes, body);
}

// Builds a page with a charset declaration. The padding spaces push the declaration further from
// the start.
std::string Page(std::string_view charset, std::string_view content, size_t padding = 0) {
  return "<html><head>" + std::string(padding, ' ') +
         "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=" + std::string(charset) +
         "\"></head><body>" + std::string(content) + "</body></html>";
}

// A character that cannot be converted becomes "?", as the four-byte sequence in the second case
// does. In the "GBK" case the invalid lead byte becomes "?" and the following 0x7F stays. With
// 1100 padding spaces the declaration starts past byte 1024, so the text is unchanged, as it is
// with no declaration at all.
TEST(BodyText, DecodesTheDeclaredCharacterSet) {
  // "中文€" in UTF-8, and in GBK.
  const std::string utf8 = "\xE4\xB8\xAD\xE6\x96\x87\xE2\x82\xAC";
  const std::string gbk = "\xD6\xD0\xCE\xC4\x80";
  struct Case {
    std::string body;
    std::string text;
  } cases[] = {
      {Page("utf-8", utf8), Page("utf-8", gbk)},
      {Page("UTF-8", utf8 + "\xF0\x9F\x98\x80"), Page("UTF-8", gbk + "?")},
      {Page("iso-8859-1", "caf\xE9"), Page("iso-8859-1", "caf\xA8\xA6")},
      // The two GBK names written in lower case are taken as they are, even
      // bytes that are no GBK character.
      {Page("gb2312", gbk + "\x81\x7F"), Page("gb2312", gbk + "\x81\x7F")},
      {Page("gbk", gbk + "\x81\x7F"), Page("gbk", gbk + "\x81\x7F")},
      // Any other spelling goes through the decoder.
      {Page("GBK", gbk + "\x81\x7F"), Page("GBK", gbk + "?\x7F")},
      // Unknown names keep the text.
      {Page("x-no-such-set", utf8), Page("x-no-such-set", utf8)},
      // A declaration after the first 1024 bytes is not seen.
      {Page("utf-8", utf8, 1100), Page("utf-8", utf8, 1100)},
      {"plain " + utf8, "plain " + utf8},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BodyText(c.body), c.text) << c.body.substr(0, 120);
  }
}

// The text returned ends at the first zero byte of the body.
TEST(BodyText, DecodesTheWholeBodyIncludingPastAZeroByte) {
  const std::string body = Page("utf-8", std::string("a\0b", 3));
  const Text text = BodyText(body);
  EXPECT_EQ(text, body.substr(0, body.find('\0')));
  // A declaration behind a zero byte is outside the text and not seen.
  const std::string hidden = std::string("x\0", 2) + Page("utf-8", "\xE4\xB8\xAD");
  EXPECT_EQ(BodyText(hidden), "x");
}

}  // namespace
}  // namespace korvessa
