#include "merge/export.h"

#include "core/largepages.h"
#include "merge/column_texts.h"

namespace korvessa {
namespace {

// Rows between two progress reports while rendering; the window thread does
// not repaint while it renders, so only the final state can be seen anyway.
constexpr std::size_t kProgressRows = 1024;

// Bytes a row is expected to take: about as long as its report line's six
// fields. The text grows geometrically when the guess is short.
constexpr std::size_t kExpectedRowBytes = 64;

// The one renderer. It is instantiated for the merge's own table as well,
// whose cells are then read without a virtual call.
template <typename Rows>
Text RenderRows(const std::vector<Text>& titles, const Rows& rows, const ExportProgress& progress) {
  const std::size_t columns = titles.size();
  const std::size_t n = rows.RowCount();
  Text out;
  ReserveLargeBlock(out, 64 + n * kExpectedRowBytes);
  for (const Text& title : titles) {
    out += title;
    out.push_back('\t');
  }
  out.append("\r\n");
  for (std::size_t j = 1; j <= n; ++j) {
    if (progress && (j == 1 || j == n || j % kProgressRows == 0)) progress(j, n);
    for (std::size_t k = 0; k < columns; ++k) {
      rows.AppendCell(j - 1, k, out);
      out.push_back('\t');
    }
    out.append("\r\n");
  }
  return out;
}

}  // namespace

std::vector<Text> KeywordTableTitles() {
  return {Text(column_texts::kColumn0), Text(column_texts::kColumn1), Text(column_texts::kColumn2),
          Text(column_texts::kColumn3), Text(column_texts::kColumn4), Text(column_texts::kColumn5),
          Text(column_texts::kColumn6)};
}

Text RenderExportText(const std::vector<Text>& titles, const TableRows& rows,
                      const ExportProgress& progress) {
  return RenderRows(titles, rows, progress);
}

Text RenderExportText(const KeywordTableModel& table) {
  return RenderRows(KeywordTableTitles(), table, {});
}

}  // namespace korvessa
