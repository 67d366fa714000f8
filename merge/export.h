// The export text of a table: the column titles, then one line per row; every
// cell is followed by a tab and every line by CR LF. GBK bytes, no byte-order
// mark, no terminating zero. One renderer for every table: the merge's own
// (which button ⑤ finds in the window's view after ④, and korvessa-merge
// renders), and rows the view holds as texts (while a merge still fills it).
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "core/tablerows.h"
#include "core/text.h"
#include "merge/tablemodel.h"

namespace korvessa {

// The seven column titles of the keyword table.
std::vector<Text> KeywordTableTitles();

// Called with j (from 1) and the row count for some rows j, always for the
// last; on the rendering thread.
using ExportProgress = std::function<void(std::size_t row, std::size_t rowCount)>;

// The export text of `rows` under `titles` (each row has as many cells as
// there are titles; cells a row does not have are empty), in two parts that
// are written `first` then `second`: a large table is rendered in two halves
// at once, and writing the parts one after the other spares joining them.
void RenderExport(const TableRows& rows, const std::vector<Text>& titles, Text& first, Text& second,
                  const ExportProgress& progress = {});

// The same text whole.
Text RenderExportText(const std::vector<Text>& titles, const TableRows& rows,
                      const ExportProgress& progress = {});
// The export text of a table with the keyword table's titles.
Text RenderExportText(const TableRows& table);

}  // namespace korvessa
