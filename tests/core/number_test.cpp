#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cfloat>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <random>
#include <string>

#include "core/text.h"

namespace korvessa {
namespace {

// Runtime zeros and ones so that the compiler cannot fold 0 / 0 into its own NaN.
volatile double gZero = 0.0;
volatile double gOne = 1.0;

std::string Bits(double x) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%016llx",
                static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(x)));
  return buffer;
}

TEST(TextToNumber, Table) {
  struct Case {
    TextView text;
    double expected;
  };
  // clang-format off
  const Case cases[] = {
      {"123", 123},
      {"  45.6", 45.6},
      {"-7", -7},
      {"+8", 8},
      {"1,234", 1},
      {"12.5%", 12.5},
      {"", 0},
      {"abc", 0},
      {"1e3", 1000},
      {"2D2", 200},
      {"2d-2", 0.02},
      {"1E+2", 100},
      {"1e", 1},
      {"1e+", 1},
      {"1ex", 1},
      {".5", 0.5},
      {"-.5", -0.5},
      {"5.", 5},
      {"5.e2", 500},
      {".e2", 0},
      {".", 0},
      {"-", 0},
      {"+-1", 0},
      {"0x10", 0},
      {"inf", 0},
      {"nan", 0},
      {"1 2", 1},
      {"\t\n\v\f\r 9", 9},
      {"007", 7},
      {"1.5.6", 1.5},
      {"0.1", 0.1},
      {"133.55", 133.55},
      {"\xA3\xB3\xA3\xB4", 34},                            // full-width 34
      {"\xA1\xA1\xA3\xB8", 8},                             // full-width space, full-width 8
      {"\xA3\xAD\xA3\xB5", -5},                            // full-width minus 5
      {"\xA3\xB1\xA3\xAE\xA3\xB5\xA3\xE5\xA3\xB2", 150},  // full-width 1.5e2
      {"1\xA3\xAE" "25", 1.25},                            // mixed widths
      {"\xA3\xAB\xA3\xB7", 7},                             // full-width plus
      {"\xD6\xD0" "5", 0},                                 // other characters stop the number
      {"5\xD6\xD0", 5},
      {"5\xA1\xAB" "3", 5},  // 0xA1 0xAB folds to '~', which ends the number
      {"\xB3", 0},           // a lone dangling byte
      {"12\xA3", 12},
      // The trail byte 0x33 ('3') of 0x81 0x33 is no digit.
      {"\x81" "3", 0},
      {"1e400", HUGE_VAL},
      {"-1e400", -HUGE_VAL},
      {"1e-400", 0},
      {"4.9406564584124654e-324", 4.9406564584124654e-324},  // smallest subnormal
      {"2.2250738585072011e-308", 2.2250738585072011e-308},
      {"1.7976931348623157e308", DBL_MAX},
      {"1e99999999999999999999999", HUGE_VAL},
      {"0e99999999999999999999999", 0},
      {"9007199254740993", 9007199254740992.0},  // ties to even
  };
  // clang-format on
  for (const Case& c : cases) {
    const double value = TextToNumber(c.text);
    EXPECT_EQ(Bits(value), Bits(c.expected)) << '"' << c.text << "\" gives " << value;
  }
}

TEST(TextToNumber, LongInputsAreCorrectlyRounded) {
  // 0.1 written with 400 digits of its exact binary value, then a nudge past it.
  Text ones(1000, '1');
  EXPECT_EQ(TextToNumber("0." + ones), 0.1111111111111111);
  EXPECT_EQ(TextToNumber(ones + "e-1000"), 0.1111111111111111);
  EXPECT_EQ(TextToNumber("0." + Text(500, '0') + "1e500"), 0.1);
  EXPECT_EQ(TextToNumber(Text(400, '9')), HUGE_VAL);
  EXPECT_EQ(TextToNumber("0." + Text(400, '0') + "1"), 0.0);
  EXPECT_EQ(TextToNumber("-0"), 0.0);
  EXPECT_TRUE(std::signbit(TextToNumber("-0")));
}

TEST(NumberToText, Integers) {
  struct Case {
    int value;
    TextView text;
  };
  // clang-format off
  const Case cases[] = {
      {0, "0"}, {7, "7"}, {-7, "-7"}, {1234567, "1234567"}, {INT_MAX, "2147483647"},
      {INT_MIN, "-2147483648"},
  };
  // clang-format on
  for (const Case& c : cases) {
    EXPECT_EQ(NumberToText(c.value), c.text);
  }
}

TEST(NumberToText, Table) {
  struct Case {
    double value;
    TextView text;
  };
  const double zero = gZero;
  const double one = gOne;
  // clang-format off
  const Case cases[] = {
      {15, "15"},
      {0.5, "0.5"},
      {133.55, "133.55"},
      {one / 3, "0.3333333333333"},
      {2 * one / 3, "0.6666666666667"},
      {0.1 + 0.2, "0.3"},
      {3.14159265358979, "3.14159265359"},
      {99.99999999999999, "100"},
      {1e13 - 1, "9999999999999"},
      {1e13, "1e+013"},
      {1e20, "1e+020"},
      {0.0001, "0.0001"},
      {0.00001, "1e-005"},
      {-2.5, "-2.5"},
      {one / zero, "1.#INF"},
      {-one / zero, "-1.#INF"},
      {0.0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {-1, "-1"},
      {10, "10"},
      {100, "100"},
      {1e12, "1000000000000"},
      {123456789012.5, "123456789012.5"},
      {1234567890123.4, "1234567890123"},
      {9999999999999.5, "1e+013"},  // the carry moves it into the exponent form
      {1.5e13, "1.5e+013"},
      {-1.2345e-7, "-1.2345e-007"},
      {1e-300, "1e-300"},
      {1e300, "1e+300"},
      {DBL_MAX, "1.797693134862e+308"},
      {DBL_MIN, "2.225073858507e-308"},
      {4.9406564584124654e-324, "4.940656458412e-324"},
      {0.00012345678901234, "0.0001234567890123"},
      {0.99999999999995, "1"},
      {0.9999999999999, "0.9999999999999"},
      {2.5e-5, "2.5e-005"},
      {12.5, "12.5"},
      {66.67, "66.67"},
      {1e100, "1e+100"},
      {1.0 / 1024, "0.0009765625"},
  };
  // clang-format on
  for (const Case& c : cases) {
    EXPECT_EQ(NumberToText(c.value), c.text) << "bits " << Bits(c.value);
  }
}

TEST(NumberToText, NotANumber) {
  struct Case {
    std::uint64_t bits;
    TextView text;
  };
  // clang-format off
  const Case cases[] = {
      {0xFFF8000000000000ULL, "-1.#IND"},   // what 0 / 0 produces
      {0x7FF8000000000000ULL, "1.#QNAN"},   // the same without the sign
      {0xFFF8000000000001ULL, "-1.#QNAN"},  // quiet, with payload
      {0x7FFFFFFFFFFFFFFFULL, "1.#QNAN"},
      {0x7FF0000000000001ULL, "1.#SNAN"},   // quiet bit clear
      {0xFFF4000000000000ULL, "-1.#SNAN"},
      {0x7FF0000000000000ULL, "1.#INF"},
      {0xFFF0000000000000ULL, "-1.#INF"},
  };
  // clang-format on
  for (const Case& c : cases) {
    EXPECT_EQ(NumberToText(std::bit_cast<double>(c.bits)), c.text) << std::hex << c.bits;
  }
#if defined(__x86_64__) || defined(__i386__)
  // On x86 the hardware's 0 / 0 is the negative quiet NaN.
  const double zero = gZero;
  EXPECT_EQ(NumberToText(zero / zero), "-1.#IND");
#endif
}

TEST(RoundNumber, Table) {
  struct Case {
    double x;
    int places;
    double expected;
  };
  // clang-format off
  const Case cases[] = {
      {2.675, 2, 2.68},
      {1.005, 2, 1.01},
      {0.125, 2, 0.13},
      {12.345, 2, 12.35},
      {-12.345, 2, -12.35},
      {66.666666, 2, 66.67},
      {2.5, 0, 3},
      {-2.5, 0, -3},
      {1234.5, -1, 1230},
      {1235, -1, 1240},
      {0.004999999999, 2, 0},
      {-0.001, 2, -0.0},
      {0.0, 2, 0.0},
      {-0.0, 2, -0.0},
      {1.4999, 0, 1},
      {-0.4, 0, -0.0},
      {1249, -2, 1200},
      {1250, -2, 1300},
      {123.456, 1, 123.5},
      {5, -1, 10},
      {4, -1, 0},
      {HUGE_VAL, 2, HUGE_VAL},
      {-HUGE_VAL, -2, -HUGE_VAL},
      {HUGE_VAL, 0, HUGE_VAL},
      // More places than a double holds cannot change the value.
      {1e300, 20, 1e300},
      {1.5, 400, 1.5},
      {1234, -400, 0},
      {-1234, INT_MIN, -0.0},
      {1.25, INT_MAX, 1.25},
  };
  // clang-format on
  for (const Case& c : cases) {
    const double result = RoundNumber(c.x, c.places);
    EXPECT_EQ(Bits(result), Bits(c.expected))
        << "RoundNumber(" << c.x << ", " << c.places << ") = " << result;
  }
  EXPECT_EQ(NumberToText(RoundNumber(-0.001, 2)), "-0");
  EXPECT_TRUE(std::isnan(RoundNumber(std::numeric_limits<double>::quiet_NaN(), 2)));
}

// Every power of ten that scales the rounding, against the C library's
// reading of the decimal texts: 1/3 to n places is the double nearest to
// 0.33...3, and 1.5 * 10^n to -n places is 2 * 10^n.
TEST(RoundNumber, EachPlaceScalesByItsPowerOfTen) {
  for (int n = 1; n <= 22; ++n) {
    if (n <= 15) {
      const std::string third = "0." + std::string(static_cast<std::size_t>(n), '3');
      EXPECT_EQ(RoundNumber(1.0 / 3, n), std::strtod(third.c_str(), nullptr)) << n;
    }
    const std::string exponent = "e" + std::to_string(n);
    EXPECT_EQ(RoundNumber(std::strtod(("1.5" + exponent).c_str(), nullptr), -n),
              std::strtod(("2" + exponent).c_str(), nullptr))
        << n;
  }
}

// ---- randomized cross-checks ----------------------------------------------

// The 17 significant digits and decimal exponent of |x| from the C library's
// own correctly rounded conversion; the point is whatever the locale makes it,
// so it is skipped rather than expected.
void LibcDigits(double x, std::string& digits, int& exponent) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.16e", std::fabs(x));
  digits.clear();
  const char* p = buffer;
  for (; *p != 'e'; ++p) {
    if (*p >= '0' && *p <= '9') {
      digits.push_back(*p);
    }
  }
  exponent = std::atoi(p + 1);
}

// Builds the 13-digit text from 17 digits by plain decimal string arithmetic.
std::string Reference(double x) {
  std::string digits;
  int exponent = 0;
  LibcDigits(x, digits, exponent);
  std::string kept = digits.substr(0, 13);
  if (digits[13] >= '5') {
    int i = 12;
    for (; i >= 0 && kept[static_cast<std::size_t>(i)] == '9'; --i) {
      kept[static_cast<std::size_t>(i)] = '0';
    }
    if (i < 0) {
      kept = "1000000000000";
      ++exponent;
    } else {
      ++kept[static_cast<std::size_t>(i)];
    }
  }
  while (kept.size() > 1 && kept.back() == '0') {
    kept.pop_back();
  }
  std::string text = std::signbit(x) ? "-" : "";
  if (exponent < -4 || exponent >= 13) {
    text += kept.substr(0, 1);
    if (kept.size() > 1) {
      text += "." + kept.substr(1);
    }
    std::string e = std::to_string(std::abs(exponent));
    text += std::string(exponent < 0 ? "e-" : "e+") +
            std::string(e.size() < 3 ? 3 - e.size() : 0, '0') + e;
  } else if (exponent >= 0) {
    const std::size_t whole = static_cast<std::size_t>(exponent) + 1;
    if (kept.size() <= whole) {
      text += kept + std::string(whole - kept.size(), '0');
    } else {
      text += kept.substr(0, whole) + "." + kept.substr(whole);
    }
  } else {
    text += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + kept;
  }
  return text;
}

double RandomDouble(std::mt19937_64& random) {
  switch (random() % 4) {
    case 0: {  // any finite bit pattern
      double x;
      do {
        x = std::bit_cast<double>(random());
      } while (!std::isfinite(x) || x == 0.0);
      return x;
    }
    case 1:  // money amounts with two decimals
      return static_cast<double>(static_cast<std::int64_t>(random() % 2000000000) - 1000000000) /
             100.0;
    case 2: {  // sums of decimal amounts, where the stray low digits show
      double sum = 0;
      const int terms = 1 + static_cast<int>(random() % 20);
      for (int i = 0; i < terms; ++i) {
        sum += static_cast<double>(random() % 100000) / 100.0;
      }
      return sum == 0.0 ? 0.01 : sum;
    }
    default: {  // magnitudes around the fixed / exponent boundaries
      const int exponent = -8 + static_cast<int>(random() % 26);
      const double mantissa = 1.0 + static_cast<double>(random() % 1000000000000ULL) / 1e12;
      return mantissa * std::pow(10.0, exponent);
    }
  }
}

TEST(NumberCrossCheck, NumberToTextMatchesLibcDigits) {
  std::mt19937_64 random(20240607);
  int compared = 0;
  for (int i = 0; i < 200000; ++i) {
    const double x = RandomDouble(random);
    std::string digits;
    int exponent = 0;
    LibcDigits(x, digits, exponent);
    // Digits 14 to 17 of exactly 5000 may round either way (see NumberToText).
    if (digits.compare(13, 4, "5000") == 0) {
      continue;
    }
    ++compared;
    ASSERT_EQ(NumberToText(x), Reference(x)) << "bits " << Bits(x);
  }
  EXPECT_GT(compared, 190000);
}

TEST(NumberCrossCheck, TextToNumberMatchesStrtod) {
  std::mt19937_64 random(77);
  char buffer[64];
  for (int i = 0; i < 200000; ++i) {
    const double x = RandomDouble(random);
    // Shortest-exact and over-long forms must both come back to the same double.
    std::snprintf(buffer, sizeof buffer, "%.17g", x);
    ASSERT_EQ(Bits(TextToNumber(buffer)), Bits(x)) << buffer;
    std::snprintf(buffer, sizeof buffer, "%.25e", x);
    ASSERT_EQ(Bits(TextToNumber(buffer)), Bits(std::strtod(buffer, nullptr))) << buffer;

    // What NumberToText writes reads back within its 13 digits, and writes again
    // as the same text.
    const Text text = NumberToText(x);
    const double back = TextToNumber(text);
    ASSERT_EQ(Bits(back), Bits(std::strtod(text.c_str(), nullptr))) << text;
    ASSERT_LE(std::fabs(back - x), std::fabs(x) * 5.0000001e-13) << text << " from " << Bits(x);
    ASSERT_EQ(NumberToText(back), text) << "bits " << Bits(x);
  }
}

TEST(NumberCrossCheck, RandomDecimalTextsWithEitherExponentLetter) {
  std::mt19937_64 random(4242);
  for (int i = 0; i < 100000; ++i) {
    std::string text = random() % 2 ? "-" : "";
    const int whole = static_cast<int>(random() % 12);
    const int fraction = static_cast<int>(random() % 12);
    for (int k = 0; k < whole; ++k) text.push_back(static_cast<char>('0' + random() % 10));
    if (fraction > 0 || whole == 0) {
      text.push_back('.');
      text.push_back(static_cast<char>('0' + random() % 10));
      for (int k = 1; k < fraction; ++k) text.push_back(static_cast<char>('0' + random() % 10));
    }
    const int exponent = static_cast<int>(random() % 640) - 330;
    const std::string withE = text + "e" + std::to_string(exponent);
    const std::string withD = text + (random() % 2 ? "D" : "d") + std::to_string(exponent);
    const double expected = std::strtod(withE.c_str(), nullptr);
    ASSERT_EQ(Bits(TextToNumber(withE)), Bits(expected)) << withE;
    ASSERT_EQ(Bits(TextToNumber(withD)), Bits(expected)) << withD;
  }
}

// ---- locale independence ----------------------------------------------------

// Switches the process to a locale whose decimal point is a comma, generating
// one with localedef into a scratch folder when none is installed.
class DecimalCommaLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE"}) {
      if (std::setlocale(LC_ALL, name) != nullptr) {
        break;
      }
    }
    if (!HasDecimalComma() && std::system("command -v localedef >/dev/null 2>&1") == 0) {
      folder_ = std::filesystem::temp_directory_path() /
                ("korvessa-locale-" + std::to_string(::getpid()));
      std::filesystem::create_directories(folder_);
      const std::string command = "localedef -i de_DE -f UTF-8 '" +
                                  (folder_ / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
      if (std::system(command.c_str()) == 0) {
        ::setenv("LOCPATH", folder_.c_str(), 1);
        std::setlocale(LC_ALL, "de_DE.UTF-8");
      }
    }
    if (!HasDecimalComma()) {
      GTEST_SKIP() << "no locale with a decimal comma is available";
    }
  }
  void TearDown() override {
    std::setlocale(LC_ALL, "C");
    ::unsetenv("LOCPATH");
    if (!folder_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(folder_, ignored);
    }
  }
  static bool HasDecimalComma() { return std::string(std::localeconv()->decimal_point) == ","; }

  std::filesystem::path folder_;
};

TEST_F(DecimalCommaLocale, NumbersKeepTheirPoint) {
  // Sanity: the C library itself now writes and reads a comma.
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f", 1.5);
  ASSERT_STREQ(buffer, "1,5");

  EXPECT_EQ(TextToNumber("1.5"), 1.5);
  EXPECT_EQ(TextToNumber("1,5"), 1.0);
  EXPECT_EQ(TextToNumber("\xA3\xB1\xA3\xAE\xA3\xB5"), 1.5);
  EXPECT_EQ(NumberToText(1.5), "1.5");
  EXPECT_EQ(NumberToText(0.1 + 0.2), "0.3");
  EXPECT_EQ(NumberToText(1.5e-7), "1.5e-007");
  EXPECT_EQ(NumberToText(-1234.5), "-1234.5");
}

}  // namespace
}  // namespace korvessa
