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
#include <cstring>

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
// The same, reading a cell of up to eight bytes as one word when the eight
// bytes from its start may be read (`readableEnd`, the end of the text it lies
// in, is at least that far; nullptr when unknown).
[[gnu::always_inline]] inline bool ReadPlainHundredths(TextView cell, const char* readableEnd,
                                                       std::int64_t& hundredths);
// The same without the shortcut for the commonest cells.
bool ReadPlainHundredthsInFull(TextView cell, std::int64_t& hundredths);

// Appends NumberToText(hundredths / 100.0) for 0 <= hundredths <
// kExactHundredthsLimit: the decimal itself, with no zeros after the point
// (thirteen significant digits hold every such value), worked out from the
// whole number.
void AppendHundredthsText(std::int64_t hundredths, Text& out);
// The same text written at `out`, which has room for kHundredthsTextBytes;
// returns its end.
inline constexpr std::size_t kHundredthsTextBytes = 24;
char* WriteHundredthsText(std::int64_t hundredths, char* out);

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

[[gnu::always_inline]] inline bool ReadPlainHundredths(TextView cell, const char* readableEnd,
                                                       std::int64_t& out) {
  const std::size_t n = cell.size();
  const char* const p = cell.data();
  if (n - 1 >= 8 || readableEnd == nullptr || readableEnd - p < 8) {
    return ReadPlainHundredths(cell, out);
  }
  // Bytes from the lowest: the cell's n bytes, then bytes past it.
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  const auto bytesMask = [](std::size_t count) {
    return count == 0 ? 0 : ~std::uint64_t{0} >> (64 - 8 * count);
  };
  std::size_t digits = n;
  std::int64_t scale = 100;
  // The lowest '.' of the cell, if any: a zero byte of word ^ '.'s. Only a
  // byte above a zero byte can be taken for one wrongly, never the lowest.
  const std::uint64_t dots = word ^ (kOnes * '.');
  const std::uint64_t dotBits = (dots - kOnes) & ~dots & kHighBits & bytesMask(n);
  if (dotBits != 0) {
    const auto at = static_cast<std::size_t>(__builtin_ctzll(dotBits)) / 8;
    const std::size_t places = n - 1 - at;
    // A point needs a digit before it and at most two after it.
    if (at == 0 || places > 2) return ReadPlainHundredths(cell, out);
    // The point taken out: the bytes after it move down one.
    word = (word & bytesMask(at)) | ((word >> (8 * at) >> 8) << (8 * at));
    digits = n - 1;
    scale = places == 0 ? 100 : places == 1 ? 10 : 1;
  }
  const std::uint64_t keep = bytesMask(digits);
  const std::uint64_t kept = word & keep;
  // Every kept byte a digit: 0x30 to 0x39, whose high half stays 3 with 6
  // added (no byte of 0x30 to 0x3F carries into the next).
  constexpr std::uint64_t kThrees = kOnes * 0x30;
  constexpr std::uint64_t kHighHalves = kOnes * 0xF0;
  if ((kept & kHighHalves) != (kThrees & keep) ||
      ((kept + kOnes * 6) & kHighHalves) != (kThrees & keep)) {
    return ReadPlainHundredths(cell, out);
  }
  // The digits moved to the top bytes, with zero digits below them, then
  // combined pairwise: two digits, four, eight.
  std::uint64_t v = (kept & (kOnes * 0x0F)) << (8 * (8 - digits));
  v = (v * (10 * 256 + 1)) >> 8;
  v = ((v & 0x00FF00FF00FF00FFULL) * (100 * 65536 + 1)) >> 16;
  v = ((v & 0x0000FFFF0000FFFFULL) * (10000 * 4294967296ULL + 1)) >> 32;
  out = static_cast<std::int64_t>(v) * scale;
  return true;
}

}  // namespace korvessa
