#include "tests/support/mergebytes.h"

#include "merge/export.h"

namespace korvessa::testing {

MergeResult MergeBytes(const std::vector<ByteBlock>& files, KeywordTableModel& table,
                       const MergeOptions& options) {
  MergeSink sink;
  return MergeReportFiles(
      files.size(),
      [&](std::size_t i, ByteBlock& bytes) {
        bytes = files[i];
        return true;
      },
      table, sink, options);
}

std::vector<std::vector<Text>> MergedRows(const std::vector<ByteBlock>& files) {
  KeywordTableModel table;
  MergeBytes(files, table);
  std::vector<std::vector<Text>> rows;
  for (std::size_t r = 0; r < table.RowCount(); ++r) rows.push_back(table.RowCells(r));
  return rows;
}

Text MergedExportText(const std::vector<ByteBlock>& files, const MergeOptions& options) {
  KeywordTableModel table;
  MergeBytes(files, table, options);
  return RenderExportText(table);
}

}  // namespace korvessa::testing
