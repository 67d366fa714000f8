#include "sheets/workbookformat.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

namespace korvessa {
namespace {

// ---- decimal digits ---------------------------------------------------------

// A non-negative value as decimal digits: d1.d2d3... x 10^exponent, without
// leading or trailing zeros. No digits means zero.
struct Decimal {
  std::string digits;
  int exponent = 0;
};

// Spreadsheets keep 15 significant digits; rounding happens on those, so
// that 12.345 (stored as 12.3449999...) shows as 12.35 with two places.
Decimal ToDecimal(double value, int significant = 15) {
  Decimal d;
  if (!(value > 0) || !std::isfinite(value)) return d;
  char buffer[64];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value,
                                          std::chars_format::scientific, significant - 1);
  if (error != std::errc()) return d;
  const char* p = buffer;
  for (; p != end && *p != 'e'; ++p) {
    if (*p >= '0' && *p <= '9') d.digits.push_back(*p);
  }
  if (p != end) std::from_chars(p + (p[1] == '+' ? 2 : 1), end, d.exponent);
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
  if (d.digits.empty()) d.exponent = 0;
  return d;
}

// Rounds half away from zero to `places` decimals (negative: to tens, ...).
void RoundToPlaces(Decimal& d, int places) {
  if (d.digits.empty()) return;
  const long keep = static_cast<long>(d.exponent) + 1 + places;
  if (keep >= static_cast<long>(d.digits.size())) return;
  if (keep < 0) {
    d.digits.clear();
    d.exponent = 0;
    return;
  }
  const bool up = d.digits[static_cast<std::size_t>(keep)] >= '5';
  d.digits.resize(static_cast<std::size_t>(keep));
  if (up) {
    long i = keep - 1;
    while (i >= 0 && d.digits[static_cast<std::size_t>(i)] == '9') {
      d.digits[static_cast<std::size_t>(i)] = '0';
      --i;
    }
    if (i < 0) {
      d.digits.insert(d.digits.begin(), '1');
      d.exponent += 1;
    } else {
      ++d.digits[static_cast<std::size_t>(i)];
    }
  }
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
  if (d.digits.empty()) d.exponent = 0;
}

// Digits before the decimal point, without leading zeros ("" for less than 1).
std::string IntegerDigits(const Decimal& d) {
  if (d.digits.empty() || d.exponent < 0) return {};
  std::string out = d.digits.substr(0, static_cast<std::size_t>(d.exponent) + 1);
  out.resize(static_cast<std::size_t>(d.exponent) + 1, '0');
  return out;
}

// The first `count` digits after the decimal point.
std::string FractionDigits(const Decimal& d, int count) {
  std::string out;
  for (int j = 1; j <= count; ++j) {
    const long index = static_cast<long>(d.exponent) + j;
    out.push_back(index >= 0 && index < static_cast<long>(d.digits.size())
                      ? d.digits[static_cast<std::size_t>(index)]
                      : '0');
  }
  return out;
}

void AppendAscii(std::u16string& out, std::string_view ascii) {
  for (char c : ascii) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
}

std::string ExponentText(int exponent, int minDigits, bool plus) {
  std::string digits = std::to_string(std::abs(exponent));
  if (static_cast<int>(digits.size()) < minDigits) {
    digits.insert(0, static_cast<std::size_t>(minDigits) - digits.size(), '0');
  }
  if (exponent < 0) return "-" + digits;
  return plus ? "+" + digits : digits;
}

std::string ScientificGeneral(const Decimal& d) {
  std::string out(1, d.digits[0]);
  if (d.digits.size() > 1) out.append(".").append(d.digits, 1);
  // Positive exponents have at least three digits, negative ones two.
  out.append("E").append(ExponentText(d.exponent, d.exponent < 0 ? 2 : 3, true));
  return out;
}

std::string GeneralAscii(double value) {
  if (std::isnan(value)) return "#NUM!";
  if (std::isinf(value)) return "#NUM!";
  if (value == 0) return "0";
  const bool negative = value < 0;
  const double magnitude = std::fabs(value);
  std::string out = negative ? "-" : "";
  // Whole numbers that a double holds exactly are shown in full.
  if (magnitude < 9007199254740992.0 && std::floor(magnitude) == magnitude) {
    char buffer[32];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, static_cast<std::int64_t>(magnitude));
    return out.append(buffer, result.ptr);
  }
  const Decimal d = ToDecimal(magnitude);
  if (magnitude >= 1e15 || magnitude < 1e-9) return out + ScientificGeneral(d);
  const int places = static_cast<int>(d.digits.size()) - 1 - d.exponent;
  if (places > 16) return out + ScientificGeneral(d);
  std::string whole = IntegerDigits(d);
  out.append(whole.empty() ? "0" : whole);
  if (places > 0) out.append(".").append(FractionDigits(d, places));
  return out;
}

// ---- format codes -------------------------------------------------------------

enum class TokenKind {
  kLiteral,
  kGeneral,
  kDigit,  // '0', '#' or '?' in `text`
  kPoint,
  kExponent,  // E+ or E-
  kText,      // '@'
  kDate,      // y, m, d, h, s, AM/PM, A/P, [h], era g and e ... in `text`
};

// The calendar whose eras the letters g and e name. Only the locales that
// count years by era in their own formats have one; elsewhere g and e stay
// plain letters.
enum class EraCalendar : std::uint8_t {
  kNone,
  kJapanese,  // [$-411]: 明治 ... 令和
  kTaiwan,    // [$-404], [$-30404]: 民國, years from 1912
};

struct Token {
  TokenKind kind = TokenKind::kLiteral;
  std::u16string text;
};

struct Section {
  std::vector<Token> tokens;
  int integerDigits = 0;   // placeholders before the point
  int fractionDigits = 0;  // placeholders after the point
  int exponentDigits = 0;  // placeholders after E+
  bool exponentPlus = false;
  bool scientific = false;
  bool grouping = false;
  int thousandScale = 0;  // trailing commas divide by 1000 each
  int percents = 0;
  bool hasDigits = false;
  bool hasGeneral = false;
  bool hasDate = false;
  bool hasText = false;
  bool hasFraction = false;  // "# ?/?": not shown as such
  bool twelveHour = false;
  EraCalendar calendar = EraCalendar::kNone;
};

bool IsDigitPlaceholder(char16_t c) { return c == u'0' || c == u'#' || c == u'?'; }

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

bool StartsWithNoCase(std::u16string_view text, std::size_t at, std::u16string_view word) {
  if (text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (Lower(text[at + i]) != Lower(word[i])) return false;
  }
  return true;
}

void AddLiteral(Section& s, std::u16string_view text) {
  if (!s.tokens.empty() && s.tokens.back().kind == TokenKind::kLiteral) {
    s.tokens.back().text.append(text);
  } else {
    s.tokens.push_back(Token{TokenKind::kLiteral, std::u16string(text)});
  }
}

// Cuts a code into its sections at ';' outside quotes, brackets and escapes.
std::vector<std::u16string_view> SplitSections(std::u16string_view code) {
  std::vector<std::u16string_view> sections;
  std::size_t start = 0;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char16_t c = code[i];
    if (c == u'"') {
      const std::size_t end = code.find(u'"', i + 1);
      i = end == std::u16string_view::npos ? code.size() : end;
    } else if (c == u'\\' || c == u'_' || c == u'*') {
      ++i;
    } else if (c == u'[') {
      const std::size_t end = code.find(u']', i + 1);
      i = end == std::u16string_view::npos ? code.size() : end;
    } else if (c == u';') {
      sections.push_back(code.substr(start, i - start));
      start = i + 1;
    }
  }
  sections.push_back(code.substr(start));
  return sections;
}

// The calendar of a locale switch's locale: "411" (a Windows locale id in
// hex, its upper digits naming numerals and calendar) or a tag ("ja-JP").
EraCalendar CalendarOfLocale(std::u16string_view locale) {
  std::uint32_t id = 0;
  bool hex = !locale.empty() && locale.size() <= 8;
  for (char16_t c : locale) {
    const char16_t l = Lower(c);
    if (c >= u'0' && c <= u'9') {
      id = id * 16 + (c - u'0');
    } else if (l >= u'a' && l <= u'f') {
      id = id * 16 + (l - u'a' + 10);
    } else {
      hex = false;
      break;
    }
  }
  if (hex) {
    if ((id & 0xFFFF) == 0x0411) return EraCalendar::kJapanese;
    if ((id & 0xFFFF) == 0x0404) return EraCalendar::kTaiwan;
    return EraCalendar::kNone;
  }
  if (StartsWithNoCase(locale, 0, u"ja-jp") && locale.size() == 5) return EraCalendar::kJapanese;
  if (StartsWithNoCase(locale, 0, u"zh-tw") && locale.size() == 5) return EraCalendar::kTaiwan;
  return EraCalendar::kNone;
}

Section ParseSection(std::u16string_view code) {
  Section s;
  bool afterPoint = false;
  bool afterExponent = false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char16_t c = code[i];
    const char16_t lower = Lower(c);
    if (c == u'"') {
      std::size_t end = code.find(u'"', i + 1);
      if (end == std::u16string_view::npos) end = code.size();
      AddLiteral(s, code.substr(i + 1, end - i - 1));
      i = end;
    } else if (c == u'\\') {
      if (i + 1 < code.size()) AddLiteral(s, code.substr(++i, 1));
    } else if (c == u'_') {
      // Room for the next character: a blank in text.
      ++i;
      AddLiteral(s, u" ");
    } else if (c == u'*') {
      ++i;  // fill characters need a column width; text has none
    } else if (c == u'[') {
      std::size_t end = code.find(u']', i + 1);
      if (end == std::u16string_view::npos) end = code.size();
      const std::u16string_view inside = code.substr(i + 1, end - i - 1);
      if (!inside.empty() && inside[0] == u'$') {
        // [$symbol-locale]: the symbol is shown; the locale may bring eras.
        const std::size_t dash = inside.find(u'-');
        AddLiteral(s, inside.substr(1, dash == std::u16string_view::npos ? inside.npos : dash - 1));
        if (dash != std::u16string_view::npos) {
          s.calendar = CalendarOfLocale(inside.substr(dash + 1));
        }
      } else if (!inside.empty() && (Lower(inside[0]) == u'h' || Lower(inside[0]) == u'm' ||
                                     Lower(inside[0]) == u's')) {
        bool same = true;
        for (char16_t x : inside) same = same && Lower(x) == Lower(inside[0]);
        if (same) {
          s.tokens.push_back(Token{TokenKind::kDate, u"[" + std::u16string(inside) + u"]"});
          s.hasDate = true;
        }
      }
      // Colours, conditions and locale switches change nothing in text.
      i = end;
    } else if (StartsWithNoCase(code, i, u"general")) {
      s.tokens.push_back(Token{TokenKind::kGeneral, {}});
      s.hasGeneral = true;
      i += 6;
    } else if (StartsWithNoCase(code, i, u"am/pm")) {
      s.tokens.push_back(Token{TokenKind::kDate, std::u16string(code.substr(i, 5))});
      s.hasDate = true;
      s.twelveHour = true;
      i += 4;
    } else if (code.substr(i, 5) == u"\u4E0A\u5348/\u4E0B\u5348") {
      // 上午/下午: the morning and afternoon marker of Chinese formats.
      s.tokens.push_back(Token{TokenKind::kDate, std::u16string(code.substr(i, 5))});
      s.hasDate = true;
      s.twelveHour = true;
      i += 4;
    } else if (StartsWithNoCase(code, i, u"a/p")) {
      s.tokens.push_back(Token{TokenKind::kDate, std::u16string(code.substr(i, 3))});
      s.hasDate = true;
      s.twelveHour = true;
      i += 2;
    } else if (s.calendar != EraCalendar::kNone &&
               (lower == u'g' || (lower == u'e' && !s.hasDigits))) {
      // The era's name (g, gg, ggg) and the year within it (e, ee).
      std::size_t j = i;
      while (j < code.size() && Lower(code[j]) == lower) ++j;
      s.tokens.push_back(Token{TokenKind::kDate, std::u16string(j - i, lower)});
      s.hasDate = true;
      i = j - 1;
    } else if (IsDigitPlaceholder(c)) {
      s.tokens.push_back(Token{TokenKind::kDigit, std::u16string(1, c)});
      s.hasDigits = true;
      if (afterExponent) {
        ++s.exponentDigits;
      } else if (afterPoint) {
        ++s.fractionDigits;
      } else {
        ++s.integerDigits;
      }
    } else if (c == u'.' && !afterPoint && !afterExponent && !s.hasDate) {
      s.tokens.push_back(Token{TokenKind::kPoint, {}});
      afterPoint = true;
    } else if (c == u',' && s.hasDigits && !afterExponent) {
      if (i + 1 < code.size() && IsDigitPlaceholder(code[i + 1]) && !afterPoint) {
        s.grouping = true;
      } else {
        bool trailing = true;
        std::size_t j = i + 1;
        while (j < code.size() && code[j] == u',') ++j;
        if (j < code.size() && IsDigitPlaceholder(code[j])) trailing = false;
        if (trailing) ++s.thousandScale;
      }
    } else if (c == u'%') {
      ++s.percents;
      AddLiteral(s, u"%");
    } else if (lower == u'e' && i + 1 < code.size() &&
               (code[i + 1] == u'+' || code[i + 1] == u'-') && s.hasDigits) {
      s.tokens.push_back(Token{TokenKind::kExponent, std::u16string(code.substr(i, 2))});
      s.scientific = true;
      s.exponentPlus = code[i + 1] == u'+';
      afterExponent = true;
      ++i;
    } else if (c == u'@') {
      s.tokens.push_back(Token{TokenKind::kText, {}});
      s.hasText = true;
    } else if (c == u'/' && s.hasDigits && !s.hasDate) {
      s.hasFraction = true;
      AddLiteral(s, u"/");
    } else if (lower == u'y' || lower == u'm' || lower == u'd' || lower == u'h' || lower == u's') {
      std::size_t j = i;
      while (j < code.size() && Lower(code[j]) == lower) ++j;
      std::u16string run(j - i, lower);
      s.tokens.push_back(Token{TokenKind::kDate, run});
      s.hasDate = true;
      // Fractions of a second: "ss.00".
      if (lower == u's' && j < code.size() && code[j] == u'.' && j + 1 < code.size() &&
          code[j + 1] == u'0') {
        std::size_t k = j + 1;
        while (k < code.size() && code[k] == u'0') ++k;
        s.tokens.push_back(Token{TokenKind::kDate, u"." + std::u16string(k - j - 1, u'0')});
        j = k;
      }
      i = j - 1;
    } else {
      AddLiteral(s, code.substr(i, 1));
    }
  }
  return s;
}

// ---- dates ----------------------------------------------------------------------

struct DateParts {
  long long year = 0;
  int month = 0, day = 0, weekday = 0;  // weekday 0 = Sunday
  long long hour = 0;                   // of the day; totalHours for [h]
  int minute = 0, second = 0;
  double secondFraction = 0;
  long long totalHours = 0, totalMinutes = 0, totalSeconds = 0;
};

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void CivilFromDays(long long z, long long& y, int& m, int& d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = yoe + era * 400;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  if (m <= 2) ++y;
}

bool SplitDate(double serial, bool date1904, int secondPlaces, DateParts& p) {
  if (!std::isfinite(serial) || serial < 0 || serial > 2958465.999999) return false;
  double scale = 1;
  for (int i = 0; i < secondPlaces; ++i) scale *= 10;
  // Whole units of the smallest shown fraction of a second since the base day.
  const double units = std::floor(serial * 86400.0 * scale + 0.5);
  const long long perDay = static_cast<long long>(86400 * scale);
  const long long all = static_cast<long long>(units);
  const long long days = all / perDay;
  const long long inDay = all % perDay;
  const long long secondsInDay = inDay / static_cast<long long>(scale);
  p.secondFraction = static_cast<double>(inDay % static_cast<long long>(scale)) / scale;
  p.hour = secondsInDay / 3600;
  p.minute = static_cast<int>(secondsInDay / 60 % 60);
  p.second = static_cast<int>(secondsInDay % 60);
  p.totalSeconds = days * 86400 + secondsInDay;
  p.totalMinutes = p.totalSeconds / 60;
  p.totalHours = p.totalSeconds / 3600;
  // 1899-12-30 is day 0, or 1904-01-01 in the 1904 system.
  const long long base = date1904 ? -24107 : -25569;
  CivilFromDays(base + days, p.year, p.month, p.day);
  p.weekday = static_cast<int>(((base + days) % 7 + 7 + 4) % 7);
  return true;
}

constexpr std::string_view kMonths[] = {"January",   "February", "March",    "April",
                                        "May",       "June",     "July",     "August",
                                        "September", "October",  "November", "December"};
constexpr std::string_view kDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};

std::string Padded(long long n, int width) {
  std::string digits = std::to_string(n);
  if (static_cast<int>(digits.size()) < width) {
    digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
  }
  return digits;
}

// An era of a calendar that counts years by era, and the year within it.
struct EraYear {
  std::u16string_view initial;    // g
  std::u16string_view shortName;  // gg
  std::u16string_view name;       // ggg
  long long year = 0;             // e
};

EraYear EraOf(EraCalendar calendar, long long year, int month, int day) {
  if (calendar == EraCalendar::kTaiwan) {
    // Years count from 1912, the first year of the republic; the years
    // before it count backwards.
    if (year >= 1912)
      return {u"\u6C11\u570B", u"\u6C11\u570B", u"\u4E2D\u83EF\u6C11\u570B", year - 1911};
    return {u"\u6C11\u524D", u"\u6C11\u524D", u"\u6C11\u524D", 1912 - year};
  }
  // The first day of each era; the dates a workbook holds start in 明治.
  struct JapaneseEra {
    int year, month, day;
    std::u16string_view initial, shortName, name;
  };
  static constexpr JapaneseEra kEras[] = {
      {2019, 5, 1, u"R", u"\u4EE4", u"\u4EE4\u548C"},    // 令和
      {1989, 1, 8, u"H", u"\u5E73", u"\u5E73\u6210"},    // 平成
      {1926, 12, 25, u"S", u"\u662D", u"\u662D\u548C"},  // 昭和
      {1912, 7, 30, u"T", u"\u5927", u"\u5927\u6B63"},   // 大正
      {1868, 9, 8, u"M", u"\u660E", u"\u660E\u6CBB"},    // 明治
  };
  for (const JapaneseEra& era : kEras) {
    const bool started = year != era.year     ? year > era.year
                         : month != era.month ? month > era.month
                                              : day >= era.day;
    if (started || &era == &kEras[std::size(kEras) - 1]) {
      return {era.initial, era.shortName, era.name, year - era.year + 1};
    }
  }
  return {};
}

// Whether the m-run at `index` means minutes: right after an hour or right
// before a second.
bool IsMinute(const std::vector<Token>& tokens, std::size_t index) {
  for (std::size_t i = index; i-- > 0;) {
    if (tokens[i].kind != TokenKind::kDate) continue;
    if (tokens[i].text[0] == u'h' || tokens[i].text.rfind(u"[h", 0) == 0) return true;
    break;
  }
  for (std::size_t i = index + 1; i < tokens.size(); ++i) {
    if (tokens[i].kind != TokenKind::kDate) continue;
    return tokens[i].text[0] == u's' || tokens[i].text.rfind(u"[s", 0) == 0;
  }
  return false;
}

bool RenderDate(const Section& s, double value, bool date1904, std::u16string& out) {
  int secondPlaces = 0;
  for (const Token& t : s.tokens) {
    if (t.kind == TokenKind::kDate && t.text[0] == u'.') {
      secondPlaces = static_cast<int>(t.text.size()) - 1;
    }
  }
  if (secondPlaces > 3) secondPlaces = 3;
  DateParts p;
  if (!SplitDate(value, date1904, secondPlaces, p)) return false;
  for (std::size_t i = 0; i < s.tokens.size(); ++i) {
    const Token& t = s.tokens[i];
    if (t.kind == TokenKind::kLiteral) {
      out.append(t.text);
      continue;
    }
    if (t.kind != TokenKind::kDate) continue;  // placeholders mean nothing in a date
    const std::u16string& x = t.text;
    const int n = static_cast<int>(x.size());
    std::string piece;
    if (x[0] == u'[') {
      const char16_t unit = Lower(x[1]);
      const int width = n - 2;
      piece = Padded(unit == u'h'   ? p.totalHours
                     : unit == u'm' ? p.totalMinutes
                                    : p.totalSeconds,
                     width);
    } else if (x[0] == u'.') {
      char buffer[16];
      std::snprintf(buffer, sizeof buffer, "%.*f", n - 1, p.secondFraction);
      piece = buffer + 1;  // without the leading 0
      piece.resize(static_cast<std::size_t>(n), '0');
    } else if (x[0] == u'\u4E0A') {
      out.append(p.hour >= 12 ? u"\u4E0B\u5348" : u"\u4E0A\u5348");
      continue;
    } else if (Lower(x[0]) == u'a') {
      const bool pm = p.hour >= 12;
      if (n == 5) {
        piece = pm ? "PM" : "AM";
      } else {
        piece = pm ? "P" : "A";
      }
    } else if (x[0] == u'y') {
      piece = n <= 2 ? Padded(p.year % 100, 2) : Padded(p.year, 4);
    } else if (x[0] == u'm' && n <= 2 && IsMinute(s.tokens, i)) {
      piece = Padded(p.minute, n);
    } else if (x[0] == u'm') {
      const std::string_view name = kMonths[p.month - 1];
      piece = n <= 2   ? Padded(p.month, n)
              : n == 3 ? std::string(name.substr(0, 3))
              : n == 4 ? std::string(name)
                       : std::string(name.substr(0, 1));
    } else if (x[0] == u'd') {
      const std::string_view name = kDays[p.weekday];
      piece = n <= 2   ? Padded(p.day, n)
              : n == 3 ? std::string(name.substr(0, 3))
                       : std::string(name);
    } else if (x[0] == u'h') {
      long long hour = p.hour;
      if (s.twelveHour) {
        hour %= 12;
        if (hour == 0) hour = 12;
      }
      piece = Padded(hour, n >= 2 ? 2 : 1);
    } else if (x[0] == u's') {
      piece = Padded(p.second, n >= 2 ? 2 : 1);
    } else if (x[0] == u'g' || x[0] == u'e') {
      const EraYear era = EraOf(s.calendar, p.year, p.month, p.day);
      if (x[0] == u'e') {
        piece = Padded(era.year, n >= 2 ? 2 : 1);
      } else {
        out.append(n == 1 ? era.initial : n == 2 ? era.shortName : era.name);
        continue;
      }
    }
    AppendAscii(out, piece);
  }
  return true;
}

// ---- numbers through a section --------------------------------------------------------

void RenderDigits(const Section& s, const std::string& integer, const std::string& fraction,
                  const std::string& exponent, std::u16string& out) {
  int integerSeen = 0;
  int fractionSeen = 0;
  int exponentSeen = 0;
  bool afterPoint = false;
  bool afterExponent = false;
  // Digits beyond the integer placeholders all go to the first one.
  const int extra = static_cast<int>(integer.size()) - s.integerDigits;
  // A fraction placeholder shows nothing ('#') or a blank ('?') where only
  // zeros follow.
  std::size_t lastNonZero = fraction.find_last_not_of('0');
  const int significantFraction =
      lastNonZero == std::string::npos ? 0 : static_cast<int>(lastNonZero) + 1;
  for (const Token& t : s.tokens) {
    switch (t.kind) {
      case TokenKind::kLiteral:
        out.append(t.text);
        break;
      case TokenKind::kPoint:
        afterPoint = true;
        out.push_back(u'.');
        break;
      case TokenKind::kExponent:
        afterExponent = true;
        out.push_back(t.text[0]);
        if (exponent[0] == '-' || s.exponentPlus) out.push_back(static_cast<char16_t>(exponent[0]));
        break;
      case TokenKind::kDigit: {
        const char16_t kind = t.text[0];
        std::string piece;
        if (afterExponent) {
          // The exponent's digits, padded to the placeholders, all at once.
          if (exponentSeen++ == 0) piece = exponent.substr(1);
        } else if (afterPoint) {
          if (fractionSeen < significantFraction || kind == u'0') {
            piece.push_back(fraction[static_cast<std::size_t>(fractionSeen)]);
          } else if (kind == u'?') {
            piece.push_back(' ');
          }
          ++fractionSeen;
        } else {
          // Place value of this placeholder: 0 for units.
          const int place = s.integerDigits - 1 - integerSeen;
          if (integerSeen == 0 && extra > 0) {
            piece.append(integer, 0, static_cast<std::size_t>(extra));
          }
          const int index = static_cast<int>(integer.size()) - 1 - place;
          if (index >= 0) {
            piece.push_back(integer[static_cast<std::size_t>(index)]);
          } else if (kind == u'0') {
            piece.push_back('0');
          } else if (kind == u'?') {
            piece.push_back(' ');
          }
          ++integerSeen;
          if (s.grouping && !piece.empty() && piece != " ") {
            // Commas go between the digits shown, counted from the units.
            std::string grouped;
            const int lastPlace = place;  // place of the last digit in piece
            for (std::size_t k = 0; k < piece.size(); ++k) {
              grouped.push_back(piece[k]);
              const int digitPlace = lastPlace + static_cast<int>(piece.size() - 1 - k);
              if (digitPlace > 0 && digitPlace % 3 == 0) grouped.push_back(',');
            }
            piece = grouped;
          }
        }
        AppendAscii(out, piece);
        break;
      }
      default:
        break;
    }
  }
}

bool RenderNumber(const Section& s, double magnitude, std::u16string& out) {
  Decimal d = ToDecimal(magnitude);
  if (!d.digits.empty()) d.exponent += 2 * s.percents - 3 * s.thousandScale;
  std::string exponent;
  if (s.scientific) {
    const int integerPlaces = s.integerDigits > 0 ? s.integerDigits : 1;
    // With a leading '#' ("##0.0E+0") the exponent is a multiple of the
    // integer placeholders; otherwise the placeholders fix the digits before
    // the point.
    bool engineering = false;
    for (const Token& t : s.tokens) {
      if (t.kind == TokenKind::kDigit) {
        engineering = integerPlaces > 1 && t.text[0] == u'#';
        break;
      }
    }
    const auto shiftFor = [&](int e) {
      if (!engineering) return e - (integerPlaces - 1);
      return (e >= 0 ? e / integerPlaces : -((-e + integerPlaces - 1) / integerPlaces)) *
             integerPlaces;
    };
    int shift = 0;
    if (!d.digits.empty()) {
      shift = shiftFor(d.exponent);
      Decimal m = d;
      m.exponent -= shift;
      RoundToPlaces(m, s.fractionDigits);
      // Rounding may carry into a new digit (9.99 to 10.0): the exponent grows.
      if (!m.digits.empty() && m.exponent + shift != d.exponent) {
        const int grown = shiftFor(m.exponent + shift);
        m.exponent += shift - grown;
        shift = grown;
      }
      d = m;
    }
    exponent = ExponentText(shift, s.exponentDigits, true);
  } else {
    RoundToPlaces(d, s.fractionDigits);
  }
  const std::string integer = IntegerDigits(d);
  const std::string fraction = FractionDigits(d, s.fractionDigits);
  RenderDigits(s, integer, fraction, exponent, out);
  return true;
}

constexpr std::size_t kMaxCodeLength = 255;

constexpr std::size_t kNoSection = static_cast<std::size_t>(-1);

// ---- the short way ------------------------------------------------------------

constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
constexpr std::uint64_t kIntegerPowersOfTen[] = {1,      10,      100,      1000,      10000,
                                                 100000, 1000000, 10000000, 100000000, 1000000000};

// The value times 10^places as a whole number, when the value is the double
// nearest to that number / 10^places and it has at most 15 digits. The 15
// significant digits a spreadsheet keeps are then exactly that number's: the
// double lies within a ninth of a unit in the 16th digit of it.
bool ScaledWhole(double magnitude, int places, std::uint64_t& whole) {
  const double scale = kPowersOfTen[places];
  const double scaled = magnitude * scale;
  if (!(scaled < 1e15)) return false;
  const double rounded = std::nearbyint(scaled);
  if (rounded / scale != magnitude) return false;
  whole = static_cast<std::uint64_t>(rounded);
  return true;
}

// Digits of n, at least one, written backwards from `end`; returns the start.
char* DigitsBefore(char* end, std::uint64_t n) {
  do {
    *--end = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  return end;
}

// General for whole numbers and for values held to up to nine decimals.
std::size_t GeneralShort(double value, char* out) {
  if (!std::isfinite(value)) return 0;
  if (value == 0) {
    out[0] = '0';
    return 1;
  }
  char* p = out;
  if (value < 0) *p++ = '-';
  const double magnitude = std::fabs(value);
  if (magnitude < 9007199254740992.0 && std::floor(magnitude) == magnitude) {
    const auto result =
        std::to_chars(p, out + NumberFormat::kShortTextSize, static_cast<std::uint64_t>(magnitude));
    return static_cast<std::size_t>(result.ptr - out);
  }
  if (magnitude >= 1e15 || magnitude < 1e-9) return 0;
  // As many places as keep 15 digits: a value held to fewer places is held
  // to these as well.
  int places = 9;
  while (places > 1 && !(magnitude * kPowersOfTen[places] < 1e15)) --places;
  std::uint64_t whole;
  if (!ScaledWhole(magnitude, places, whole)) return 0;
  std::uint64_t fraction = whole % kIntegerPowersOfTen[places];
  int shown = places;
  while (fraction % 10 == 0) {  // not zero: the value is not whole
    fraction /= 10;
    --shown;
  }
  char digits[24];
  char* const end = digits + sizeof digits;
  char* start = end - shown;
  std::fill(start, end, '0');
  DigitsBefore(end, fraction);
  *--start = '.';
  start = DigitsBefore(start, whole / kIntegerPowersOfTen[places]);
  p = std::copy(start, end, p);
  return static_cast<std::size_t>(p - out);
}

// Formats of one section of digit placeholders: any '#' and one '0' before
// the point, '0's after it, grouping, and a "%" at the end ("0", "0.00",
// "#,##0.00", "0.00%").
struct FixedShortcut {
  int places = 0;  // '0's after the point
  bool point = false;
  bool grouping = false;
  bool percent = false;
};

bool FindFixedShortcut(const Section& s, FixedShortcut& fixed) {
  if (s.hasDate || s.hasText || s.hasGeneral || s.hasFraction || s.scientific ||
      s.thousandScale != 0 || s.percents > 1 || s.integerDigits == 0 || s.fractionDigits > 6) {
    return false;
  }
  std::size_t i = 0;
  const std::vector<Token>& t = s.tokens;
  for (int k = 0; k < s.integerDigits; ++k, ++i) {
    if (i >= t.size() || t[i].kind != TokenKind::kDigit) return false;
    const bool last = k + 1 == s.integerDigits;
    if (t[i].text[0] != (last ? u'0' : u'#')) return false;
  }
  if (i < t.size() && t[i].kind == TokenKind::kPoint) {
    fixed.point = true;
    ++i;
    for (int k = 0; k < s.fractionDigits; ++k, ++i) {
      if (i >= t.size() || t[i].kind != TokenKind::kDigit || t[i].text[0] != u'0') return false;
    }
  } else if (s.fractionDigits != 0) {
    return false;
  }
  if (s.percents == 1) {
    if (i >= t.size() || t[i].kind != TokenKind::kLiteral || t[i].text != u"%") return false;
    ++i;
  }
  if (i != t.size()) return false;
  fixed.places = s.fractionDigits;
  fixed.grouping = s.grouping;
  fixed.percent = s.percents == 1;
  return true;
}

std::size_t FixedShort(const FixedShortcut& fixed, double value, char* out) {
  if (!std::isfinite(value)) return 0;
  const double magnitude = std::fabs(value);
  std::uint64_t whole;
  if (!ScaledWhole(magnitude, fixed.places + (fixed.percent ? 2 : 0), whole)) return 0;
  // Shown: whole / 10^places, with its places, never rounded further.
  char digits[NumberFormat::kShortTextSize];
  char* const end = digits + sizeof digits;
  char* start = end;
  if (fixed.percent) *--start = '%';
  if (fixed.places > 0) {
    char* const fractionStart = start - fixed.places;
    std::fill(fractionStart, start, '0');
    DigitsBefore(start, whole % kIntegerPowersOfTen[fixed.places]);
    start = fractionStart;
  }
  if (fixed.point) *--start = '.';
  std::uint64_t integer = whole / kIntegerPowersOfTen[fixed.places];
  if (fixed.grouping) {
    int inGroup = 0;
    do {
      if (inGroup++ == 3) {
        *--start = ',';
        inGroup = 1;
      }
      *--start = static_cast<char>('0' + integer % 10);
      integer /= 10;
    } while (integer != 0);
  } else {
    start = DigitsBefore(start, integer);
  }
  // No minus sign before a value shown as zero.
  if (value < 0 && whole != 0) *--start = '-';
  return static_cast<std::size_t>(std::copy(start, end, out) - out);
}

enum class Shortcut : std::uint8_t { kNone, kGeneral, kFixed };

}  // namespace

struct NumberFormat::Parsed {
  Shortcut shortcut = Shortcut::kNone;
  FixedShortcut fixed;
  std::vector<Section> sections;
  // The sections numbers choose from (positive; negative; zero), and the one
  // that shows text, if any.
  std::size_t numberSections = 0;
  std::size_t textSection = kNoSection;
  bool changesText = false;  // the text section is more than a lone "@"
};

NumberFormat::NumberFormat(std::u16string_view code) : parsed_(std::make_unique<Parsed>()) {
  // Spreadsheets keep format codes to 255 characters; a longer one comes
  // from a damaged or crafted file and would make every cell slow to show.
  if (code.size() > kMaxCodeLength) code = u"General";
  std::vector<Section>& sections = parsed_->sections;
  for (std::u16string_view text : SplitSections(code)) sections.push_back(ParseSection(text));
  // Text is shown by the fourth section, whatever it holds, or by a last
  // section with "@": "0;@" shows numbers as "0" does, and a code of one
  // section with "@" serves numbers and text alike.
  if (sections.size() >= 4) {
    parsed_->numberSections = 3;
    parsed_->textSection = 3;
  } else if (sections.back().hasText) {
    parsed_->numberSections = sections.size() == 1 ? 1 : sections.size() - 1;
    parsed_->textSection = sections.size() - 1;
  } else {
    parsed_->numberSections = sections.size();
  }
  if (parsed_->textSection != kNoSection) {
    const std::vector<Token>& tokens = sections[parsed_->textSection].tokens;
    parsed_->changesText = !(tokens.size() == 1 && tokens[0].kind == TokenKind::kText);
  }
  // One section showing numbers as General ("General", "@", ""), or one of
  // plain digits.
  if (sections.size() == 1) {
    const std::vector<Token>& tokens = sections[0].tokens;
    if (tokens.empty() || (tokens.size() == 1 && (tokens[0].kind == TokenKind::kGeneral ||
                                                  tokens[0].kind == TokenKind::kText))) {
      parsed_->shortcut = Shortcut::kGeneral;
    } else if (FindFixedShortcut(sections[0], parsed_->fixed)) {
      parsed_->shortcut = Shortcut::kFixed;
    }
  }
}

std::size_t NumberFormat::RenderShort(double value, char* out) const {
  switch (parsed_->shortcut) {
    case Shortcut::kGeneral:
      return GeneralShort(value, out);
    case Shortcut::kFixed:
      return FixedShort(parsed_->fixed, value, out);
    case Shortcut::kNone:
      break;
  }
  return 0;
}

NumberFormat::~NumberFormat() = default;
NumberFormat::NumberFormat(NumberFormat&&) noexcept = default;
NumberFormat& NumberFormat::operator=(NumberFormat&&) noexcept = default;

std::u16string NumberFormat::Render(double value, bool date1904) const {
  if (!std::isfinite(value)) return GeneralNumberText(value);
  const std::vector<Section>& sections = parsed_->sections;
  const std::size_t count = parsed_->numberSections;
  // Which section: positive; negative; zero. A negative number in a format
  // without a negative section shows its minus sign.
  std::size_t index = 0;
  bool minus = false;
  if (value < 0 && count >= 2 && !sections[1].tokens.empty()) {
    index = 1;
  } else if (value == 0 && count >= 3) {
    index = 2;
  } else if (value < 0) {
    minus = true;
  }
  const Section& s = sections[index];
  const double magnitude = std::fabs(value);
  std::u16string out;
  const bool numeric = s.hasDigits && !s.hasFraction;
  if (s.hasDate && !s.hasGeneral) {
    if (minus || !RenderDate(s, magnitude, date1904, out)) {
      // Dates before the base day or past year 9999 cannot be shown.
      return u"###";
    }
    return out;
  }
  if (!numeric) {
    // "General", "@", fractions and codes without placeholders: the value
    // in General, with the section's literals around it.
    bool shown = false;
    std::u16string general;
    AppendAscii(general, GeneralAscii(minus ? -magnitude : magnitude));
    for (const Token& t : s.tokens) {
      if (t.kind == TokenKind::kLiteral) {
        out.append(t.text);
      } else if (!shown && (t.kind == TokenKind::kGeneral || t.kind == TokenKind::kText ||
                            t.kind == TokenKind::kDigit)) {
        out.append(general);
        shown = true;
      }
    }
    if (!shown && (s.tokens.empty() || index == 0)) out.insert(0, general);
    return out;
  }
  RenderNumber(s, magnitude, out);
  if (minus) {
    // No minus sign before a value that rounds to zero.
    bool anyDigit = false;
    for (char16_t c : out) anyDigit = anyDigit || (c >= u'1' && c <= u'9');
    if (anyDigit) out.insert(out.begin(), u'-');
  }
  return out;
}

bool NumberFormat::ChangesText() const { return parsed_->changesText; }

std::u16string NumberFormat::RenderText(std::u16string_view text) const {
  if (parsed_->textSection == kNoSection) return std::u16string(text);
  std::u16string out;
  // Literals and blanks as wide as a character ("_(") around the text at
  // each "@"; an empty section hides the text.
  for (const Token& t : parsed_->sections[parsed_->textSection].tokens) {
    if (t.kind == TokenKind::kLiteral) {
      out.append(t.text);
    } else if (t.kind == TokenKind::kText || t.kind == TokenKind::kGeneral) {
      out.append(text);
    }
  }
  return out;
}

std::u16string_view BuiltInNumberFormatCode(unsigned id) {
  // clang-format off
  static constexpr std::u16string_view kCodes[] = {
      u"General", u"0", u"0.00", u"#,##0", u"#,##0.00", u"", u"", u"", u"", u"0%",
      u"0.00%", u"0.00E+00", u"# ?/?", u"# ?\?/?\?", u"yyyy/m/d", u"d-mmm-yy", u"d-mmm",
      u"mmm-yy", u"h:mm AM/PM", u"h:mm:ss AM/PM", u"h:mm", u"h:mm:ss", u"yyyy/m/d h:mm",
      u"", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"",
      u"#,##0 ;(#,##0)", u"#,##0 ;[Red](#,##0)", u"#,##0.00;(#,##0.00)",
      u"#,##0.00;[Red](#,##0.00)", u"", u"", u"", u"", u"mm:ss", u"[h]:mm:ss", u"mmss.0",
      u"##0.0E+0", u"@"};
  // clang-format on
  if (id >= std::size(kCodes) || kCodes[id].empty()) return u"General";
  return kCodes[id];
}

std::u16string GeneralNumberText(double value) {
  std::u16string out;
  AppendAscii(out, GeneralAscii(value));
  return out;
}

}  // namespace korvessa
