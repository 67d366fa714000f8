/*
 * Checks ChainCookies, which takes the Set-Cookie lines of one response in a redirect chain and
 * later builds the Cookie line for a following request. Each table case fills a fresh jar from a
 * 302 received at one fixed place and time. It then asks what would go to another host, path and
 * scheme. A second test shows that expiry is judged when For is called, not when Take stored the
 * cookie.
 */
#include "web/chaincookies.h"

#include <gtest/gtest.h>

namespace korvessa {
namespace {

// One fixed clock for both Take and For, so the expiry cases give the same answer whenever the
// test runs.
constexpr std::time_t kNow = 1'700'000'000;  // 2023-11-14 22:13:20 UTC

TEST(ChainCookies, WhichCookiesGoWhere) {
  // Host-only cookies take their default path from this request's folder: "/shop/cart?x=1" gives
  // "/shop", which the path cases below depend on.
  const CookiePlace setter{"www.example.com", "/shop/cart?x=1", false};
  struct Case {
    const char* what;
    const char* setCookie;
    // Host, path and whether the request goes over https, in that order.
    CookiePlace next;
    // Expected Cookie line; an empty string means no cookie goes out.
    const char* sent;
  } cases[] = {
      {"host only: same host", "a=1", {"www.example.com", "/shop/x", false}, "a=1"},
      {"host only: not a sub-domain", "a=1", {"x.www.example.com", "/shop/", false}, ""},
      {"domain: sub-domains too",
       "a=1; Domain=.Example.COM",
       {"img.example.com", "/shop", false},
       "a=1"},
      {"domain of another site is refused", "a=1; domain=other.com", {"other.com", "/", false}, ""},
      {"domain that only ends alike is refused",
       "a=1; domain=ample.com",
       {"ample.com", "/", false},
       ""},
      {"default path: the folder", "a=1", {"www.example.com", "/shop", false}, "a=1"},
      {"default path: not elsewhere", "a=1", {"www.example.com", "/", false}, ""},
      {"path prefix at a slash only", "a=1; Path=/sh", {"www.example.com", "/shop", false}, ""},
      {"path below", "a=1; path=/shop", {"www.example.com", "/shop/deep/er", false}, "a=1"},
      {"secure only over https", "a=1; Secure", {"www.example.com", "/shop/", false}, ""},
      {"secure over https", "a=1; Secure", {"www.example.com", "/shop/", true}, "a=1"},
      {"max-age zero removes",
       "a=1\r\nSet-Cookie: a=; Max-Age=0",
       {"www.example.com", "/shop/"},
       ""},
      {"past expiry removes",
       "a=1\r\nSet-Cookie: a=2; Expires=Wed, 09 Jun 2021 10:18:14 GMT",
       {"www.example.com", "/shop/"},
       ""},
      {"max-age wins over expiry",
       "a=1; Max-Age=60; Expires=Wed, 09 Jun 2021 10:18:14 GMT",
       {"www.example.com", "/shop/"},
       "a=1"},
      {"later one replaces", "a=1\r\nset-cookie:  a = 2 ", {"www.example.com", "/shop/"}, "a=2"},
      {"longest path first",
       "a=1; Path=/\r\nSet-Cookie: b=2; Path=/shop\r\nSet-Cookie: c=3",
       {"www.example.com", "/shop/x"},
       "b=2; c=3; a=1"},  // c belongs to its folder, /shop
      {"no name, no cookie", "=1\r\nSet-Cookie: novalue", {"www.example.com", "/shop/"}, ""},
      {"control characters, no cookie",
       "a=1\rX: 2\r\nSet-Cookie: b\n=2\r\nSet-Cookie: c=\x7F",
       {"www.example.com", "/shop/"},
       ""},
  };
  // Each case gets its own jar, so nothing carries over between cases; the text is spliced after
  // "Set-Cookie: ", which lets a case add further lines with "\r\nSet-Cookie: ".
  for (const Case& c : cases) {
    ChainCookies jar;
    jar.Take(std::string("HTTP/1.1 302 Found\r\nSet-Cookie: ") + c.setCookie + "\r\n\r\n", setter,
             kNow);
    EXPECT_EQ(jar.For(c.next, kNow), c.sent) << c.what;
  }
}

// Max-Age=5 taken at kNow still counts at kNow + 4 but is gone at kNow + 5, so the cookie expires
// once the sending time reaches the limit.
TEST(ChainCookies, ExpiryCountsAtSendingTime) {
  ChainCookies jar;
  jar.Take("Set-Cookie: a=1; Max-Age=5\r\n", {"h", "/", false}, kNow);
  EXPECT_EQ(jar.For({"h", "/", false}, kNow + 4), "a=1");
  EXPECT_EQ(jar.For({"h", "/", false}, kNow + 5), "");
}

}  // namespace
}  // namespace korvessa
