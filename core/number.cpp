#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

#include "core/charstep.h"
#include "core/text.h"

namespace korvessa {

namespace {

// Reads a text as TextToNumber sees it: full-width forms folded to ASCII,
// one character at a time, so that only the number's prefix is ever folded.
class FoldedReader {
 public:
  explicit FoldedReader(TextView text) : text_(text) {}

  // The next folded byte without consuming it, or 0 at the end. Double-byte
  // characters that have no ASCII form read as 0x80, which no number holds.
  unsigned char Peek() const {
    unsigned char c = 0;
    Width(&c);
    return c;
  }
  void Skip() { pos_ += Width(nullptr); }

 private:
  std::size_t Width(unsigned char* c) const {
    if (pos_ >= text_.size() || IsDanglingLeadByte(text_, pos_)) {
      if (c) *c = 0;
      return 0;
    }
    const auto lead = static_cast<unsigned char>(text_[pos_]);
    if (!IsTextLeadByte(text_[pos_])) {
      if (c) *c = lead;
      return 1;
    }
    const auto trail = static_cast<unsigned char>(text_[pos_ + 1]);
    unsigned char folded = 0x80;
    if (lead == 0xA3 && trail >= 0xA1 && trail <= 0xFE) {
      folded = static_cast<unsigned char>(trail - 0x80);
    } else if (lead == 0xA1) {
      switch (trail) {
        case 0xA1:
          folded = ' ';
          break;
        case 0xAB:
          folded = '~';
          break;
        case 0xEE:
        case 0xEF:
          folded = '*';
          break;
        default:
          break;
      }
    }
    if (c) *c = folded;
    return 2;
  }

  TextView text_;
  std::size_t pos_ = 0;
};

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Appends the run of digits at the reader; returns how many there were.
std::size_t ReadDigits(FoldedReader& in, std::string& out) {
  std::size_t count = 0;
  while (IsDigit(in.Peek())) {
    out.push_back(static_cast<char>(in.Peek()));
    in.Skip();
    ++count;
  }
  return count;
}

// Writes |exponent| with at least three digits.
void AppendExponent(Text& out, int exponent) {
  out.push_back('e');
  out.push_back(exponent < 0 ? '-' : '+');
  char digits[16];
  char* end =
      std::to_chars(digits, digits + sizeof digits, exponent < 0 ? -exponent : exponent).ptr;
  for (std::ptrdiff_t width = end - digits; width < 3; ++width) {
    out.push_back('0');
  }
  out.append(digits, end);
}

void DropTrailingZeros(Text& out) {
  if (out.find('.') == Text::npos) {
    return;
  }
  while (out.back() == '0') {
    out.pop_back();
  }
  if (out.back() == '.') {
    out.pop_back();
  }
}

// For a number from_chars found out of range: infinity when its decimal
// exponent is positive, else zero. number is "[-]digits[.digits][e[+-]digits]"
// with at least one non-zero digit.
double OutOfRangeMagnitude(const std::string& number, std::size_t signLength) {
  const std::size_t e = std::min(number.find('e'), number.size());
  const std::size_t point = std::min(number.find('.', signLength), e);
  const std::size_t firstNonZero = number.find_first_not_of("0.", signLength);
  std::int64_t magnitude = firstNonZero < point
                               ? static_cast<std::int64_t>(point - firstNonZero)
                               : -static_cast<std::int64_t>(firstNonZero - point) + 1;
  if (e < number.size()) {
    std::int64_t exponent = 0;
    for (std::size_t i = e + 1; i < number.size(); ++i) {
      if (IsDigit(static_cast<unsigned char>(number[i])) && exponent < 1'000'000'000'000) {
        exponent = exponent * 10 + (number[i] - '0');
      }
    }
    magnitude += number[e + 1] == '-' ? -exponent : exponent;
  }
  return magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
}

Text NotANumberText(std::uint64_t bits) {
  constexpr std::uint64_t kSign = 1ULL << 63;
  constexpr std::uint64_t kFraction = (1ULL << 52) - 1;
  constexpr std::uint64_t kQuiet = 1ULL << 51;
  const bool negative = (bits & kSign) != 0;
  const std::uint64_t fraction = bits & kFraction;
  Text out = negative ? "-" : "";
  if ((fraction & kQuiet) == 0) {
    return out + "1.#SNAN";
  }
  // The one value that 0 / 0 produces: negative, quiet bit alone.
  if (negative && fraction == kQuiet) {
    return out + "1.#IND";
  }
  return out + "1.#QNAN";
}

}  // namespace

double TextToNumber(TextView text) {
  FoldedReader in(text);
  for (;;) {
    const unsigned char c = in.Peek();
    if (c != ' ' && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r') {
      break;
    }
    in.Skip();
  }

  // The number is rebuilt in the one form std::from_chars reads (no '+', a
  // digit before any point, 'e' for the exponent); from_chars is correctly
  // rounded and ignores the process locale.
  std::string number;
  bool negative = false;
  if (in.Peek() == '+' || in.Peek() == '-') {
    negative = in.Peek() == '-';
    in.Skip();
  }
  if (negative) {
    number.push_back('-');
  }
  const std::size_t signLength = number.size();
  std::size_t digits = ReadDigits(in, number);
  if (digits == 0) {
    number.push_back('0');
  }
  if (in.Peek() == '.') {
    FoldedReader afterPoint = in;
    afterPoint.Skip();
    if (IsDigit(afterPoint.Peek())) {
      number.push_back('.');
      in = afterPoint;
      digits += ReadDigits(in, number);
    } else if (digits > 0) {
      in = afterPoint;  // "5." is a whole number
    }
  }
  if (digits == 0) {
    return 0.0;
  }
  const unsigned char marker = in.Peek();
  if (marker == 'e' || marker == 'E' || marker == 'd' || marker == 'D') {
    // An exponent marker without digits is not part of the number.
    FoldedReader exponent = in;
    exponent.Skip();
    std::string tail = "e";
    if (exponent.Peek() == '+' || exponent.Peek() == '-') {
      tail.push_back(static_cast<char>(exponent.Peek()));
      exponent.Skip();
    }
    if (ReadDigits(exponent, tail) > 0) {
      number += tail;
    }
  }

  double value = 0.0;
  const auto parsed = std::from_chars(number.data(), number.data() + number.size(), value,
                                      std::chars_format::general);
  if (parsed.ec == std::errc::result_out_of_range) {
    // Beyond the range of a double: the nearest end of it, infinity or zero.
    const double magnitude = OutOfRangeMagnitude(number, signLength);
    return negative ? -magnitude : magnitude;
  }
  return value;
}

Text NumberToText(int value) {
  char buffer[16];
  return Text(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

Text NumberToText(double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  const bool negative = (bits >> 63) != 0;
  if (value == 0.0) {
    return negative ? "-0" : "0";
  }
  if (std::isinf(value)) {
    return negative ? "-1.#INF" : "1.#INF";
  }
  if (std::isnan(value)) {
    return NotANumberText(bits);
  }

  // 17 significant digits, correctly rounded: "d.dddddddddddddddde+XX".
  char buffer[40];
  const char* end = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                  std::chars_format::scientific, 16)
                        .ptr;
  char digits[17];
  digits[0] = buffer[0];
  for (int i = 1; i < 17; ++i) {
    digits[i] = buffer[i + 1];
  }
  // After "d.", 16 digits and 'e' come the exponent's sign and digits.
  int exponent = 0;
  std::from_chars(buffer + 20, end, exponent);
  if (buffer[19] == '-') {
    exponent = -exponent;
  }

  // Keep 13 digits, rounding half up on the 14th.
  if (digits[13] >= '5') {
    int i = 12;
    while (i >= 0 && digits[i] == '9') {
      digits[i] = '0';
      --i;
    }
    if (i >= 0) {
      ++digits[i];
    } else {
      digits[0] = '1';
      ++exponent;
    }
  }

  Text out;
  out.reserve(24);
  if (negative) {
    out.push_back('-');
  }
  if (exponent < -4 || exponent >= 13) {
    out.push_back(digits[0]);
    out.push_back('.');
    out.append(digits + 1, 12);
    DropTrailingZeros(out);
    AppendExponent(out, exponent);
    return out;
  }
  if (exponent >= 0) {
    out.append(digits, static_cast<std::size_t>(exponent) + 1);
    out.push_back('.');
    out.append(digits + exponent + 1, static_cast<std::size_t>(12 - exponent));
  } else {
    out.append("0.");
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out.append(digits, 13);
  }
  DropTrailingZeros(out);
  return out;
}

double RoundNumber(double x, int places) {
  if (x == 0.0 || std::isnan(x)) {
    return x;
  }
  const bool negative = std::signbit(x);
  const double magnitude = std::fabs(x);
  // In double so that places = INT_MIN cannot overflow when negated. The
  // powers of ten a double holds exactly are taken from a table: they are
  // what pow gives for them, without its cost.
  static constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                            1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const double scale = places >= -22 && places <= 22
                           ? kExactPowers[places < 0 ? -places : places]
                           : std::pow(10.0, std::fabs(static_cast<double>(places)));

  // The nudge pushes decimal halves stored just below the half (2.675 is
  // 2.67499999999999982236431605997495353221893310546875) over it.
  const auto roundHalfUp = [](double y) {
    double whole = 0.0;
    const double fraction = std::modf(y + 1e-12, &whole);
    return fraction >= 0.5 ? whole + 1.0 : whole;
  };

  double result = 0.0;
  if (places > 0) {
    const double scaled = magnitude * scale;
    // Scaling past the double range cannot change the value; without this the
    // division below would give inf / inf.
    if (std::isinf(scaled) && !std::isinf(magnitude)) {
      return x;
    }
    result = roundHalfUp(scaled) / scale;
  } else if (places == 0) {
    result = roundHalfUp(magnitude);
  } else {
    const double rounded = roundHalfUp(magnitude / scale);
    // Keeps 0 * inf (a power of ten beyond the double range) from becoming NaN.
    result = rounded == 0.0 ? 0.0 : rounded * scale;
  }
  return negative ? -result : result;
}

int BitOr(std::initializer_list<int> values) {
  int result = 0;
  for (int value : values) {
    result |= value;
  }
  return result;
}

}  // namespace korvessa
