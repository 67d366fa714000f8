// Numbers of the keyword table as the merge reads and adds them up.
//
// A numeric cell is a text. A merge into a row adds a report's number to what
// the cell's text reads as and writes the sum back as NumberToText, so the
// cell keeps at most 13 significant digits after every addition. CellNumber
// keeps the double whose NumberToText is the cell's text; when the value is a
// non-negative decimal with at most two places it also keeps it as an exact
// count of hundredths, which lets the common additions skip the text round
// trip without changing any result.
#pragma once

#include <cstdint>

#include "core/text.h"

namespace korvessa {

// Hundredths below this have at most 13 significant digits.
inline constexpr std::int64_t kExactHundredthsLimit = 10'000'000'000'000;

struct CellNumber {
  // The value the cell's text reads as. For a cell that a merge wrote, the
  // cell's text is NumberToText(rendered); for an exact cell they are equal.
  double value = 0;
  double rendered = 0;
  // value × 100 when exact.
  std::int64_t hundredths = 0;
  bool exact = false;
};

// How the merge reads a report cell: one pair of enclosing double quotes and
// every comma (ASCII and full-width) are dropped, then TextToNumber. Quoted
// and grouped numbers ("1,234" as the spreadsheet saves it) read as written.
double ReadReportNumber(TextView cell);

// The cell number of a cell whose text is `cell` (read as ReadReportNumber).
CellNumber CellNumberFromText(TextView cell);

// What the text NumberToText(x) reads back as with ReadReportNumber.
double ReadBackRendered(double x);

// cell = NumberToText(added + cell), as a merge into a row does it.
void AddToCell(CellNumber& cell, const CellNumber& added);

}  // namespace korvessa
