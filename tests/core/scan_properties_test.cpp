// Random short texts over an alphabet rich in lead bytes, blanks and separators,
// checked against relations that tie the scanning primitives to one another.
#include <gtest/gtest.h>

#include <random>

#include "core/text.h"

namespace korvessa {
namespace {

// 0xA1 and 0xD6 are lead bytes; 'a' and ',' can also be trail bytes; 0xA1 0xA1
// is the full-width space only when it starts at a character start.
constexpr char kAlphabet[] = {'a', 'A', ' ', ',', '\xA1', '\xD6', '\xA1', ','};

Text RandomText(std::mt19937& random, std::size_t maxLength) {
  Text text(random() % (maxLength + 1), ' ');
  for (char& c : text) {
    c = kAlphabet[random() % sizeof kAlphabet];
  }
  return text;
}

Text Join(const TextList& items, TextView separator) {
  Text joined;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) {
      joined += separator;
    }
    joined += items[i];
  }
  return joined;
}

bool EndsDangling(TextView text) {
  std::size_t pos = 0;
  while (pos + 1 < text.size()) {
    pos += static_cast<unsigned char>(text[pos]) >= 0x80 ? 2 : 1;
  }
  return pos + 1 == text.size() && static_cast<unsigned char>(text[pos]) >= 0x80;
}

constexpr TextView kSeparators[] = {",", "a", ",,", "\xA1\xA1", "\xD6,", "a\xA1"};

TEST(ScanProperties, SplitJoinReplaceAndFindAgree) {
  std::mt19937 random(11);
  for (int i = 0; i < 50000; ++i) {
    // An ASCII 'Z' at the end: no dangling byte, no trailing separator.
    const Text text = RandomText(random, 14) + "Z";
    const TextView separator = kSeparators[random() % std::size(kSeparators)];
    const TextList items = SplitText(text, separator);
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(Join(items, separator), text) << text;
    EXPECT_EQ(ReplaceText(text, separator, "<>", std::nullopt, std::nullopt, true),
              Join(items, "<>"))
        << text << " at " << separator;
    const int found = FindText(text, separator);
    if (items.size() == 1) {
      EXPECT_EQ(found, -1) << text << " at " << separator;
    } else {
      EXPECT_EQ(found, TextLength(items[0]) + 1) << text << " at " << separator;
    }

    // A count limits both the same way.
    const int limit = 1 + static_cast<int>(random() % 3);
    const TextList limited = SplitText(text, separator, limit);
    EXPECT_EQ(limited.size(), std::min<std::size_t>(items.size(), static_cast<std::size_t>(limit)));
    for (std::size_t k = 0; k < limited.size(); ++k) {
      EXPECT_EQ(limited[k], items[k]);
    }
  }
}

TEST(ScanProperties, BlanksAgreeWithReplace) {
  std::mt19937 random(12);
  for (int i = 0; i < 50000; ++i) {
    const Text text = RandomText(random, 14);
    const Text removed = RemoveAllSpaces(text);
    const Text replaced = ReplaceText(ReplaceText(text, " ", "", std::nullopt, std::nullopt, true),
                                      "\xA1\xA1", "", std::nullopt, std::nullopt, true);
    EXPECT_EQ(removed, replaced) << '"' << text << '"';

    const Text trimmed = TrimBothEnds(text);
    EXPECT_NE(text.find(trimmed), Text::npos) << '"' << text << '"';
    if (!EndsDangling(text)) {
      // Trimming removes only blanks: nothing else may go.
      EXPECT_EQ(RemoveAllSpaces(trimmed), removed) << '"' << text << '"';
      EXPECT_EQ(TrimBothEnds(trimmed), trimmed) << '"' << text << '"';
      EXPECT_FALSE(trimmed.starts_with(' ') || trimmed.starts_with("\xA1\xA1"));
      EXPECT_FALSE(trimmed.ends_with(' ') && !EndsDangling(trimmed.substr(0, trimmed.size() - 1)))
          << '"' << text << '"';
    }
  }
}

TEST(ScanProperties, CaseInsensitiveFindSeesBothCases) {
  std::mt19937 random(13);
  for (int i = 0; i < 20000; ++i) {
    const Text text = RandomText(random, 12);
    Text upper = text;
    for (char& c : upper) {
      if (c == 'a') c = 'A';
    }
    EXPECT_EQ(FindText(text, "a", std::nullopt, true), FindText(upper, "A", std::nullopt, false))
        << '"' << text << '"';
    EXPECT_EQ(CompareText(text, upper, false), 0);
    EXPECT_EQ(CompareText(text, upper, true) == 0, text == upper);
  }
}

}  // namespace
}  // namespace korvessa
