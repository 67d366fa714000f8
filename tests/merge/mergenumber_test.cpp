#include "merge/mergenumber.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace korvessa {
namespace {

std::uint64_t Bits(double x) { return std::bit_cast<std::uint64_t>(x); }

TEST(ReadReportNumber, DropsEnclosingQuotesAndCommas) {
  const struct {
    const char* cell;
    double value;
  } cases[] = {
      {"\"1,234\"", 1234},
      {"1,234", 1234},
      {"1\xA3\xAC"
       "234",
       1234},
      {"\"12\"", 12},
      {"1,2.3,4", 12.34},
      {"-1,000.5", -1000.5},
      {"\xA3\xB1\xA3\xAC\xA3\xB2", 12},  // full-width 1，2
      {"12.5%", 12.5},
      {"", 0},
      {"\"", 0},
      {"\"\"", 0},
      {"abc", 0},
      {"\"1,234", 0},     // no closing quote: not enclosed, and '"' is no number
      {"1,234\"", 1234},  // a quote at the end only is ignored like any text after the number
      {"\"\"5\"\"", 0},   // one pair only
      {"\xB0,1", 0},      // ',' as the second byte of a character is no comma
      {"1e3", 1000},
      {"  7", 7},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadReportNumber(c.cell), c.value) << c.cell;
  }
}

// Texts mixing what the plain-decimal reading accepts with everything that
// must send a cell to the general reading.
std::string RandomCell(std::mt19937& rng) {
  static const char* pieces[] = {
      "0", "1", "9", "12", "007",      ".",        ",",    "\"",       "e",       "E",  "d", "5",
      "%", " ", "-", "+",  "\xA3\xAC", "\xA3\xB3", "\xB0", "\xA1\xA1", "1234567", "99", "x"};
  std::string s;
  const int n = std::uniform_int_distribution<int>(0, 6)(rng);
  for (int i = 0; i < n; ++i) {
    s += pieces[std::uniform_int_distribution<std::size_t>(0, std::size(pieces) - 1)(rng)];
  }
  return s;
}

TEST(CellNumberFromText, ReadsLikeReadReportNumberAndMarksOnlyTrueDecimalsExact) {
  std::mt19937 rng(7);
  for (int i = 0; i < 200000; ++i) {
    const std::string cell = RandomCell(rng);
    const CellNumber n = CellNumberFromText(cell);
    ASSERT_EQ(Bits(n.Value()), Bits(ReadReportNumber(cell))) << cell;
    if (n.exact) {
      ASSERT_FALSE(std::signbit(n.Value())) << cell;
    }
  }
}

// The shortcut for the commonest cells reads as the full reading does.
TEST(ReadPlainHundredths, ShortcutAgreesWithTheFullReading) {
  std::mt19937 rng(13);
  for (int i = 0; i < 200000; ++i) {
    const std::string cell = RandomCell(rng);
    std::int64_t got = -1;
    std::int64_t full = -1;
    const bool plain = ReadPlainHundredthsInFull(cell, full);
    ASSERT_EQ(ReadPlainHundredths(cell, got), plain) << cell;
    if (plain) {
      ASSERT_EQ(got, full) << cell;
    }
  }
  // Thirteen digits are the most; the fourteenth is not plain, nor a third
  // place.
  std::int64_t h = 0;
  EXPECT_TRUE(ReadPlainHundredths("9999999999999.99", h));
  EXPECT_EQ(h, 999999999999999);
  EXPECT_FALSE(ReadPlainHundredths("12345678901234", h));
  EXPECT_FALSE(ReadPlainHundredths("1.234", h));
  EXPECT_TRUE(ReadPlainHundredths("5.", h));
  EXPECT_EQ(h, 500);
}

// Cells read a word at a time, whatever bytes follow them, read as the full
// reading reads them.
TEST(ReadPlainHundredths, WordReadingAgreesWithTheFullReading) {
  std::mt19937 rng(17);
  const std::string after[] = {"", "\t", "5", ".", "0123456789", "\xB0\xA1.9"};
  auto check = [](const std::string& cell, const std::string& text) {
    std::int64_t got = -1;
    std::int64_t full = -1;
    const bool plain = ReadPlainHundredthsInFull(cell, full);
    ASSERT_EQ(
        ReadPlainHundredths(TextView(text.data(), cell.size()), text.data() + text.size(), got),
        plain)
        << cell << " in " << text;
    if (plain) {
      ASSERT_EQ(got, full) << cell << " in " << text;
    }
  };
  for (int i = 0; i < 200000; ++i) {
    const std::string cell = RandomCell(rng);
    for (const std::string& rest : after) check(cell, cell + rest + "\t\t\t\t\t\t\t\t");
  }
  const char* cells[] = {"1",    "12345678", "1234567.", "123456.7", "12345.67", "1234.567",
                         "0.00", "99.9",     "5.",       ".5",       "1..2",     "12,34",
                         "12%",  "\"12\"",   "1e3",      "7 ",       "00000001", ""};
  for (const char* cell : cells) check(cell, std::string(cell) + "99999999");
  std::int64_t h = 0;
  const std::string amount = "12345.67\t";
  ASSERT_TRUE(ReadPlainHundredths(TextView(amount.data(), 8), amount.data() + 9, h));
  EXPECT_EQ(h, 1234567);
}

// Exact hundredths are written as NumberToText writes their double, over
// every magnitude up to the limit.
TEST(AppendHundredthsText, IsNumberToTextOfTheDouble) {
  std::mt19937_64 rng(37);
  std::vector<std::int64_t> cases = {0,
                                     1,
                                     5,
                                     9,
                                     10,
                                     50,
                                     99,
                                     100,
                                     101,
                                     105,
                                     110,
                                     150,
                                     12345678901,
                                     999999999999,
                                     kExactHundredthsLimit - 1,
                                     kExactHundredthsLimit - 10,
                                     kExactHundredthsLimit - 100};
  for (int i = 0; i < 2000000; ++i) {
    // A random number of digits, then a random value with that many.
    const int digits = std::uniform_int_distribution<int>(1, 13)(rng);
    std::int64_t top = 1;
    for (int d = 0; d < digits; ++d) top *= 10;
    cases.push_back(std::uniform_int_distribution<std::int64_t>(0, top - 1)(rng));
  }
  for (const std::int64_t h : cases) {
    Text got = "x";
    AppendHundredthsText(h, got);
    ASSERT_EQ(got, "x" + NumberToText(static_cast<double>(h) / 100)) << h;
  }
}

TEST(ReadBackRendered, IsTheTextRoundTrip) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> unit(0, 1);
  for (int i = 0; i < 200000; ++i) {
    double x;
    switch (i % 4) {
      case 0:
        x = std::bit_cast<double>(rng());
        break;  // any double, NaNs included
      case 1:
        x = std::round(unit(rng) * 1e6) / 100 + std::round(unit(rng) * 1e4) / 100;
        break;
      case 2:
        x = unit(rng) * std::pow(10.0, std::uniform_int_distribution<int>(-8, 20)(rng));
        break;
      default:
        x = std::trunc(unit(rng) * 2e13) - 1e13;
        break;
    }
    const double expected = TextToNumber(NumberToText(x));
    ASSERT_EQ(Bits(ReadBackRendered(x)), Bits(expected)) << NumberToText(x);
  }
}

TEST(AddToCell, KeepsThirteenDigitsAfterEveryAddition) {
  CellNumber cell = CellNumberFromText("1234567890123.45");
  for (const char* added : {"0.04", "0.04"}) AddToCell(cell, CellNumberFromText(added));
  EXPECT_EQ(NumberToText(cell.Rendered()), "1234567890123");
  // Adding up the plain doubles would have given ...123.53 and printed ...124.
  EXPECT_EQ(NumberToText(1234567890123.45 + 0.04 + 0.04), "1234567890124");
}

// The cell written the slow way: the text is what the table holds; every
// addition reads it, adds, and writes NumberToText of the sum.
TEST(AddToCell, AgreesWithTheTextRoundTrip) {
  std::mt19937 rng(3);
  static const char* values[] = {"0",
                                 "1",
                                 "0.1",
                                 "0.2",
                                 "0.07",
                                 "59.8",
                                 "1,234.56",
                                 "\"2,000\"",
                                 "99999999999.99",
                                 "49999999999.99",
                                 "0.01",
                                 "1e3",
                                 "-0.5",
                                 "-0",
                                 "3.14159",
                                 "1234567890123.45",
                                 "0.005",
                                 "",
                                 "abc",
                                 "9999999999999",
                                 "1e400",
                                 "-1e400",
                                 "1d999"};
  for (int round = 0; round < 20000; ++round) {
    std::string text =
        values[std::uniform_int_distribution<std::size_t>(0, std::size(values) - 1)(rng)];
    CellNumber cell = CellNumberFromText(text);
    const int additions = std::uniform_int_distribution<int>(1, 8)(rng);
    for (int a = 0; a < additions; ++a) {
      const char* added =
          values[std::uniform_int_distribution<std::size_t>(0, std::size(values) - 1)(rng)];
      text = NumberToText(ReadReportNumber(added) + ReadReportNumber(text));
      AddToCell(cell, CellNumberFromText(added));
      ASSERT_EQ(NumberToText(cell.Rendered()), text) << "round " << round;
      ASSERT_EQ(Bits(cell.Value()), Bits(ReadReportNumber(text))) << "round " << round;
    }
  }
}

TEST(AddToCell, ExactSumsStayExactUpToThirteenDigits) {
  CellNumber cell = CellNumberFromText("99999999999.98");
  AddToCell(cell, CellNumberFromText("0.01"));
  EXPECT_TRUE(cell.exact);
  EXPECT_EQ(NumberToText(cell.Rendered()), "99999999999.99");
  AddToCell(cell, CellNumberFromText("0.01"));
  EXPECT_EQ(NumberToText(cell.Rendered()), "100000000000");
}

}  // namespace
}  // namespace korvessa
