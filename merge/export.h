// The export text of the keyword table: the column titles, then one line per
// row; every cell is followed by a tab and every line by CR LF. GBK bytes,
// no byte-order mark, no terminating zero. Built in one pass into a buffer of
// the final size.
#pragma once

#include <functional>
#include <vector>

#include "core/text.h"
#include "merge/tablemodel.h"

namespace korvessa {

// The seven column titles of the keyword table.
std::vector<Text> KeywordTableTitles();

// The export text of a table held as rows of cells; a row with fewer cells
// than there are titles gets empty cells. progress(j) is called for some rows
// j (from 1), always for the first and the last.
Text RenderExportText(
    const std::vector<Text>& titles, const std::vector<std::vector<Text>>& rows,
    const std::function<void(std::size_t row, std::size_t rowCount)>& progress = {});

// The export text of a merged table, as the window would export it.
Text RenderExportText(const KeywordTableModel& table);

}  // namespace korvessa
