// The keyword table as an .xlsx workbook: the same titles and cells as the
// export text, typed for a spreadsheet (see sheets/tableworkbook.h). The
// keyword column is always text, whatever a keyword looks like (what
// shoppers typed: "00123", "1e5", "=HYPERLINK(...)"); the conversion rate
// column takes "8.33%" as a percentage; the other columns take plain
// decimals as numbers. The window's rows (button ⑤) and the merge's own
// table (korvessa-merge) are written by the same code.
#pragma once

#include <string>
#include <vector>

#include "core/tablerows.h"
#include "core/text.h"
#include "sheets/tableworkbook.h"

namespace korvessa {

// How each of the keyword table's seven columns is typed.
std::vector<WorkbookColumn> KeywordWorkbookColumns();

// Writes `rows` under `titles` as a workbook to the file at `nativePath`
// (created or truncated; it may be sought in). False, with `error` saying
// why, when it cannot be written.
bool WriteExportWorkbook(const std::string& nativePath, const std::vector<Text>& titles,
                         const TableRows& rows, std::string& error,
                         const WorkbookProgress& progress = {});

}  // namespace korvessa
