#include "web/regexobject.h"

#include <gtest/gtest.h>

namespace korvessa {
namespace {

constexpr const char* kCharsetPattern = "<meta.+?charset=[^\\w]?([-\\w]+)";

TEST(RegexObject, FindsTheDeclaredCharacterSet) {
  struct Case {
    const char* head;
    const char* declared;
  } cases[] = {
      {"<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">", "gb2312"},
      {"<META HTTP-EQUIV=\"content-type\" CONTENT=\"text/html; CHARSET=UTF-8\">", "UTF-8"},
      {"<meta charset=\"utf-8\"><title>x</title>", "utf-8"},
      {"<head><title>no declaration</title></head>", ""},
      // "." stops at a line feed.
      {"<meta\ncharset=gbk>", ""},
      // \w is ASCII only: a non-ASCII name is not taken, an accented one is cut.
      {"<meta charset=\xD6\xD0\xCE\xC4>", ""},
      {"<meta charset=caf\xA8\xA6-x>", "caf"},
  };
  for (const Case& c : cases) {
    RegexObject regex;
    EXPECT_TRUE(regex.Search(kCharsetPattern, c.head)) << c.head;
    EXPECT_EQ(regex.SubMatchText(1, 1), c.declared) << c.head;
  }
}

TEST(RegexObject, RejectedPatternGivesFalseAndEmptyResults) {
  RegexObject regex;
  EXPECT_FALSE(regex.Search("(abc", "abc"));
  EXPECT_EQ(regex.SubMatchText(1, 1), "");
  EXPECT_EQ(regex.MatchText(1), "");
  EXPECT_EQ(regex.MatchCount(), 0);
  EXPECT_EQ(regex.SubMatchCount(), 0);
  EXPECT_EQ(regex.ReplaceMatches("x"), "");
  EXPECT_EQ(regex.PatternText(), "(abc");
}

TEST(RegexObject, EmptyBeforeTheFirstSearch) {
  RegexObject regex;
  EXPECT_EQ(regex.PatternText(), "");
  EXPECT_EQ(regex.MatchCount(), 0);
  EXPECT_EQ(regex.SubMatchText(1, 1), "");
  EXPECT_EQ(regex.ReplaceMatches("x"), "");
}

TEST(RegexObject, QuoteMarkersStandForDoubleQuotes) {
  const std::string pattern = "value=#\xD2\xFD\xBA\xC5(\\w+)#\xD2\xFD\xBA\xC5";
  RegexObject regex;
  EXPECT_TRUE(regex.Search(pattern, "<input value=\"abc\">", false, true, true, true));
  EXPECT_EQ(regex.SubMatchText(1, 1), "abc");
  EXPECT_EQ(regex.PatternText(), "value=\"(\\w+)\"");
  EXPECT_TRUE(regex.Search(pattern, "<input value=\"abc\">"));
  EXPECT_EQ(regex.MatchCount(), 0);
}

TEST(RegexObject, OptionsChangeWhatMatches) {
  struct Case {
    const char* pattern;
    const char* subject;
    bool caseSensitive;
    bool multiline;
    bool global;
    int matches;
  } cases[] = {
      {"abc", "ABC abc", false, true, true, 2},   {"abc", "ABC abc", true, true, true, 1},
      {"a(\\d)", "a1a2a3", false, true, true, 3}, {"a(\\d)", "a1a2a3", false, true, false, 1},
      {"^ab", "x\nab", false, true, true, 1},     {"^ab", "x\nab", false, false, true, 0},
      {"a*", "baa", false, true, true, 3},  // "", "aa", "" as the engine collects them
      {"\\u0041", "A", true, true, true, 1},
  };
  for (const Case& c : cases) {
    RegexObject regex;
    ASSERT_TRUE(regex.Search(c.pattern, c.subject, c.caseSensitive, c.multiline, c.global))
        << c.pattern;
    EXPECT_EQ(regex.MatchCount(), c.matches) << c.pattern << " on " << c.subject;
  }
}

TEST(RegexObject, MatchesAndGroupsComeBackAsGbk) {
  RegexObject regex;
  ASSERT_TRUE(regex.Search("(.)(\xCE\xC4)|(x)", "\xD6\xD0\xCE\xC4"));  // "中文"
  EXPECT_EQ(regex.MatchText(1), "\xD6\xD0\xCE\xC4");
  EXPECT_EQ(regex.SubMatchText(1, 1), "\xD6\xD0");
  EXPECT_EQ(regex.SubMatchText(1, 2), "\xCE\xC4");
  EXPECT_EQ(regex.SubMatchText(1, 3), "");  // group took no part
  EXPECT_EQ(regex.SubMatchText(1, 4), "");  // no such group
  EXPECT_EQ(regex.SubMatchText(2, 1), "");  // no such match
  EXPECT_EQ(regex.SubMatchCount(), 3);
}

TEST(RegexObject, PositionIsFoundFromTheMatchIndex) {
  RegexObject regex;
  // Three characters (four bytes) precede "abc": the match index 3 taken as a
  // 1-based byte position starts the search at the double-byte character, and
  // the text is found at 0-based byte 4.
  ASSERT_TRUE(regex.Search("a(b)c",
                           "xx\xD6\xD0"
                           "abc"));
  int position = 0;
  EXPECT_EQ(regex.MatchText(1, &position), "abc");
  EXPECT_EQ(position, 4);
  EXPECT_EQ(regex.SubMatchText(1, 1, &position), "b");
  EXPECT_EQ(position, 5);
  // The index counts characters and the search steps through bytes: after two
  // double-byte characters it starts inside one and pairs "a" with the byte
  // before it, so "abc" is not found there.
  ASSERT_TRUE(regex.Search("abc",
                           "xx\xD6\xD0\xCE\xC4"
                           "abc"));
  EXPECT_EQ(regex.MatchText(1, &position), "abc");
  EXPECT_EQ(position, -2);
  // Case ignored as the search did.
  ASSERT_TRUE(regex.Search("ABC", "xabc"));
  EXPECT_EQ(regex.MatchText(1, &position), "abc");
  EXPECT_EQ(position, 1);
}

TEST(RegexObject, SecondSearchReplacesTheFirst) {
  RegexObject regex;
  ASSERT_TRUE(regex.Search("(\\d+)", "a12 b34"));
  EXPECT_EQ(regex.MatchCount(), 2);
  ASSERT_TRUE(regex.Search("([a-z])", "Q"));
  EXPECT_EQ(regex.MatchCount(), 1);
  EXPECT_EQ(regex.SubMatchText(1, 1), "Q");
  EXPECT_EQ(regex.PatternText(), "([a-z])");
  EXPECT_FALSE(regex.Search("[", "Q"));
  EXPECT_EQ(regex.MatchCount(), 0);
}

TEST(RegexObject, CopySharesTheLastSearch) {
  RegexObject regex;
  ASSERT_TRUE(regex.Search("(\\d+)", "a12 b34"));
  RegexObject copy = regex;
  ASSERT_TRUE(regex.Search("x", "y"));
  EXPECT_EQ(copy.MatchCount(), 2);
  EXPECT_EQ(copy.SubMatchText(2, 1), "34");
}

TEST(RegexObject, ReplacesMatches) {
  struct Case {
    const char* pattern;
    const char* subject;
    bool global;
    const char* replacement;
    const char* expected;
  } cases[] = {
      {"(\\w+)@(\\w+)", "x@y and p@q", true, "$2@$1", "y@x and q@p"},
      {"(\\w+)@(\\w+)", "x@y and p@q", false, "$2@$1", "y@x and p@q"},
      {"b", "abc", true, "[$&|$`|$'|$$]", "a[b|a|c|$]c"},
      {"b", "abc", true, "$9$", "a$9$c"},  // no such group: taken literally
      {"z", "abc", true, "Q", "abc"},
      {"\xCE\xC4", "\xD6\xD0\xCE\xC4", true, "x", "\xD6\xD0x"},
  };
  for (const Case& c : cases) {
    RegexObject regex;
    ASSERT_TRUE(regex.Search(c.pattern, c.subject, false, true, c.global));
    EXPECT_EQ(regex.ReplaceMatches(c.replacement), c.expected) << c.pattern;
  }
}

}  // namespace
}  // namespace korvessa
