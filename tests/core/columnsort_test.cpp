// The order of a sorted column: numbers by value whatever their text, texts
// that are no number after them, keywords in Chinese collation order.
#include "core/columnsort.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvessa {
namespace {

constexpr auto kUp = SortDirection::kAscending;
constexpr auto kDown = SortDirection::kDescending;

TEST(ColumnSortTest, NumberCellsCompareByValue) {
  const struct {
    const char* a;
    const char* b;
    SortDirection direction;
    int expected;  // a before (-1), with (0) or after (1) b
  } cases[] = {
      {"9", "10", kUp, -1},
      {"9", "10", kDown, 1},
      {"1,234", "999", kUp, 1},  // thousands separators count
      {"1,234", "1234", kUp, 0},
      {"12,345,678.5", "12345678.5", kUp, 0},
      {"8.33%", "8.33", kUp, 0},  // a rate in percent units, sign or none
      {"8.33%", "4", kUp, 1},
      {"8.33%", "10%", kUp, -1},
      {"0.1", "0.10", kUp, 0},
      {"-5", "3", kUp, -1},
      {"-0", "0", kUp, 0},
      {"1e3", "999", kUp, 1},
      {" 42 ", "42", kUp, 0},  // blanks around the number
      {"2.5", "2.49", kDown, -1},
      // Texts that are no number come after every number, either way round.
      {"1.#INF", "99999999", kUp, 1},
      {"1.#INF", "99999999", kDown, 1},
      {"-1.#IND", "-99999", kUp, 1},
      {"-1.#IND", "-99999", kDown, 1},
      {"", "0", kUp, 1},
      {"", "0", kDown, 1},
      {"abc", "0", kDown, 1},
      {"12abc", "0", kUp, 1},  // a number followed by text is text
      {"1,", "0", kUp, 1},
      {",1", "0", kUp, 1},
      {"%", "0", kUp, 1},
      // ... in a fixed order of their own, the same in both directions.
      {"1.#INF", "-1.#INF", kUp, -1},
      {"1.#INF", "-1.#INF", kDown, -1},
      {"-1.#INF", "-1.#IND", kDown, -1},
      {"-1.#IND", "1.#QNAN", kUp, 0},
      {"-1.#IND", "abc", kDown, -1},
      {"abc", "", kUp, -1},
      {"abc", "", kDown, -1},
      {"abc", "xyz", kDown, 0},  // other texts keep their table order
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(CompareNumberCells(c.a, c.b, c.direction), c.expected);
    EXPECT_EQ(CompareNumberCells(c.b, c.a, c.direction), -c.expected);
  }
}

TEST(ColumnSortTest, KeywordCellsCompareInPinyinOrderWithoutCase) {
  const struct {
    const char* a;
    const char* b;
    int expected;
  } cases[] = {
      {"\xB0\xA2", "\xB0\xD6", -1},  // 阿 a before 爸 ba
      {"\xD8\xA2", "\xD6\xD0", -1},  // 丌 ji before 中 zhong (GBK bytes say after)
      {"\xB3\xA4", "\xD8\xA2", 1},   // 长 chang after 丌 ji
      {"\xCA\xD6\xB1\xED", "\xCA\xD6\xBB\xFA", -1},         // 手表 shoubiao before 手机 shouji
      {"\xC6\xBB\xB9\xFB", "\xC1\xAC\xD2\xC2\xC8\xB9", 1},  // 苹果 ping after 连衣裙 lian
      {"apple", "Banana", -1},                              // letters without regard to case
      {"ABC", "abc", 0},
      {"\xA3\xE1", "a", 0},      // full-width ａ is a
      {"zebra", "\xB0\xA2", 1},  // Han before Latin, as Chinese collation has it
      {"", "a", -1},
      {"phone 2", "phone 10", 1},  // digits as text, not as numbers
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(CompareKeywordCells(c.a, c.b), c.expected);
    EXPECT_EQ(CompareKeywordCells(c.b, c.a), -c.expected);
  }
}

std::vector<std::vector<Text>> Column(std::vector<Text> cells) {
  std::vector<std::vector<Text>> rows;
  for (Text& cell : cells) rows.push_back({std::move(cell)});
  return rows;
}

TEST(ColumnSortTest, OrderIsStableAndKeepsTextsLastBothWays) {
  const auto rows = Column({"5", "", "1,000", "1.#INF", "5.00", "-1.#IND", "20%", "x", "5"});
  const SortKeys keys(TextRows(rows), 0, ColumnKind::kNumbers);
  EXPECT_EQ(keys.Order(kUp), (std::vector<std::uint32_t>{0, 4, 8, 6, 2, 3, 5, 7, 1}));
  EXPECT_EQ(keys.Order(kDown), (std::vector<std::uint32_t>{2, 6, 0, 4, 8, 3, 5, 7, 1}));
}

TEST(ColumnSortTest, KeywordOrderIsStableBothWays) {
  // 中, abc, 阿, ABC, 丌, long keys that share their first bytes.
  const auto rows = Column(
      {"\xD6\xD0", "abc", "\xB0\xA2", "ABC", "\xD8\xA2", "keyword number 2", "keyword number 10"});
  const SortKeys keys(TextRows(rows), 0, ColumnKind::kKeywords);
  EXPECT_EQ(keys.Order(kUp), (std::vector<std::uint32_t>{2, 4, 0, 1, 3, 6, 5}));
  EXPECT_EQ(keys.Order(kDown), (std::vector<std::uint32_t>{5, 6, 1, 3, 0, 4, 2}));
}

// Large tables make their keys on two threads; the order is the same as
// sorting with the pairwise rules.
TEST(ColumnSortTest, LargeKeywordColumnMatchesPairwiseOrder) {
  std::vector<Text> cells;
  const char* words[] = {"\xD6\xD0", "\xB0\xA2", "\xD8\xA2", "Shoe", "shoe", "\xCA\xD6\xBB\xFA"};
  for (int i = 0; i < 30000; ++i) {
    cells.push_back(Text(words[i % 6]) + std::to_string((i * 7919) % 1000));
  }
  const auto rows = Column(cells);
  const std::vector<std::uint32_t> order =
      SortKeys(TextRows(rows), 0, ColumnKind::kKeywords).Order(kUp);
  ASSERT_EQ(order.size(), cells.size());
  for (std::size_t i = 1; i < order.size(); i += 97) {
    const int c = CompareKeywordCells(cells[order[i - 1]], cells[order[i]]);
    ASSERT_LE(c, 0) << i;
    if (c == 0) {
      ASSERT_LT(order[i - 1], order[i]) << i;
    }
  }
}

}  // namespace
}  // namespace korvessa
