/*
 * Drives HttpFetch against a scripted local server and checks both sides of the exchange. On one
 * side are the exact request line and header lines the server gets. On the other are the returned
 * text, status text, headers, cookies, redirect location and raw bytes. The FetchTest fixture
 * routes each request target to its own script, so one server can play every hop of a redirect
 * chain, and server.Requests() then shows each hop in order. Failures are expected as the 7xx
 * status texts below, and several cases also check that the other outputs keep what the caller put
 * in them.
 */
#include "web/httpfetch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>

#include "testserver.h"

namespace korvessa {
namespace {

using namespace std::chrono_literals;
using testing::ReceivedRequest;
using testing::Response;
using testing::Script;
using testing::ScriptedServer;

// "700 ..." texts in GBK, as callers see them.
const std::string k701 = "701 \xBD\xE2\xCE\xF6URL\xB5\xD8\xD6\xB7\xCA\xA7\xB0\xDC!";
// Status for a failure to send: a refused connection or an upload that stalls.
const std::string k711 = "711 \xB7\xA2\xCB\xCD\xC7\xEB\xC7\xF3\xCA\xA7\xB0\xDC!";
// Status when no usable answer came: endless redirects, a time-out, or a connection that ends
// before a complete header block.
const std::string k712 = "712 \xB7\xFE\xCE\xF1\xC6\xF7\xCE\xB4\xCF\xEC\xD3\xA6!";

// Answers by request target, or failing that by its path without the query;
// unknown paths get "200 OK" and "hello".
class FetchTest : public ::testing::Test {
 protected:
  // Scripts keyed by request target; tests fill this before fetching, and the server's callback
  // reads it for each request.
  std::map<std::string, Script> routes;
  // Tries the full target first, then the path without its query, so a route such as
  // "/dir/start?old=1" can match exactly while "/x?y" falls back to "/x".
  ScriptedServer server{[this](const ReceivedRequest& request) -> Script {
    // The target is the text between the first two spaces: "GET /p?x=1 HTTP/1.1" gives "/p?x=1".
    std::string target = request.requestLine.substr(request.requestLine.find(' ') + 1);
    target = target.substr(0, target.find(' '));
    auto found = routes.find(target);
    if (found == routes.end()) found = routes.find(target.substr(0, target.find('?')));
    if (found != routes.end()) return found->second;
    return {{Response(200, "OK", "", "hello")}};
  }};

  // Fails the test unless exactly one request arrived, and returns an empty request instead of
  // reading from an empty list.
  ReceivedRequest OnlyRequest() {
    const auto requests = server.Requests();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? ReceivedRequest{} : requests.back();
  }
};

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// With no options the request has Host plus these six lines in this order and nothing more;
// Content-Type goes out even on a GET.
TEST_F(FetchTest, PlainGetSendsExactlyTheDefaultLines) {
  HttpFetchOutputs out;
  EXPECT_EQ(HttpFetch(server.Url("/page"), {}, &out), "hello");
  EXPECT_EQ(out.statusText, "200 OK");
  EXPECT_EQ(out.returnedHeaders,
            "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(out.responseBytes, "hello");
  const ReceivedRequest request = OnlyRequest();
  EXPECT_EQ(request.requestLine, "GET /page HTTP/1.1");
  const std::vector<std::string> expected = {
      "Host: 127.0.0.1:" + std::to_string(server.Port()),
      "User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)",
      "Accept: text/html, application/xhtml+xml, */*",
      "Accept-Encoding: gbk, GB2312",
      "Accept-Language: zh-cn",
      "Content-Type: application/x-www-form-urlencoded",
      "Cache-Control: no-cache",
  };
  EXPECT_EQ(request.headerLines, expected);
}

// method 1 is POST, 2 is HEAD and 3 is PUT, while anything else, including 0, 7 and -1, is GET.
// Content-Length goes with any body and with an empty POST, but not with an empty PUT or GET.
TEST_F(FetchTest, MethodsAndBodies) {
  struct Case {
    int method;
    const char* postData;
    const char* requestLine;
    const char* contentLength;  // nullptr: none sent
  } cases[] = {
      {0, "", "GET / HTTP/1.1", nullptr},
      {7, "", "GET / HTTP/1.1", nullptr},
      {-1, "", "GET / HTTP/1.1", nullptr},
      {1, "a=1&b=2", "POST / HTTP/1.1", "7"},
      {1, "", "POST / HTTP/1.1", "0"},
      {2, "", "HEAD / HTTP/1.1", nullptr},
      {3, "put-body", "PUT / HTTP/1.1", "8"},
      {3, "", "PUT / HTTP/1.1", nullptr},
      {0, "q", "GET / HTTP/1.1", "1"},
      {2, "hd=1", "HEAD / HTTP/1.1", "4"},  // the body goes, though the answer has none
  };
  // A fresh server per case, so requests[0] is always this case's request.
  for (const Case& c : cases) {
    ScriptedServer one(
        [](const ReceivedRequest&) -> Script { return {{Response(200, "OK", "", "x")}}; });
    HttpFetchOptions options;
    options.method = c.method;
    options.postData = c.postData;
    HttpFetchOutputs out;
    HttpFetch(one.Url(), options, &out);
    EXPECT_EQ(out.statusText, "200 OK") << c.method;
    const auto requests = one.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].requestLine, c.requestLine);
    EXPECT_EQ(requests[0].body, c.postData);
    EXPECT_EQ(requests[0].HasHeader("Content-Length"), c.contentLength != nullptr) << c.method;
    if (c.contentLength) {
      EXPECT_EQ(requests[0].Header("Content-Length"), c.contentLength);
    }
    EXPECT_EQ(requests[0].Header("Content-Type"), "application/x-www-form-urlencoded");
    // No Expect line goes out, even with a body.
    EXPECT_FALSE(requests[0].HasHeader("Expect"));
  }
}

// Path and query go out as written, with existing escapes such as %41 kept and "/../" left in
// place; blanks and non-ASCII bytes are escaped, the two bytes "\xD6\xD0" becoming the three
// escapes "%E4%B8%AD".
TEST_F(FetchTest, ObjectName) {
  const std::string base = "http://127.0.0.1:" + std::to_string(server.Port());
  struct Case {
    std::string url;
    const char* requestLine;
  } cases[] = {
      {base, "GET / HTTP/1.1"},
      {base + "?x=1", "GET / HTTP/1.1"},  // no path: the query is not sent
      {base + "/a/b?c=1&d=%41", "GET /a/b?c=1&d=%41 HTTP/1.1"},
      {base + "/a b/\xD6\xD0?q=\xCE\xC4", "GET /a%20b/%E4%B8%AD?q=%E6%96%87 HTTP/1.1"},
      {base + "/../x", "GET /../x HTTP/1.1"},  // sent as written
  };
  for (const Case& c : cases) {
    HttpFetch(c.url);
    ASSERT_FALSE(server.Requests().empty());
    EXPECT_EQ(server.Requests().back().requestLine, c.requestLine) << c.url;
  }
}

TEST_F(FetchTest, CallerHeadersAndTheFindRules) {
  HttpFetchOptions options;
  options.extraHeaders = "user-agent: Mine/1.0\r\ncontent-type: text/plain\r\nX-Accept: 1\r\n";
  HttpFetch(server.Url(), options);
  const ReceivedRequest request = OnlyRequest();
  EXPECT_EQ(request.Header("User-Agent"), "Mine/1.0");
  // The lower-case content type did not stop the default, which then replaced it.
  EXPECT_EQ(request.Header("Content-Type"), "application/x-www-form-urlencoded");
  // Counts lines in either spelling, so a caller line left beside the default would show up as a
  // second one.
  int contentTypes = 0;
  for (const std::string& line : request.headerLines) {
    contentTypes += line.rfind("Content-Type", 0) == 0 || line.rfind("content-type", 0) == 0;
  }
  EXPECT_EQ(contentTypes, 1);
  // "X-Accept: " holds "Accept: ", so no Accept header goes out at all.
  EXPECT_FALSE(request.HasHeader("Accept"));
  EXPECT_EQ(request.Header("X-Accept"), "1");
}

// The lines go out in the order of the header text: the caller's lines as
// written, the missing default lines, and the line made from sendCookies last.
TEST_F(FetchTest, CookieLineKeepsItsPlaceAndSpelling) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.Port());
  const std::string agent =
      "User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)";
  const std::vector<std::string> defaults = {
      agent,
      "Accept: text/html, application/xhtml+xml, */*",
      "Accept-Encoding: gbk, GB2312",
      "Accept-Language: zh-cn",
      "Content-Type: application/x-www-form-urlencoded",
      "Cache-Control: no-cache",
  };
  // Host always leads, ahead even of the caller's lines; the defaults follow the caller's lines,
  // and any trailing lines come last.
  auto lines = [&](std::vector<std::string> before, std::vector<std::string> after) {
    std::vector<std::string> all = {host};
    all.insert(all.end(), before.begin(), before.end());
    all.insert(all.end(), defaults.begin(), defaults.end());
    all.insert(all.end(), after.begin(), after.end());
    return all;
  };
  struct Case {
    const char* what;
    const char* extraHeaders;
    // nullopt sets no sendCookies pointer at all, which differs from pointing at an empty text.
    std::optional<Text> sendCookies;
    std::vector<std::string> expected;
  } cases[] = {
      {"cookie text alone", "", Text("a=1; b=2"), lines({}, {"Cookie: a=1; b=2"})},
      {"after the caller's lines", "X-First: 1\r\n", Text("a=1"),
       lines({"X-First: 1"}, {"Cookie: a=1"})},
      {"caller's line as written", "X-First: 1\r\ncookie: z=9\r\nX-Last: 2\r\n", Text("a=1"),
       lines({"X-First: 1", "cookie: z=9", "X-Last: 2"}, {})},
      {"caller's line without cookie text", "cookie: z=9\r\n", std::nullopt,
       lines({"cookie: z=9"}, {})},
  };
  // When the caller writes a cookie line, sendCookies adds no second one: the third case expects
  // nothing after the defaults.
  for (Case& c : cases) {
    const size_t before = server.Requests().size();
    HttpFetchOptions options;
    options.extraHeaders = c.extraHeaders;
    // Points into the case itself, which is why the loop takes the cases by non-const reference.
    options.sendCookies = c.sendCookies ? &*c.sendCookies : nullptr;
    HttpFetch(server.Url(), options);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), before + 1) << c.what;
    EXPECT_EQ(requests.back().headerLines, c.expected) << c.what;
  }
}

// A caller line that is not a header line fails the fetch with a 710 status before any connection
// is made, so the server records nothing.
TEST_F(FetchTest, MalformedCallerHeaderFailsBeforeSending) {
  HttpFetchOptions options;
  options.extraHeaders = "not a header line\r\n";
  HttpFetchOutputs out;
  EXPECT_EQ(HttpFetch(server.Url(), options, &out), "");
  EXPECT_EQ(out.statusText, "710 \xC9\xE8\xD6\xC3\xD0\xAD\xD2\xE9\xCD\xB7\xCA\xA7\xB0\xDC!");
  EXPECT_TRUE(server.Requests().empty());
}

// Set-Cookie lines in either spelling feed returnedCookies as name=value items joined by "; ",
// with attributes such as path dropped; returnedHeaders shows both lines spelled "Set-Cookie".
TEST_F(FetchTest, CookiesOfTheResponse) {
  routes["/"] = {{Response(200, "OK", "Set-Cookie: a=1; path=/\r\nset-cookie: b=2\r\n", "ok")}};
  HttpFetchOutputs out;
  HttpFetch(server.Url(), {}, &out);
  EXPECT_EQ(out.returnedCookies, "a=1; b=2");
  EXPECT_NE(out.returnedHeaders.find("Set-Cookie: a=1; path=/\r\nSet-Cookie: b=2\r\n"),
            std::string::npos);
  // Without sendCookies no Cookie line goes out.
  EXPECT_FALSE(OnlyRequest().HasHeader("Cookie"));
}

// An empty cookie text sends no Cookie line. Afterwards the text holds the merge: the received a
// and b come first, then z, and the old a=0 gives way to the received a=1.
TEST_F(FetchTest, SuppliedCookiesAreSentAndMerged) {
  routes["/"] = {{Response(200, "OK", "Set-Cookie: a=1; path=/\r\nSet-Cookie: b=2\r\n", "ok")}};
  struct Case {
    const char* sendCookies;
    const char* cookieHeader;  // nullptr: no cookie line
    const char* merged;
  } cases[] = {
      {"", nullptr, "a=1; b=2"},
      {"z=9; a=0", "z=9; a=0", "a=1; b=2; z=9"},
  };
  for (const Case& c : cases) {
    const size_t before = server.Requests().size();
    Text sendCookies = c.sendCookies;
    HttpFetchOptions options;
    options.sendCookies = &sendCookies;
    HttpFetchOutputs out;
    HttpFetch(server.Url(), options, &out);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().HasHeader("Cookie"), c.cookieHeader != nullptr);
    if (c.cookieHeader) {
      EXPECT_EQ(requests.back().Header("Cookie"), c.cookieHeader);
    }
    EXPECT_EQ(sendCookies, c.merged);
    // With sendCookies set, returnedCookies has no blank after ";", matching what MergeCookies
    // does to its incoming text.
    EXPECT_EQ(out.returnedCookies, "a=1;b=2");
  }
}

// With noRedirect the 302 is returned as it came; of two Location lines, the later one fills
// redirectLocation.
TEST_F(FetchTest, LocationLines) {
  routes["/"] = {{Response(302, "Found", "Location: /first\r\nlocation: /second\r\n", "")}};
  HttpFetchOptions options;
  options.noRedirect = true;
  HttpFetchOutputs out;
  HttpFetch(server.Url(), options, &out);
  EXPECT_EQ(out.statusText, "302 Found");
  EXPECT_EQ(out.redirectLocation, "/second");
  EXPECT_EQ(server.Requests().size(), 1u);
}

// Only the final response fills the outputs, so the hop's cookie and location do not appear.
TEST_F(FetchTest, RedirectsAreFollowedAndTheLastResponseCounts) {
  routes["/"] = {{Response(302, "Found", "Location: /next\r\nSet-Cookie: hop=1\r\n", "moved")}};
  routes["/next"] = {{Response(200, "OK", "X-Final: yes\r\n", "final")}};
  HttpFetchOptions options;
  // A POST with a body, to see what the 302 does to both.
  options.method = 1;
  options.postData = "data";
  HttpFetchOutputs out;
  EXPECT_EQ(HttpFetch(server.Url(), options, &out), "final");
  EXPECT_EQ(out.statusText, "200 OK");
  // rfind at position 0 checks that the returned headers begin with the final status line and its
  // own header.
  EXPECT_EQ(out.returnedHeaders.rfind("HTTP/1.1 200 OK\r\nX-Final: yes\r\n", 0), 0u);
  EXPECT_EQ(out.returnedCookies, "");
  EXPECT_EQ(out.redirectLocation, "");
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].requestLine, "GET /next HTTP/1.1");  // a POST becomes a GET on 302
  EXPECT_EQ(requests[1].body, "");
  EXPECT_FALSE(requests[1].HasHeader("Cookie"));  // no cookie handling without sendCookies
  EXPECT_EQ(requests[1].Header("Accept-Language"), "zh-cn");  // headers go again

  // HEAD stays HEAD, body and all; the answers' bodies are not read.
  options.method = 2;
  out = {};
  // HEAD keeps its method and body on every hop; the empty text and empty responseBytes show that
  // no body was read.
  EXPECT_EQ(HttpFetch(server.Url(), options, &out), "");
  EXPECT_EQ(out.statusText, "200 OK");
  EXPECT_EQ(out.responseBytes, "");
  const auto headRequests = server.Requests();
  // Two more requests: the first HEAD and the HEAD to the redirect target.
  ASSERT_EQ(headRequests.size(), 4u);
  for (size_t i : {2u, 3u}) {
    EXPECT_EQ(headRequests[i].requestLine, i == 2 ? "HEAD / HTTP/1.1" : "HEAD /next HTTP/1.1");
    EXPECT_EQ(headRequests[i].body, "data");
  }
}

TEST_F(FetchTest, RedirectKeepsMethodOn307AndCarriesCookiesWhenSupplied) {
  routes["/"] = {{Response(307, "Temporary Redirect",
                           "Location: /next\r\nSet-Cookie: hop=1\r\n"
                           "Set-Cookie: elsewhere=1; Path=/other\r\n")}};
  routes["/next"] = {{Response(200, "OK", "", "final")}};
  Text cookies = "mine=2";
  HttpFetchOptions options;
  options.method = 1;
  options.postData = "data";
  options.sendCookies = &cookies;
  HttpFetch(server.Url(), options);
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].requestLine, "POST /next HTTP/1.1");
  EXPECT_EQ(requests[1].body, "data");
  // One cookie line, in its place, with the chain's cookies behind the
  // caller's; the other lines go again unchanged.
  auto expected = requests[0].headerLines;
  // The second request must match the first except that hop=1 joins the cookie line; elsewhere=1
  // stays behind because its Path /other does not cover /next.
  auto cookieLine = std::find(expected.begin(), expected.end(), "Cookie: mine=2");
  ASSERT_NE(cookieLine, expected.end());
  *cookieLine = "Cookie: mine=2; hop=1";
  EXPECT_EQ(requests[1].headerLines, expected);
  // Only the final response's cookies are returned and merged.
  EXPECT_EQ(cookies, "mine=2");

  // A caller's own cookie line takes them in its place; without a cookie text
  // nothing is carried.
  routes["/"] = {{Response(302, "Found", "Location: /next\r\nSet-Cookie: hop=1\r\n")}};
  options.method = 0;
  options.extraHeaders = "cookie: z=9\r\nX-After: 1\r\n";
  HttpFetch(server.Url(), options);
  // Index 1 is right after Host, where the caller's cookie line stood; the hop's cookie is added
  // to it after "; ".
  EXPECT_EQ(server.Requests().back().headerLines.at(1), "cookie: z=9; hop=1");
  EXPECT_EQ(server.Requests().back().headerLines.at(2), "X-After: 1");
  options.sendCookies = nullptr;
  HttpFetch(server.Url(), options);
  // With sendCookies null, the chain's cookies are not carried even into the caller's own line.
  EXPECT_EQ(server.Requests().back().headerLines.at(1), "cookie: z=9");
}

// Relative addresses resolve against the address requested, as browsers do.
TEST_F(FetchTest, RelativeRedirectsResolveAgainstTheRequestedAddress) {
  // Each case routes its start to a 302 and the expected next target to a 200, so a wrong
  // resolution reaches the default "hello" route and fails the body check.
  const std::string authority = "127.0.0.1:" + std::to_string(server.Port());
  struct Case {
    std::string start;
    std::string location;
    std::string next;  // target of the second request
  } cases[] = {
      {"/dir/start", "final2", "/dir/final2"},
      {"/dir/start", "?p=2", "/dir/start?p=2"},
      {"/dir/start?old=1", "?p=2", "/dir/start?p=2"},
      {"/dir/start?old=1", "next", "/dir/next"},
      {"/dir/sub/", "deeper", "/dir/sub/deeper"},
      {"/dir/start", "../top", "/top"},
      {"/dir/start", "/abs", "/abs"},
      {"/dir/start", "//" + authority + "/x", "/x"},
      {"/dir/start", "http://" + authority + "/full", "/full"},
  };
  for (const Case& c : cases) {
    // Cleared per case so a route from an earlier case cannot answer this case's request.
    routes.clear();
    routes[c.start] = {{Response(302, "Found", "Location: " + c.location + "\r\n")}};
    routes[c.next] = {{Response(200, "OK", "", "arrived")}};
    HttpFetchOutputs out;
    EXPECT_EQ(HttpFetch(server.Url(c.start), {}, &out), "arrived") << c.start << " " << c.location;
    EXPECT_EQ(server.Requests().back().requestLine, "GET " + c.next + " HTTP/1.1")
        << c.start << " " << c.location;
  }
}

// A redirect to itself is followed ten times; after the eleventh request arrives, the fetch gives
// up with the no-answer status.
TEST_F(FetchTest, EndlessRedirectsEndAsNoResponse) {
  routes["/"] = {{Response(302, "Found", "Location: /\r\n")}};
  HttpFetchOutputs out;
  EXPECT_EQ(HttpFetch(server.Url(), {}, &out), "");
  EXPECT_EQ(out.statusText, k712);
  EXPECT_EQ(server.Requests().size(), 11u);
}

// A 404 still counts as an answer: its body is returned and its status line becomes the status
// text.
TEST_F(FetchTest, ErrorStatusIsAnAnswerToo) {
  routes["/missing"] = {{Response(404, "Not Found", "", "<h1>gone</h1>")}};
  HttpFetchOutputs out;
  EXPECT_EQ(HttpFetch(server.Url("/missing"), {}, &out), "<h1>gone</h1>");
  EXPECT_EQ(out.statusText, "404 Not Found");
}

// Credentials go as HTTP Basic on the first request; an empty password alone is enough for none to
// be sent.
TEST_F(FetchTest, ServerCredentialsGoWithTheFirstRequest) {
  HttpFetchOptions options;
  options.serverUser = "user";
  options.serverPassword = "pass";
  HttpFetch(server.Url(), options);
  EXPECT_EQ(OnlyRequest().Header("Authorization"), "Basic dXNlcjpwYXNz");

  options.serverPassword = "";
  HttpFetch(server.Url(), options);
  EXPECT_FALSE(server.Requests().back().HasHeader("Authorization"));
}

// Credentials follow a redirect on the same server, as the /here hop shows, but are not sent to a
// different host and port.
TEST_F(FetchTest, CredentialsStayWithTheirServerOnRedirects) {
  ScriptedServer other(
      [](const ReceivedRequest&) -> Script { return {{Response(200, "OK", "", "elsewhere")}}; });
  routes["/away"] = {{Response(302, "Found", "Location: " + other.Url("/x") + "\r\n")}};
  routes["/here"] = {{Response(301, "Moved", "Location: /done\r\n")}};
  HttpFetchOptions options;
  options.serverUser = "user";
  options.serverPassword = "pass";
  EXPECT_EQ(HttpFetch(server.Url("/away"), options), "elsewhere");
  ASSERT_EQ(other.Requests().size(), 1u);
  EXPECT_FALSE(other.Requests()[0].HasHeader("Authorization"));

  EXPECT_EQ(HttpFetch(server.Url("/here"), options), "hello");
  const auto requests = server.Requests();
  ASSERT_EQ(requests.back().requestLine, "GET /done HTTP/1.1");
  EXPECT_EQ(requests.back().Header("Authorization"), "Basic dXNlcjpwYXNz");
}

// Interim 1xx answers before the final one are skipped, and a header block that ends lines with
// bare LF is returned with CR LF.
TEST_F(FetchTest, InterimResponsesAndBareLineFeeds) {
  routes["/interim"] = {
      {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\n" +
       Response(200, "OK", "", "done")}};
  routes["/lf"] = {
      {"HTTP/1.1 200 OK\nSet-Cookie: a=1\nContent-Length: 2\nConnection: close\n\nok"}};
  HttpFetchOutputs out;
  EXPECT_EQ(HttpFetch(server.Url("/interim"), {}, &out), "done");
  EXPECT_EQ(out.returnedHeaders,
            "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\n");
  out = {};
  EXPECT_EQ(HttpFetch(server.Url("/lf"), {}, &out), "ok");
  EXPECT_EQ(out.returnedHeaders,
            "HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nContent-Length: 2\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(out.returnedCookies, "a=1");
}

// Bodies are not decompressed: responseBytes keeps the gzip bytes as sent. The returned text stops
// at a zero byte, and the chunked body comes back as one joined text.
TEST_F(FetchTest, BodiesAreTakenAsReceived) {
  const std::string gzipped(
      "\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\x03\x4B\x04\x00\x43\xBE\xB7"
      "\xE8\x01\x00\x00\x00",
      21);
  routes["/gzip"] = {{Response(200, "OK", "Content-Encoding: gzip\r\n", gzipped)}};
  routes["/zero"] = {{Response(200, "OK", "", std::string("ab\0cd", 5))}};
  routes["/chunked"] = {
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
       "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n"}};
  HttpFetchOutputs out;
  HttpFetch(server.Url("/gzip"), {}, &out);
  EXPECT_EQ(out.responseBytes, gzipped);
  out = {};
  EXPECT_EQ(HttpFetch(server.Url("/zero"), {}, &out), "ab");
  EXPECT_EQ(out.responseBytes, std::string("ab\0cd", 5));
  out = {};
  EXPECT_EQ(HttpFetch(server.Url("/chunked"), {}, &out), "abcde");
}

// The declared character set decides the decoding; the UTF-8 page's body comes back as the same
// four bytes the gb2312 page already had.
TEST_F(FetchTest, DeclaredCharacterSetIsDecoded) {
  routes["/utf8"] = {
      {Response(200, "OK", "", "<meta charset=\"utf-8\"><p>\xE4\xB8\xAD\xE6\x96\x87</p>")}};
  routes["/gbk"] = {{Response(200, "OK", "", "<meta charset=\"gb2312\"><p>\xD6\xD0\xCE\xC4</p>")}};
  EXPECT_EQ(HttpFetch(server.Url("/utf8")), "<meta charset=\"utf-8\"><p>\xD6\xD0\xCE\xC4</p>");
  EXPECT_EQ(HttpFetch(server.Url("/gbk")), "<meta charset=\"gb2312\"><p>\xD6\xD0\xCE\xC4</p>");
}

// An empty address, a scheme other than http, or text that is no address fails with the 701 status
// before any connection, and returnedHeaders is left alone.
TEST_F(FetchTest, EmptyOrForeignAddressFailsToParse) {
  for (const char* url : {"", "ftp://127.0.0.1/", "no address"}) {
    HttpFetchOutputs out;
    out.returnedHeaders = "kept";
    EXPECT_EQ(HttpFetch(url, {}, &out), "");
    EXPECT_EQ(out.statusText, k701);
    EXPECT_EQ(out.returnedHeaders, "kept");
  }
  EXPECT_TRUE(server.Requests().empty());
}

TEST(Fetch, RefusedConnectionFailsToSend) {
  // A port with no listener: the refusal is a failure to send and comes back well before the
  // two-second time-out.
  const int port = testing::UnusedPort();
  HttpFetchOptions options;
  options.timeoutSeconds = 2;
  HttpFetchOutputs out;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(HttpFetch("http://127.0.0.1:" + std::to_string(port) + "/", options, &out), "");
  EXPECT_EQ(out.statusText, k711);
  EXPECT_LT(SecondsSince(start), 2.0);
}

// The time-out is each wait's limit, neither shortened nor rounded up to a
// whole second. The upper bound leaves room for a busy machine.
TEST_F(FetchTest, StalledServerIsCutOffAfterTheTimeout) {
  // Both routes stall far longer than either time-out, one before any byte and one after three of
  // its ten body bytes.
  routes["/silent"] = {{"", 20s}};
  routes["/halfway"] = {{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", 20s}};
  for (int seconds : {1, 2}) {
    HttpFetchOptions options;
    options.timeoutSeconds = seconds;
    HttpFetchOutputs out;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(HttpFetch(server.Url("/silent"), options, &out), "");
    EXPECT_EQ(out.statusText, k712);
    EXPECT_GE(SecondsSince(start), seconds);
    // Bounded on both sides, so a one-second limit is neither cut short nor stretched to two.
    EXPECT_LT(SecondsSince(start), seconds + 1.5);

    // A body that stops is kept as far as it came; the status line then
    // replaces the read failure.
    out = {};
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(HttpFetch(server.Url("/halfway"), options, &out), "abc");
    EXPECT_EQ(out.statusText, "200 OK");
    EXPECT_EQ(out.responseBytes, "abc");
    EXPECT_GE(SecondsSince(start), seconds);
    EXPECT_LT(SecondsSince(start), seconds + 1.5);
  }
}

TEST(Fetch, StalledUploadIsAFailureToSend) {
  // Takes the header block and never reads the body.
  ScriptedServer deaf(
      [](const ReceivedRequest&) -> Script {
        return {{"", 20s}};
      },
      /*readBodies=*/false);
  HttpFetchOptions options;
  options.method = 1;
  // Once the buffers fill, the write waits out the one-second limit, and the fetch ends as a
  // failure to send rather than a missing answer.
  options.postData = Text(32 << 20, 'x');  // far more than the sockets buffer
  options.timeoutSeconds = 1;
  HttpFetchOutputs out;
  out.returnedHeaders = "kept";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(HttpFetch(deaf.Url(), options, &out), "");
  EXPECT_EQ(out.statusText, k711);
  EXPECT_EQ(out.returnedHeaders, "kept");
  EXPECT_GE(SecondsSince(start), 1.0);
  EXPECT_LT(SecondsSince(start), 2.5);
}

// Every piece comes 600 ms after the one before, under the one-second limit, while the whole takes
// about three seconds: the limit applies to each wait, not to the whole fetch.
TEST_F(FetchTest, SlowButSteadyBodyIsNotCutOff) {
  Script slow = {{"HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\n", 600ms}};
  // Four one-byte body pieces after the header block, each with its own 600 ms wait.
  for (const char* piece : {"a", "b", "c", "d"}) slow.push_back({piece, 600ms});
  routes["/slow"] = slow;
  HttpFetchOptions options;
  options.timeoutSeconds = 1;
  HttpFetchOutputs out;
  EXPECT_EQ(HttpFetch(server.Url("/slow"), options, &out), "abcd");
  EXPECT_EQ(out.statusText, "200 OK");
}

// Nothing that lacks a complete header block counts as an answer, and the
// outputs after the status keep what the caller put in them.
TEST_F(FetchTest, ConnectionClosedWithoutAnswer) {
  // An empty script: the connection closes without a byte.
  routes["/closed"] = {};
  routes["/garbage"] = {{"this is no HTTP\r\n\r\n"}};
  routes["/cut-status"] = {{"HTTP/1.1 200 O"}};
  routes["/cut-headers"] = {{"HTTP/1.1 200 OK\r\nContent-Le"}};
  routes["/cut-cookie"] = {{"HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nLocation: /x\r\n"}};
  routes["/cut-after-interim"] = {{"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n"}};
  // Each path breaks off in a different place short of a complete header block, the last one right
  // after a full interim answer.
  for (const char* path : {"/closed", "/garbage", "/cut-status", "/cut-headers", "/cut-cookie",
                           "/cut-after-interim"}) {
    HttpFetchOutputs out;
    out.returnedHeaders = "kept";
    out.returnedCookies = "KEEP-C";
    out.redirectLocation = "kept";
    out.responseBytes = "kept bytes";
    EXPECT_EQ(HttpFetch(server.Url(path), {}, &out), "") << path;
    EXPECT_EQ(out.statusText, k712) << path;
    EXPECT_EQ(out.returnedHeaders, "kept") << path;
    EXPECT_EQ(out.returnedCookies, "KEEP-C") << path;
    EXPECT_EQ(out.redirectLocation, "kept") << path;
    EXPECT_EQ(out.responseBytes, "kept bytes") << path;
  }
}

}  // namespace
}  // namespace korvessa
