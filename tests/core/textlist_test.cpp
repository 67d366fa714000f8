#include <gtest/gtest.h>

#include "core/text.h"

namespace korvessa {
namespace {

TEST(SplitText, Table) {
  struct Case {
    TextView text;
    std::optional<TextView> separator;  // nullopt: left out
    std::optional<int> maxCount;
    TextList expected;
  };
  constexpr auto none = std::nullopt;
  // clang-format off
  const Case cases[] = {
      {"a,b,c", none, none, {"a", "b", "c"}},
      {"a,,b", ",", none, {"a", "", "b"}},
      {",a", ",", none, {"", "a"}},
      {"a,", ",", none, {"a"}},
      {"a,,", ",", none, {"a", ""}},
      {"", ",", none, {}},
      {"abc", "", none, {"abc"}},
      {"a,b,c", ",", 2, {"a", "b"}},
      {"x\r\ny\r\n", "\r\n", none, {"x", "y"}},
      // Report lines: an empty line inside gives an empty item.
      {"h1\r\n\r\nd1\r\n", "\r\n", none, {"h1", "", "d1"}},
      {",", ",", none, {""}},
      {",,", ",", none, {"", ""}},
      {"abc", ",", none, {"abc"}},
      // maxCount: 0 and negative give nothing; a limit above the count changes nothing.
      {"a,b", ",", 0, {}},
      {"a,b", ",", -1, {}},
      {"a,b", ",", 5, {"a", "b"}},
      {"a,b,c", ",", 1, {"a"}},
      {"abc", ",", 1, {"abc"}},
      {"", "", none, {}},
      {"", "", 0, {}},
      {"abc", "", 0, {}},
      {"a--b-c", "--", none, {"a", "b-c"}},
      // The separator 0xD0 0xCE lies across 0xD6 0xD0 | 0xCE 0xC4 but is never matched there.
      {"\xD6\xD0\xCE\xC4", "\xD0\xCE", none, {"\xD6\xD0\xCE\xC4"}},
      // The trail byte 0x7C ('|') of 0x81 0x7C is not a separator.
      {"\x81|a|b", "|", none, {"\x81|a", "b"}},
      {"\xD6\xD0|\xCE\xC4", "|", none, {"\xD6\xD0", "\xCE\xC4"}},
      // A dangling byte stops the scan; it stays in the last item.
      {"a,b\xD6", ",", none, {"a", "b\xD6"}},
      {"a,\xD6", ",", none, {"a", "\xD6"}},
  };
  // clang-format on
  for (const Case& c : cases) {
    const TextList items =
        c.separator ? SplitText(c.text, *c.separator, c.maxCount) : SplitText(c.text);
    EXPECT_EQ(items, c.expected) << "text \"" << c.text << "\" separator \""
                                 << c.separator.value_or("(omitted)") << "\" maxCount "
                                 << (c.maxCount ? std::to_string(*c.maxCount) : "omitted");
  }
}

TEST(SplitText, LongTextKeepsEveryLine) {
  Text text;
  for (int i = 0; i < 10000; ++i) {
    text += "line" + std::to_string(i) + "\t\xD6\xD0\r\n";
  }
  const TextList lines = SplitText(text, "\r\n");
  ASSERT_EQ(lines.size(), 10000u);
  EXPECT_EQ(lines.front(), "line0\t\xD6\xD0");
  EXPECT_EQ(lines.back(), "line9999\t\xD6\xD0");
}

TEST(TextListOps, AppendItemSizeClear) {
  TextList list;
  EXPECT_EQ(TextListSize(list), 0);
  Text owned = "first";
  TextListAppend(list, owned);
  TextListAppend(list, "");
  TextListAppend(list, "\xD6\xD0");
  owned = "changed";  // the list holds a copy
  ASSERT_EQ(TextListSize(list), 3);
  EXPECT_EQ(TextListItem(list, 1), "first");
  EXPECT_EQ(TextListItem(list, 2), "");
  EXPECT_EQ(TextListItem(list, 3), "\xD6\xD0");

  TextListClear(list);
  EXPECT_EQ(TextListSize(list), 0);
  TextListAppend(list, "again");
  EXPECT_EQ(TextListItem(list, 1), "again");
}

TEST(TextListOpsDeathTest, ItemOutOfRangeStopsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const TextList list = {"a", "b"};
  EXPECT_DEATH(TextListItem(list, 0), "out of range");
  EXPECT_DEATH(TextListItem(list, 3), "out of range");
  EXPECT_DEATH(TextListItem(TextList(), 1), "out of range");
}

}  // namespace
}  // namespace korvessa
