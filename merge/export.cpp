#include "merge/export.h"

#include <algorithm>
#include <climits>

#include "merge/column_texts.h"

namespace korvessa {
namespace {

// Rows between two progress reports while rendering; the window thread does
// not repaint while it renders, so only the final state can be seen anyway.
constexpr std::size_t kProgressRows = 1024;


void AppendLine(const std::vector<Text>& cells, std::size_t columns, Text& out) {
  for (std::size_t k = 0; k < columns; ++k) {
    if (k < cells.size()) out += cells[k];
    out.push_back('\t');
  }
  out.append("\r\n");
}

std::size_t LineSize(const std::vector<Text>& cells, std::size_t columns) {
  std::size_t size = columns + 2;
  for (std::size_t k = 0; k < columns && k < cells.size(); ++k) size += cells[k].size();
  return size;
}

}  // namespace

std::vector<Text> KeywordTableTitles() {
  return {Text(column_texts::kColumn0),   Text(column_texts::kColumn1),
          Text(column_texts::kColumn2), Text(column_texts::kColumn3),
          Text(column_texts::kColumn4),    Text(column_texts::kColumn5),
          Text(column_texts::kColumn6)};
}

Text RenderExportText(const std::vector<Text>& titles, const std::vector<std::vector<Text>>& rows,
                      const std::function<void(std::size_t, std::size_t)>& progress) {
  const std::size_t columns = titles.size();
  std::size_t size = LineSize(titles, columns);
  for (const auto& row : rows) size += LineSize(row, columns);
  Text out;
  out.reserve(size);
  AppendLine(titles, columns, out);
  const std::size_t n = rows.size();
  for (std::size_t j = 1; j <= n; ++j) {
    if (progress && (j == 1 || j == n || j % kProgressRows == 0)) progress(j, n);
    AppendLine(rows[j - 1], columns, out);
  }
  return out;
}

Text RenderExportText(const KeywordTableModel& table) {
  Text out;
  // Rows are about as long as their report lines' six fields; the buffer
  // grows geometrically if the guess is short.
  out.reserve(64 + table.RowCount() * 64);
  AppendLine(KeywordTableTitles(), kKeywordTableColumns, out);
  for (std::size_t r = 0; r < table.RowCount(); ++r) table.AppendExportLine(r, out);
  return out;
}


}  // namespace korvessa
