#include "web/markers.h"

#include <gtest/gtest.h>

namespace korvessa {
namespace {

TEST(TextBetween, CutsBetweenTheMarkers) {
  struct Case {
    const char* text;
    const char* left;
    const char* right;
    std::optional<int> start;
    bool ignoreCase;
    const char* expected;
  } cases[] = {
      {"a=1&b=2", "a=", "&", {}, false, "1"},
      {"x a=&b", "a=", "&", {}, false, ""},           // markers touch
      {"no markers", "a=", "&", {}, false, ""},       // left missing
      {"a=1 and nothing", "a=", "&", {}, false, ""},  // right missing
      {"& before a=1", "a=", "&", {}, false, ""},     // right only before left
      {"k=1&k=2&", "k=", "&", {}, false, "1"},        // first occurrence counts
      {"k=1&k=2&", "k=", "&", 2, false, "2"},         // start beyond the first
      {"k=1&k=2&", "k=", "&", 0, false, "1"},         // non-positive start: from the first byte
      {"Title=x;", "title=", ";", {}, false, ""},
      {"Title=x;", "title=", ";", {}, true, "x"},
      // The counter page: GBK "今天访问：" 12 "累计访问：" 345
      {"\xBD\xF1\xCC\xEC\xB7\xC3\xCE\xCA\xA3\xBA"
       "12<br>\xC0\xDB\xBC\xC6\xB7\xC3\xCE\xCA\xA3\xBA"
       "345<br>",
       "\xC0\xDB\xBC\xC6\xB7\xC3\xCE\xCA\xA3\xBA",
       "<br>",
       {},
       false,
       "345"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TextBetween(c.text, c.left, c.right, c.start, c.ignoreCase), c.expected)
        << c.text << " | " << c.left << " | " << c.right;
  }
}

TEST(TextBetween, QuoteMarkerStandsForADoubleQuote) {
  constexpr const char* kQuote = "#\xD2\xFD\xBA\xC5";  // "#引号" in GBK
  const std::string left = std::string("value=") + kQuote;
  EXPECT_EQ(TextBetween("<input value=\"abc\">", left, kQuote), "abc");
  EXPECT_EQ(TextBetween("say \"hi\" now", kQuote, kQuote), "hi");
  // The marker itself is never searched for.
  EXPECT_EQ(TextBetween(std::string("x") + kQuote + "y" + kQuote, kQuote, kQuote), "");
}

}  // namespace
}  // namespace korvessa
