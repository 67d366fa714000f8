// Writing a table of texts as an Office Open XML workbook (.xlsx) through
// libxlsxwriter, in its constant-memory mode: rows go to the worksheet as
// they are read, so memory stays flat however long the table is.
//
// One worksheet: the column titles in a bold header row that stays in place
// when scrolling (frozen) and carries an auto-filter, column widths that fit
// the texts, then one row per table row. Each cell is typed so that a
// spreadsheet shows exactly the text it holds:
//
// - A plain decimal (an optional "-", digits without a leading zero, an
//   optional fraction; at most 15 significant digits, which a double keeps)
//   becomes a number whose format shows as many decimals as the text has:
//   "59.8" is 59.8 shown "0.0", "59.80" is 59.8 shown "0.00".
// - In a percent column, such a decimal followed by "%" becomes the hundredth
//   part with a percent format of the same decimals ("8.33%": 0.0833 shown
//   "0.00%").
// - Everything else is text: a text column's cells always ("00123", "1e5",
//   "=HYPERLINK(...)"), and any cell that is not a plain decimal ("1.#INF",
//   "-0", "1,234", "+5", ".5", the empty text).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "core/tablerows.h"
#include "core/text.h"

namespace korvessa {

// How a column's cells are typed.
enum class WorkbookColumn {
  kText,     // always text
  kNumber,   // plain decimals as numbers
  kPercent,  // plain decimals as numbers, with "%" as percentages
};

// Called with j (from 1) and the row count for some rows j, always for the
// last; false stops the writing (the write then fails with "stopped").
using WorkbookProgress = std::function<bool(std::size_t row, std::size_t rowCount)>;

// Most rows a worksheet holds, the header row included.
inline constexpr std::size_t kWorkbookMaxRows = 1048576;

// Writes `rows` under `titles` (GBK texts) as a workbook to the file at
// `nativePath`, which the library creates or truncates and may seek in.
// Each row has as many cells as there are titles; `columns` types them
// (missing entries are kText). False, with `error` saying why, when the
// table does not fit a worksheet or the file cannot be written.
bool WriteTableWorkbook(const std::string& nativePath, const std::vector<Text>& titles,
                        const std::vector<WorkbookColumn>& columns, const TableRows& rows,
                        std::string& error, const WorkbookProgress& progress = {});

}  // namespace korvessa
