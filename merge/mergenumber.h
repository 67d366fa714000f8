// Numbers of the keyword table as the merge reads and adds them up.
//
// A numeric cell is a text. A merge into a row adds a report's number to what
// the cell's text reads as and writes the sum back as NumberToText, so the
// cell keeps at most 13 significant digits after every addition. CellNumber
// keeps the double whose NumberToText is the cell's text; when the value is a
// non-negative decimal with at most two places it keeps it as an exact count
// of hundredths instead, which lets the common additions skip the text round
// trip without changing any result.
#pragma once

#include <cstdint>

#include "core/text.h"

namespace korvessa {

// Hundredths below this have at most 13 significant digits.
inline constexpr std::int64_t kExactHundredthsLimit = 10'000'000'000'000;

struct CellNumber {
  // An exact cell is the decimal hundredths / 100 and its text reads as the
  // double nearest to it; value and rendered are then not kept up to date
  // (Value() and Rendered() work them out).
  std::int64_t hundredths = 0;
  bool exact = false;
  // Otherwise: the value the cell's text reads as, and for a cell that a
  // merge wrote, the sum whose NumberToText is the cell's text.
  double value = 0;
  double rendered = 0;

  double Value() const { return exact ? static_cast<double>(hundredths) / 100 : value; }
  double Rendered() const { return exact ? static_cast<double>(hundredths) / 100 : rendered; }
};

// How the merge reads a report cell: one pair of enclosing double quotes and
// every comma (ASCII and full-width) are dropped, then TextToNumber. Quoted
// and grouped numbers ("1,234" as the spreadsheet saves it) read as written.
double ReadReportNumber(TextView cell);

// The plain forms the reports hold: digits with optional ASCII commas, then
// optionally a point and up to two digits, inside optional quotes, followed by
// nothing or by a byte that cannot continue a number ("3.45%"); the empty
// cell too. Gives the exact count of hundredths of such a cell (what
// ReadReportNumber reads, as a decimal); false for every other cell.
inline bool ReadPlainHundredths(TextView cell, std::int64_t& hundredths);
// The same without the shortcut for the commonest cells.
bool ReadPlainHundredthsInFull(TextView cell, std::int64_t& hundredths);

// The cell number of a cell whose text is `cell` (read as ReadReportNumber).
CellNumber CellNumberFromText(TextView cell);

// What the text NumberToText(x) reads back as with ReadReportNumber.
double ReadBackRendered(double x);

// cell = NumberToText(added + cell), as a merge into a row does it.
void AddToCell(CellNumber& cell, const CellNumber& added);

inline bool ReadPlainHundredths(TextView cell, std::int64_t& out) {
  // Most cells are a few digits, perhaps with a point and one or two more,
  // and nothing else: read at once. Any other cell takes the full reading.
  const char* p = cell.data();
  const char* const end = p + cell.size();
  if (p == end) {
    out = 0;
    return true;
  }
  unsigned digit = static_cast<unsigned char>(*p) - unsigned{'0'};
  if (digit <= 9) {
    // Unsigned, so that a long run of digits wraps rather than overflows; it
    // is sent to the full reading by its length.
    std::uint64_t whole = digit;
    const char* q = p + 1;
    while (q != end && (digit = static_cast<unsigned char>(*q) - unsigned{'0'}) <= 9) {
      whole = whole * 10 + digit;
      ++q;
    }
    if (q - p <= 13) {
      std::uint64_t hundredths = whole * 100;
      if (q != end && *q == '.') {
        ++q;
        if (q != end && (digit = static_cast<unsigned char>(*q) - unsigned{'0'}) <= 9) {
          hundredths += digit * 10;
          ++q;
          if (q != end && (digit = static_cast<unsigned char>(*q) - unsigned{'0'}) <= 9) {
            hundredths += digit;
            ++q;
          }
        }
      }
      if (q == end) {
        out = static_cast<std::int64_t>(hundredths);
        return true;
      }
    }
  }
  return ReadPlainHundredthsInFull(cell, out);
}

}  // namespace korvessa
