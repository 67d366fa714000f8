// The export text of a table: the column titles, then one line per row; every
// cell is followed by a tab and every line by CR LF. GBK bytes, no byte-order
// mark, no terminating zero. The window's rows (button ⑤) and the merge's own
// table (korvessa-merge) are rendered by the same code.
#pragma once

#include <functional>
#include <vector>

#include "core/tablerows.h"
#include "core/text.h"
#include "merge/tablemodel.h"

namespace korvessa {

// The seven column titles of the keyword table.
std::vector<Text> KeywordTableTitles();

// Called with j (from 1) and the row count for some rows j, always for the
// first and the last.
using ExportProgress = std::function<void(std::size_t row, std::size_t rowCount)>;

// The export text of `rows` under `titles`: each row has as many cells as
// there are titles; cells a row does not have are empty.
Text RenderExportText(const std::vector<Text>& titles, const TableRows& rows,
                      const ExportProgress& progress = {});

// The export text of a merged table, as the window would export it.
Text RenderExportText(const KeywordTableModel& table);

// The same text in two parts, `first` then `second`, as a large table is
// rendered: in two halves at once. Writing the parts one after the other
// spares joining them.
void RenderExportParts(const KeywordTableModel& table, Text& first, Text& second);

}  // namespace korvessa
