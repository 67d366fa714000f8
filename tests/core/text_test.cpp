#include "core/text.h"

#include <gtest/gtest.h>

#include <climits>

namespace korvessa {
namespace {

// GBK bytes used throughout: 0xD6 0xD0 is one double-byte character, 0xA1 0xA1
// the full-width space.
constexpr TextView kZhong = "\xD6\xD0";
constexpr TextView kWideSpace = "\xA1\xA1";

TEST(TextBasics, LengthConcatEqual) {
  EXPECT_EQ(TextLength(""), 0);
  EXPECT_EQ(TextLength("abc"), 3);
  EXPECT_EQ(TextLength(kZhong), 2);

  EXPECT_EQ(ConcatText("", ""), "");
  EXPECT_EQ(ConcatText("", "", ""), "");
  EXPECT_TRUE(TextEqual(ConcatText("", ""), Text()));
  EXPECT_TRUE(TextEqual(TextView(), ""));
  EXPECT_EQ(ConcatText("ab", "", Text("c"), kZhong), "abc\xD6\xD0");

  EXPECT_TRUE(TextEqual("abc", "abc"));
  EXPECT_FALSE(TextEqual("abc", "ABC"));
  EXPECT_FALSE(TextEqual("abc", "abcd"));
}

// An absent text (a view without storage) must act exactly like "".
TEST(TextBasics, AbsentActsAsEmpty) {
  const TextView absent;
  ASSERT_EQ(absent.data(), nullptr);
  EXPECT_EQ(TextLength(absent), 0);
  EXPECT_EQ(ConcatText(absent, "a", absent), "a");
  EXPECT_EQ(CompareText(absent, "", true), 0);
  EXPECT_EQ(TextLeft(absent, 3), "");
  EXPECT_EQ(TextRight(absent, 3), "");
  EXPECT_EQ(TextMid(absent, 1, 3), "");
  EXPECT_EQ(FindText(absent, absent), -1);
  EXPECT_EQ(FindText("abc", absent), 1);
  EXPECT_EQ(TrimBothEnds(absent), "");
  EXPECT_EQ(RemoveAllSpaces(absent), "");
  EXPECT_EQ(ReplaceText(absent, "a", "b"), "");
  EXPECT_EQ(ReplaceText("abc", "b", absent), "ac");
  EXPECT_TRUE(SplitText(absent).empty());
  EXPECT_EQ(SplitText("a,b", absent), TextList{"a,b"});
  EXPECT_EQ(TextToNumber(absent), 0.0);
  EXPECT_EQ(TextToBytes(absent), "");
  EXPECT_EQ(BytesToText(std::string_view()), "");
  EXPECT_EQ(ConcatBytes(std::string_view(), "x", std::string_view()), "x");
}

TEST(TextBasics, CompareText) {
  struct Case {
    TextView a, b;
    bool caseSensitive;
    int sign;
  };
  // clang-format off
  const Case cases[] = {
      {"", "", true, 0},
      {"abc", "abc", true, 0},
      {"abc", "ABC", true, 1},
      {"abc", "ABC", false, 0},
      {"Set-Cookie", "set-cookie", false, 0},
      {"abc", "abd", false, -1},
      {"ab", "abc", true, -1},
      {"abc", "ab", false, 1},
      // Bytes compare unsigned: a lead byte sorts after every ASCII byte.
      {"\xD6\xD0", "z", true, 1},
      // Folding is for ASCII letters only: '[' (0x5B) and '{' (0x7B) differ.
      {"[", "{", false, -1},
  };
  // clang-format on
  for (const Case& c : cases) {
    const int result = CompareText(c.a, c.b, c.caseSensitive);
    const int sign = (result > 0) - (result < 0);
    EXPECT_EQ(sign, c.sign) << '"' << c.a << "\" vs \"" << c.b << "\" caseSensitive "
                            << c.caseSensitive;
  }
}

TEST(TextCut, LeftRightMid) {
  struct Case {
    const char* op;
    TextView text;
    int start, n;
    TextView expected;
  };
  // clang-format off
  const Case cases[] = {
      {"left", "abcdef", 0, 3, "abc"},
      {"left", "abcdef", 0, 0, ""},
      {"left", "abcdef", 0, -2, ""},
      {"left", "abcdef", 0, 99, "abcdef"},
      {"left", "", 0, 3, ""},
      {"left", "\xD6\xD0\xCE\xC4", 0, 3, "\xD6\xD0\xCE"},  // splits a character
      {"right", "abcdef", 0, 2, "ef"},
      {"right", "abcdef", 0, 0, ""},
      {"right", "abcdef", 0, -1, ""},
      {"right", "abcdef", 0, 10, "abcdef"},
      {"right", "\xD6\xD0\xCE\xC4", 0, 1, "\xC4"},
      {"mid", "abcdef", 2, 3, "bcd"},
      {"mid", "abcdef", 1, 6, "abcdef"},
      {"mid", "abcdef", 4, 100, "def"},
      {"mid", "abcdef", 6, 1, "f"},
      {"mid", "abcdef", 7, 1, ""},
      {"mid", "abcdef", 0, 3, ""},
      {"mid", "abcdef", -5, 3, ""},
      {"mid", "abcdef", INT_MIN, 3, ""},
      {"mid", "abcdef", 2, 0, ""},
      {"mid", "abcdef", 2, -1, ""},
      {"mid", "abcdef", 3, INT_MAX, "cdef"},
  };
  // clang-format on
  for (const Case& c : cases) {
    Text result;
    if (TextView(c.op) == "left") {
      result = TextLeft(c.text, c.n);
    } else if (TextView(c.op) == "right") {
      result = TextRight(c.text, c.n);
    } else {
      result = TextMid(c.text, c.start, c.n);
    }
    EXPECT_EQ(result, c.expected) << c.op << "(\"" << c.text << "\", " << c.start << ", " << c.n
                                  << ")";
  }
}

TEST(FindText, Table) {
  struct Case {
    TextView text, sought;
    std::optional<int> start;
    bool ignoreCase;
    int expected;
  };
  // clang-format off
  const Case cases[] = {
      {"abcabc", "c", std::nullopt, false, 3},
      {"abcabc", "bc", 3, false, 5},
      {"abcabc", "bc", 2, false, 2},
      {"abcabc", "x", std::nullopt, false, -1},
      {"abcabc", "abcabcd", std::nullopt, false, -1},
      // Start 0 or negative searches from the beginning.
      {"abcabc", "a", 0, false, 1},
      {"abcabc", "a", -7, false, 1},
      {"abcabc", "a", INT_MIN, false, 1},
      // One past the end, and beyond.
      {"abcabc", "c", 7, false, -1},
      {"abcabc", "", 7, false, -1},
      {"abcabc", "c", 6, false, 6},
      // An empty sought text is found at 1 whatever the start.
      {"abc", "", std::nullopt, false, 1},
      {"abc", "", 3, false, 1},
      {"", "", std::nullopt, false, -1},
      {"", "a", std::nullopt, false, -1},
      {"aXbxc", "x", std::nullopt, false, 4},
      {"aXbxc", "x", std::nullopt, true, 2},
      {"SET-cookie: a", "set-COOKIE", std::nullopt, true, 1},
      // The trail byte 0x41 ('A') of 0x81 0x41 is never a match start.
      {"\x81" "Ab", "A", std::nullopt, false, -1},
      {"\x81" "AbA", "A", std::nullopt, false, 4},
      // ...nor is the trail byte when the two characters' bytes line up across.
      {"\xD6\xD0\xCE\xC4", "\xD0\xCE", std::nullopt, false, -1},
      {"a\xD6\xD0\xCE\xC4", "\xCE\xC4", std::nullopt, false, 4},
      // A start inside a double-byte character steps on from there.
      {"\xD6\xD0" "A", "A", 2, false, -1},
      {"\xD6\xD0" "A", "A", 3, false, 3},
      // Folding applies to the trail byte too: 0x81 0x61 matches 0x81 0x41.
      {"\x81" "a", "\x81" "A", std::nullopt, true, 1},
      {"\x81" "a", "\x81" "A", std::nullopt, false, -1},
      // A dangling byte ends the search.
      {"ab\xD6", "\xD6", std::nullopt, false, -1},
      {"ab\xD6", "b", std::nullopt, false, 2},
  };
  // clang-format on
  for (const Case& c : cases) {
    EXPECT_EQ(FindText(c.text, c.sought, c.start, c.ignoreCase), c.expected)
        << "text \"" << c.text << "\" sought \"" << c.sought << "\" start "
        << (c.start ? std::to_string(*c.start) : "omitted") << " ignoreCase " << c.ignoreCase;
  }
}

TEST(Blanks, TrimBothEnds) {
  struct Case {
    TextView text, expected;
  };
  // clang-format off
  const Case cases[] = {
      {"", ""},
      {"   ", ""},
      {"\xA1\xA1 \xA1\xA1", ""},
      {"  a b  ", "a b"},
      {"\xA1\xA1" "a\xA1\xA1" "b\xA1\xA1", "a\xA1\xA1" "b"},
      // Tabs and line ends are not blanks.
      {"\t a \r\n", "\t a \r\n"},
      {" \ta\t ", "\ta\t"},
      // 0xA1 0xA1 inside a character run is not a blank: here 0xB0 0xA1 is a
      // character followed by 0xA1 0x20, which is another character.
      {"\xB0\xA1\xA1 ", "\xB0\xA1\xA1 "},
      {"\xB0\xA1\xA1\xA1 ", "\xB0\xA1"},
      // A dangling last byte goes; the blanks before it stay.
      {"a  \xD6", "a  "},
      {"  \xD6", ""},
      {"\xD6", ""},
      {"\xD6\xD0", "\xD6\xD0"},
  };
  // clang-format on
  for (const Case& c : cases) {
    EXPECT_EQ(TrimBothEnds(c.text), c.expected) << '"' << c.text << '"';
  }
}

TEST(Blanks, RemoveAllSpaces) {
  struct Case {
    TextView text, expected;
  };
  // clang-format off
  const Case cases[] = {
      {"", ""},
      {"  ", ""},
      {" a b\xA1\xA1" "c ", "abc"},
      {"a\tb\r\n", "a\tb\r\n"},
      {"\xB0\xA1\xA1 x", "\xB0\xA1\xA1 x"},  // the character 0xA1 0x20 is kept whole
      {"\xB0\xA1 \xA1\xA1", "\xB0\xA1"},
      {"a b\xD6", "ab"},
      {"\xD6\xD0 \xD6", "\xD6\xD0"},
  };
  // clang-format on
  for (const Case& c : cases) {
    EXPECT_EQ(RemoveAllSpaces(c.text), c.expected) << '"' << c.text << '"';
  }
}

TEST(ReplaceText, Table) {
  struct Case {
    TextView text, old, replacement;
    std::optional<int> start, count;
    bool caseSensitive;
    TextView expected;
  };
  constexpr auto none = std::nullopt;
  // clang-format off
  const Case cases[] = {
      {"aXbxc", "x", "", none, none, true, "aXbc"},
      {"aXbxc", "x", "", none, none, false, "abc"},
      {"aaaa", "aa", "b", none, none, false, "bb"},
      {"aaa", "a", "aa", none, none, false, "aaaaaa"},
      {"abcabc", "b", "X", 3, none, false, "abcaXc"},
      {"abcabc", "b", "X", none, 1, false, "aXcabc"},
      {"set-cookie: a\r\nSET-COOKIE: b", "Set-Cookie", "Set-Cookie", none, none, false,
       "Set-Cookie: a\r\nSet-Cookie: b"},
      // Unchanged: empty text, empty old, start past the end, count 0.
      {"", "a", "b", none, none, false, ""},
      {"abc", "", "b", none, none, false, "abc"},
      {"abc", "a", "b", 4, none, false, "abc"},
      {"abc", "a", "b", none, 0, false, "abc"},
      // Negative count is unlimited; start below 1 is 1.
      {"abab", "a", "x", none, -1, false, "xbxb"},
      {"abab", "a", "x", -3, none, false, "xbxb"},
      {"abab", "a", "x", 0, 1, false, "xbab"},
      {"abab", "a", "x", 2, 1, false, "abxb"},
      // Matches only at character starts: 0xD6 0xD0 0xCE 0xC4 holds no 0xD0 0xCE.
      {"\xD6\xD0\xCE\xC4", "\xD0\xCE", "X", none, none, true, "\xD6\xD0\xCE\xC4"},
      {"\x81" "a" "a", "a", "b", none, none, true, "\x81" "ab"},
      // A dangling byte reached by the scan is dropped...
      {"ab\xD6", "x", "y", none, none, true, "ab"},
      {"ab\xD6", "a", "y", none, none, true, "yb"},
      // ...but not one the scan stops short of: too few bytes left for old,
      {"ab\xD6", "xy", "z", none, none, true, "ab\xD6"},
      // or the count ran out.
      {"ab\xD6", "a", "y", none, 1, true, "yb\xD6"},
      // The bytes before the start are kept even when they hold a match.
      {"xxxx", "x", "", 3, none, true, "xx"},
  };
  // clang-format on
  for (const Case& c : cases) {
    EXPECT_EQ(ReplaceText(c.text, c.old, c.replacement, c.start, c.count, c.caseSensitive),
              c.expected)
        << "text \"" << c.text << "\" old \"" << c.old << "\" new \"" << c.replacement
        << "\" start " << (c.start ? std::to_string(*c.start) : "omitted") << " count "
        << (c.count ? std::to_string(*c.count) : "omitted") << " caseSensitive " << c.caseSensitive;
  }
}

TEST(ReplaceText, DefaultsAreEmptyNewAndCaseInsensitive) {
  EXPECT_EQ(ReplaceText("aXbxc", "x"), "abc");
}

}  // namespace
}  // namespace korvessa
