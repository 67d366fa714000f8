/*
 * Tests the cookie-text helpers. MergeCookies folds a response's cookie items into a caller's ";
 * "-joined text and changes both of its arguments. The other tests cover name extraction,
 * exact-name lookup, removal of repeated items and one-based list search.
 */
#include "web/cookies.h"

#include <gtest/gtest.h>

namespace korvessa {
namespace {

// Received items lead and old items follow only when their name was not received; a received value
// of "deleted" drops that name from the merged text but stays in incoming.
TEST(MergeCookies, ReceivedItemsFirstThenSurvivingOldOnes) {
  struct Case {
    const char* existing;
    const char* incoming;
    const char* merged;
    const char* incomingAfter;
  } cases[] = {
      {"a=1; b=2", "b=3;c=4", "b=3; c=4; a=1", "b=3;c=4"},
      {"a=1", "a=deleted", "", "a=deleted"},
      {"a=1; b=2", "a=deleted", "b=2", "a=deleted"},
      {"", "x=1 2", "x=12", "x=12"},             // blanks vanish in both
      {"a=1\xA1\xA1; b=2", "", "a=1; b=2", ""},  // full-width blanks too
      {"a=1; a=2", "", "a=1", ""},               // of two old items one name survives
      {"", "", "", ""},
      {"a=1", "", "a=1", ""},
      {"", "b=2; b=2", "b=2", "b=2;b=2"},          // repeated items collapse
      {"flag; a=1", "flag", "flag; a=1", "flag"},  // an item without "=" is its own name
  };
  // Incoming comes back with its blanks removed but keeps its own separators, so "b=2; b=2"
  // returns as "b=2;b=2", while the merged text is always joined with "; ".
  for (const Case& c : cases) {
    Text existing = c.existing;
    Text incoming = c.incoming;
    const Text returned = MergeCookies(existing, incoming);
    EXPECT_EQ(existing, c.merged) << c.existing << " + " << c.incoming;
    EXPECT_EQ(incoming, c.incomingAfter) << c.existing << " + " << c.incoming;
    // The return value is the same text that was written into existing.
    EXPECT_EQ(returned, existing);
  }
}

TEST(CookieName, IsTheTrimmedTextBeforeTheFirstEquals) {
  // Only the first "=" splits, and blanks around the name are trimmed.
  EXPECT_EQ(CookieName(" a =1=2"), "a");
  EXPECT_EQ(CookieName("flag "), "flag");
  EXPECT_EQ(CookieName("=x"), "");
  EXPECT_EQ(CookieName(""), "");
}

TEST(HasCookieName, ComparesNamesExactly) {
  const TextList list = {"a=1", " B=2"};
  EXPECT_TRUE(HasCookieName(list, "a"));
  EXPECT_TRUE(HasCookieName(list, "B"));
  EXPECT_FALSE(HasCookieName(list, "b"));
  EXPECT_FALSE(HasCookieName({}, "a"));
}

TEST(DistinctItems, KeepsFirstOccurrencesInOrder) {
  EXPECT_EQ(DistinctItems("a=1; b=2; a=1", "; "), "a=1; b=2");
  // Items are compared case-sensitively, so "A" and "a" both stay.
  EXPECT_EQ(DistinctItems("A; a", "; "), "A; a");
  EXPECT_EQ(DistinctItems("", "; "), "");
  // An empty item in the middle is kept once, but the trailing empty item after the last "," is
  // dropped: "x,x,,y," gives "x,,y".
  EXPECT_EQ(DistinctItems("x,x,,y,", ","), "x,,y");
}

TEST(FindListItem, GivesOneBasedIndexOrMinusOne) {
  const TextList list = {"a", "b", "a"};
  // Of two equal items the first one's position is given.
  EXPECT_EQ(FindListItem(list, "a"), 1);
  EXPECT_EQ(FindListItem(list, "b"), 2);
  EXPECT_EQ(FindListItem(list, "A"), -1);
  EXPECT_EQ(FindListItem({}, ""), -1);
}

}  // namespace
}  // namespace korvessa
