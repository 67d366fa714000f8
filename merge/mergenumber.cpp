#include "merge/mergenumber.h"

#include <charconv>
#include <cmath>
#include <string>

#include "core/charstep.h"

namespace korvessa {
namespace {

// Enclosing quotes: the first and the last character are both '"'. The last
// byte only counts when it starts a character (it is not the second byte of a
// double-byte character).
TextView WithoutEnclosingQuotes(TextView cell) {
  if (cell.size() < 2 || cell.front() != '"' || cell.back() != '"') return cell;
  std::size_t i = 0;
  std::size_t last = 0;
  while (i < cell.size()) {
    last = i;
    i += TextCharWidth(cell[i]);
  }
  if (last != cell.size() - 1) return cell;
  return cell.substr(1, cell.size() - 2);
}

// Marks a value that is a non-negative decimal with at most two places, small
// enough that sums of such values keep every digit in 13 significant digits.
void MarkExactIfDecimal(CellNumber& number) {
  number.exact = false;
  const double v = number.value;
  if (!(v >= 0) || std::signbit(v) || v >= 1e11) return;
  const auto hundredths = static_cast<std::int64_t>(std::llround(v * 100));
  if (static_cast<double>(hundredths) / 100 != v) return;
  number.hundredths = hundredths;
  number.exact = true;
}

}  // namespace

bool ReadPlainHundredthsInFull(TextView cell, std::int64_t& out) {
  std::size_t b = 0;
  std::size_t e = cell.size();
  if (e >= 2 && cell[0] == '"' && cell[e - 1] == '"') {
    // A final quote that is the second byte of a double-byte character is
    // not enclosing; any such byte sends the cell to the general reading.
    ++b;
    --e;
  }
  std::int64_t whole = 0;
  int digits = 0;
  std::size_t i = b;
  for (; i < e; ++i) {
    const char c = cell[i];
    if (c >= '0' && c <= '9') {
      if (++digits > 13) return false;
      whole = whole * 10 + (c - '0');
    } else if (c != ',') {
      break;
    }
  }
  std::int64_t hundredths = whole * 100;
  int places = 0;
  if (i < e && cell[i] == '.') {
    for (++i; i < e; ++i) {
      const char c = cell[i];
      if (c < '0' || c > '9') break;
      if (++places > 2) return false;
      hundredths += (c - '0') * (places == 1 ? 10 : 1);
    }
  }
  if (digits + places == 0) {
    // No digit at all: only the empty cell (or "") is plain.
    if (b != e) return false;
  } else if (i < e) {
    const auto next = static_cast<unsigned char>(cell[i]);
    if (IsTextLeadByte(cell[i]) || next == ',' || next == 'e' || next == 'E' || next == 'd' ||
        next == 'D') {
      return false;
    }
  }
  if (b != 0) {
    // Quotes were taken off: every byte inside must be ASCII for the
    // enclosing test above to be right.
    for (std::size_t k = b; k < e; ++k) {
      if (IsTextLeadByte(cell[k])) return false;
    }
  }
  out = hundredths;
  return true;
}

double ReadReportNumber(TextView cell) {
  const TextView inner = WithoutEnclosingQuotes(cell);
  std::string kept;
  kept.reserve(inner.size());
  for (std::size_t i = 0; i < inner.size();) {
    const auto c = static_cast<unsigned char>(inner[i]);
    if (!IsTextLeadByte(inner[i])) {
      if (c != ',') kept.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    if (i + 1 == inner.size()) {
      kept.push_back(static_cast<char>(c));
      break;
    }
    // The full-width comma is 0xA3 0xAC.
    if (!(c == 0xA3 && static_cast<unsigned char>(inner[i + 1]) == 0xAC)) {
      kept.append(inner.substr(i, 2));
    }
    i += 2;
  }
  return TextToNumber(kept);
}

CellNumber CellNumberFromText(TextView cell) {
  CellNumber number;
  if (ReadPlainHundredths(cell, number.hundredths)) {
    number.exact = true;
    return number;
  }
  number.value = ReadReportNumber(cell);
  number.rendered = number.value;
  MarkExactIfDecimal(number);
  return number;
}

double ReadBackRendered(double x) {
  if (std::isfinite(x)) {
    // Integers below 10^13 print in full and read back unchanged.
    if (std::fabs(x) < 1e13 && std::trunc(x) == x) return x;
    // So does a value whose shortest exact decimal form has at most 13
    // significant digits: the 13-digit rounding gives that form again.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, x);
    int significant = 0;
    bool leading = true;
    for (const char* p = buffer; p != result.ptr && *p != 'e'; ++p) {
      if (*p < '0' || *p > '9') continue;
      if (leading && *p == '0') continue;
      leading = false;
      ++significant;
    }
    if (significant <= 13) return x;
  }
  // "1.#INF" and the like read back as their leading digit.
  return TextToNumber(NumberToText(x));
}

void AddToCell(CellNumber& cell, const CellNumber& added) {
  if (cell.exact && added.exact) {
    // Two non-negative decimals whose sum has at most 13 significant digits:
    // the double sum is within a few units in the last place of the decimal
    // sum, so NumberToText prints the decimal sum and reading it back gives
    // the double nearest to it.
    const std::int64_t sum = cell.hundredths + added.hundredths;
    if (sum < kExactHundredthsLimit) {
      cell.hundredths = sum;
      return;
    }
  }
  const double sum = added.Value() + cell.Value();
  cell.value = ReadBackRendered(sum);
  cell.rendered = sum;
  // An infinite or undefined sum prints as "1.#INF" and the like, which reads
  // back as 1 or -1 but must keep printing as it is.
  if (std::isfinite(sum)) {
    MarkExactIfDecimal(cell);
  } else {
    cell.exact = false;
  }
}

char* WriteHundredthsText(std::int64_t hundredths, char* out) {
  const std::int64_t whole = hundredths / 100;
  const auto places = static_cast<int>(hundredths % 100);
  char* end = std::to_chars(out, out + kHundredthsTextBytes - 3, whole).ptr;
  if (places != 0) {
    *end++ = '.';
    *end++ = static_cast<char>('0' + places / 10);
    if (places % 10 != 0) *end++ = static_cast<char>('0' + places % 10);
  }
  return end;
}

void AppendHundredthsText(std::int64_t hundredths, Text& out) {
  char digits[kHundredthsTextBytes];
  out.append(digits, static_cast<std::size_t>(WriteHundredthsText(hundredths, digits) - digits));
}

}  // namespace korvessa
