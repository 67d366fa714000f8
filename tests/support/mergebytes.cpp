/*
 * Serves ReportFile reads from in-memory bytes that can be made to fail, and runs the real
 * ReportSource and MergeReportFiles over a list of such files. MergeBytes builds on BytesOpener,
 * and MergedRows and MergedExportText build on MergeBytes to give the rows or export text of a
 * fresh table.
 */
#include "tests/support/mergebytes.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "merge/export.h"

namespace korvessa::testing {

bool BytesReportFile::ReadAt(std::uint64_t offset, char* to, std::size_t size, std::size_t& got,
                             std::string& error) {
  // With kNever the sum never passes throwAt, so only a throwAt that is set can throw.
  if (offset + size > throwAt_) throw std::runtime_error("reader");
  if (failAt_ >= offset && failAt_ < offset + size) {
    error = "Input/output error";
    return false;
  }
  // A read that reaches past endAt comes back short. With 10 bytes, endAt 6, offset 4 and size 8,
  // got is 2. An offset of 6 or more gives 0 and still succeeds.
  const std::size_t end = std::min(bytes_.size(), endAt_);
  got = offset >= end ? 0 : std::min<std::size_t>(size, end - offset);
  if (got > 0) std::memcpy(to, bytes_.data() + offset, got);
  return true;
}

ReportOpener BytesOpener(const std::vector<ByteBlock>& files) {
  // The error text is never set, and each call builds a new file with no failures set.
  return [&files](std::size_t i, std::string&) -> std::unique_ptr<ReportFile> {
    return std::make_unique<BytesReportFile>(files[i]);
  };
}

MergeResult MergeBytes(const std::vector<ByteBlock>& files, KeywordTableModel& table,
                       const MergeOptions& options, std::size_t windowBytes) {
  MergeSink sink;
  ReportSource source(files.size(), BytesOpener(files), ReportErrors::kStop, windowBytes);
  return MergeReportFiles(source, table, sink, options);
}

std::vector<std::vector<Text>> MergedRows(const std::vector<ByteBlock>& files) {
  KeywordTableModel table;
  MergeBytes(files, table);
  std::vector<std::vector<Text>> rows;
  for (std::size_t r = 0; r < table.RowCount(); ++r) rows.push_back(table.RowCells(r));
  return rows;
}

Text MergedExportText(const std::vector<ByteBlock>& files, const MergeOptions& options,
                      std::size_t windowBytes) {
  KeywordTableModel table;
  MergeBytes(files, table, options, windowBytes);
  return RenderExportText(table);
}

}  // namespace korvessa::testing
