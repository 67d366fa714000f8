// Sorting a table by one column, as a user sorts a list by a header click.
//
// Number columns compare by value, whatever the text: "1,234" and "1234" are
// the same number, and a rate compares in percent units with or without its
// sign ("8.33%" is 8.33, like a merged "8.33"). Texts that are no number sort
// after every number in both directions, in a fixed order: "1.#INF", then
// "-1.#INF", then "-1.#IND" and "1.#QNAN" (the texts NumberToText gives
// infinities and undefined results), then any other text, then the empty
// cell. Keyword columns compare as Chinese readers expect: ICU's collator for
// Chinese (Han characters in pinyin order and before Latin letters), without
// regard to letter case or character width. Rows that compare equal keep their order (the sort is
// stable).
//
// The keys of a column are made once (SortKeys) and sorted as fixed-size
// records (collating in the comparator would cost a conversion and a
// collation per comparison); the other direction is then read off the sorted
// rows without sorting again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/tablerows.h"
#include "core/text.h"

namespace korvessa {

enum class SortDirection { kAscending, kDescending };

// How a cell of a number column sorts.
enum class NumberClass : std::uint8_t {
  kNumber = 0,
  kPositiveInfinity = 1,  // "1.#INF"
  kNegativeInfinity = 2,  // "-1.#INF"
  kUndefined = 3,         // "-1.#IND", "1.#IND", "-1.#QNAN", "1.#QNAN"
  kOtherText = 4,
  kEmpty = 5,
};

struct SortNumber {
  NumberClass kind = NumberClass::kEmpty;
  double value = 0;  // for kNumber
};

// The value a number cell sorts by. A number is, between optional blanks, an
// optional sign, digits (commas between digits of the whole part are
// thousands separators), an optional fraction, an optional exponent and an
// optional trailing "%" (the value is then in percent units, unchanged).
SortNumber ReadSortNumber(TextView cell);

// The collation key of a keyword (GBK): byte strings that compare with
// memcmp as the keywords compare.
std::string KeywordSortKey(TextView keyword);

enum class ColumnKind { kNumbers, kKeywords };

class SortKeys {
 public:
  // Reads every cell of `column` once, makes its key and sorts the rows
  // ascending; each direction is then read off that order.
  SortKeys(const TableRows& rows, std::size_t column, ColumnKind kind);

  std::size_t RowCount() const { return ascending_.size(); }
  // The rows in the order the direction gives; ties in their table order.
  // Without sorting again: descending turns the runs of equal keys round.
  std::vector<std::uint32_t> Order(SortDirection direction) const;

 private:
  ColumnKind kind_;
  // The rows sorted ascending, equal keys in table order.
  std::vector<std::uint32_t> ascending_;
  // 1 where a run of equal keys starts in ascending_.
  std::vector<std::uint8_t> runStarts_;
  // Numbers: where the rows that are no number start in ascending_.
  std::size_t numberEnd_ = 0;
};

// -1, 0 or 1 as cell a sorts before, with or after cell b in the direction
// (ties are not broken here): the rules above, for one pair.
int CompareNumberCells(TextView a, TextView b, SortDirection direction);
int CompareKeywordCells(TextView a, TextView b);

}  // namespace korvessa
