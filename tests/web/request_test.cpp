/*
 * Checks the request-building helpers. CrackUrl splits an address into scheme, host, port, path
 * and extra, and ObjectName rebuilds the object part from these. RequestTarget percent-escapes a
 * target. AssembleRequestHeaders adds the default headers and a cookie line to the caller's
 * headers. ApplyHeaderLines merges header lines into a list of named fields.
 */
#include "web/request.h"

#include <gtest/gtest.h>

namespace korvessa {
namespace {

// The scheme is matched in any case, while the host keeps its case. The port defaults to 80 or 443
// by scheme, and user info is dropped. Brackets stay part of an IPv6 host. The query and fragment
// go into extra. ObjectName gives "/" when the path is empty, even when extra holds "?x=1".
TEST(CrackUrl, SplitsAddresses) {
  struct Case {
    const char* url;
    bool secure;
    const char* host;
    int port;
    const char* path;
    const char* extra;
    const char* objectName;
  } cases[] = {
      {"http://example.test", false, "example.test", 80, "", "", "/"},
      {"http://example.test?x=1", false, "example.test", 80, "", "?x=1", "/"},
      {"https://example.test:8443/a/b?x=1#f", true, "example.test", 8443, "/a/b", "?x=1#f",
       "/a/b?x=1#f"},
      {"HTTP://Example.test/", false, "Example.test", 80, "/", "", "/"},
      {"https://u:p@example.test/x", true, "example.test", 443, "/x", "", "/x"},
      {"http://[::1]:8080/a", false, "[::1]", 8080, "/a", "", "/a"},
      {"http://h:81", false, "h", 81, "", "", "/"},
  };
  for (const Case& c : cases) {
    const std::optional<CrackedUrl> url = CrackUrl(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(url->secure, c.secure) << c.url;
    EXPECT_EQ(url->host, c.host) << c.url;
    EXPECT_EQ(url->port, c.port) << c.url;
    EXPECT_EQ(url->path, c.path) << c.url;
    EXPECT_EQ(url->extra, c.extra) << c.url;
    EXPECT_EQ(ObjectName(*url), c.objectName) << c.url;
  }
}

// Refused: an empty string, a missing or non-http scheme, an empty host, a port that is not a
// number or falls outside 1 to 65535 (0 and 70000), an unclosed bracket, a malformed scheme
// separator, and a leading blank.
TEST(CrackUrl, RejectsWhatIsNoHttpAddress) {
  for (const char* url :
       {"", "example.test/x", "ftp://example.test/", "http://", "http:///x", "http://h:abc/",
        "http://h:0/", "http://h:70000/", "http://[::1/", "http//h/", " http://h/"}) {
    EXPECT_FALSE(CrackUrl(url)) << url;
  }
}

// Existing %-escapes and the characters / ? & = : are kept. Non-ASCII bytes are converted before
// escaping: the two input bytes come out as three escaped bytes.
TEST(RequestTarget, EscapesWhatMayNotStandRaw) {
  EXPECT_EQ(RequestTarget("/a/b?c=1&d=%41"), "/a/b?c=1&d=%41");
  EXPECT_EQ(RequestTarget("/a b?q=\xD6\xD0"), "/a%20b?q=%E4%B8%AD");
  EXPECT_EQ(RequestTarget("/p#frag"), "/p%23frag");
  // CR and LF are escaped, so the target cannot break into a new header line.
  EXPECT_EQ(RequestTarget("/x\r\nInjected: 1"), "/x%0D%0AInjected:%201");
  EXPECT_EQ(RequestTarget("/\"<>[\\]^`{|}\x7F"), "/%22%3C%3E%5B%5C%5D%5E%60%7B%7C%7D%7F");
}

// The default header lines, in the order they are appended after the caller's own.
constexpr const char* kDefaults =
    "User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)\r\n"
    "Accept: text/html, application/xhtml+xml, */*\r\n"
    "Accept-Encoding: gbk, GB2312\r\n"
    "Accept-Language: zh-cn\r\n"
    "Content-Type: application/x-www-form-urlencoded\r\n"
    "Cache-Control: no-cache\r\n";

// The caller's lines come first and every default follows. Empty input gives just the defaults.
TEST(AssembleRequestHeaders, AddsEachMissingDefaultInOrder) {
  EXPECT_EQ(AssembleRequestHeaders("", nullptr), kDefaults);
  EXPECT_EQ(AssembleRequestHeaders("X-A: 1\r\n", nullptr), std::string("X-A: 1\r\n") + kDefaults);
}

// FindText returns -1 when the text is absent. Each default is skipped when its name is already
// present, but the rules differ by header, as the cases below show.
TEST(AssembleRequestHeaders, FindRules) {
  // A user agent written in lower case is found.
  Text headers = AssembleRequestHeaders("user-agent: Mine\r\n", nullptr);
  EXPECT_EQ(FindText(headers, "User-Agent: Mozilla"), -1);
  // The content type is looked for with its case: a lower-case one does not
  // stop the default.
  headers = AssembleRequestHeaders("content-type: text/plain\r\n", nullptr);
  EXPECT_NE(FindText(headers, "Content-Type: application/x-www-form-urlencoded\r\n"), -1);
  // Names are found anywhere, also as the end of another name...
  headers = AssembleRequestHeaders("X-Accept-Language: de\r\n", nullptr);
  EXPECT_EQ(FindText(headers, "Accept-Language: zh-cn"), -1);
  // ...but "Accept: " is not inside "Accept-Encoding: ".
  headers = AssembleRequestHeaders("Accept-Encoding: identity\r\n", nullptr);
  EXPECT_NE(FindText(headers, "Accept: text/html"), -1);
  EXPECT_EQ(FindText(headers, "Accept-Encoding: gbk"), -1);
}

// A Cookie line follows the defaults only when the cookie text is non-empty. A cookie header
// already present, even in lower case, suppresses it.
TEST(AssembleRequestHeaders, CookieLine) {
  const Text cookies = "a=1; b=2";
  const Text empty;
  EXPECT_EQ(AssembleRequestHeaders("", &cookies), std::string(kDefaults) + "Cookie: a=1; b=2\r\n");
  EXPECT_EQ(AssembleRequestHeaders("", &empty), kDefaults);
  EXPECT_EQ(AssembleRequestHeaders("cookie: z=1\r\n", &cookies),
            std::string("cookie: z=1\r\n") + kDefaults);
}

// Names are compared without case. A later line replaces the earlier field, and the merged field
// moves to the end with the later spelling, so the order becomes X-A, then Content-Type.
TEST(ApplyHeaderLines, LaterLineReplacesSameName) {
  const auto fields = ApplyHeaderLines(
      "content-type: text/plain\r\nX-A: 1\r\nContent-Type: application/x-www-form-urlencoded\r\n");
  ASSERT_TRUE(fields);
  ASSERT_EQ(fields->size(), 2u);
  EXPECT_EQ((*fields)[0].name, "X-A");
  EXPECT_EQ((*fields)[1].name, "Content-Type");
  EXPECT_EQ((*fields)[1].value, "application/x-www-form-urlencoded");
}

// An empty value removes the field of that name in any case.
TEST(ApplyHeaderLines, EmptyValueRemoves) {
  const auto fields = ApplyHeaderLines("X-A: 1\r\nX-B: 2\r\nx-a:\r\n");
  ASSERT_TRUE(fields);
  ASSERT_EQ(fields->size(), 1u);
  EXPECT_EQ((*fields)[0].name, "X-B");
}

// A lone LF, a lone CR, or CR LF each ends a line. Blank lines add no field.
TEST(ApplyHeaderLines, EveryLineBreakEndsALine) {
  const auto fields = ApplyHeaderLines("X-A: 1\nX-B: 2\rX-C: 3\r\n\r\n");
  ASSERT_TRUE(fields);
  ASSERT_EQ(fields->size(), 3u);
  EXPECT_EQ((*fields)[2].value, "3");
}

// A line with no colon, an empty name, or a blank inside the name makes the result empty. Empty
// input gives an empty list, which still counts as success.
TEST(ApplyHeaderLines, RejectsWhatIsNoHeaderLine) {
  EXPECT_FALSE(ApplyHeaderLines("no colon here\r\n"));
  EXPECT_FALSE(ApplyHeaderLines(": no name\r\n"));
  EXPECT_FALSE(ApplyHeaderLines("Two words: x\r\n"));
  EXPECT_TRUE(ApplyHeaderLines(""));
}

}  // namespace
}  // namespace korvessa
