// Cookies that the responses along a redirect chain set, carried on to the
// later requests of the same chain. Only used when the caller supplied a
// cookie text; nothing outlives one HttpFetch call.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace korvessa {

// Where a request goes, as far as cookies care.
struct CookiePlace {
  std::string host;  // lower case
  std::string path;  // starts with "/"
  bool secure = false;
};

class ChainCookies {
 public:
  // Takes the Set-Cookie lines of a header block (lines ending in "\r\n")
  // that answered a request to place: a cookie replaces one of the same name,
  // domain and path, and one that has expired removes it.
  void Take(std::string_view headerBlock, const CookiePlace& place, std::time_t now);

  // "name=value; ..." of the cookies that go with a request to place,
  // longest path first; empty when none does.
  std::string For(const CookiePlace& place, std::time_t now) const;

 private:
  struct Cookie {
    std::string name;
    std::string value;
    std::string domain;
    bool hostOnly = true;
    std::string path;
    bool secure = false;
    std::time_t expires = 0;  // 0: ends with the chain
  };
  std::vector<Cookie> cookies_;

  void TakeLine(std::string_view line, const CookiePlace& place, std::time_t now);
};

}  // namespace korvessa
