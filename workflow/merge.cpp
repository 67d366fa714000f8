#include "workflow/merge.h"

#include "workflow/mergescan.h"

namespace korvessa {

bool MergeSink::FileStarted(std::size_t, std::size_t) { return true; }
bool MergeSink::FileLinesCounted(std::size_t) { return true; }
bool MergeSink::LinesMerged(std::size_t, KeywordTableModel&) { return true; }
void MergeSink::Finished(KeywordTableModel&, const MergeResult&) {}

namespace {

// Lines read ahead and looked up together, so that the memory their lookups
// need arrives while the others are worked on.
constexpr std::size_t kBatchLines = 16;

// Adds one file; false when the sink asked to stop.
bool MergeOneFile(TextView text, KeywordTableModel& table, MergeSink& sink) {
  if (!sink.FileLinesCounted(CountReportLines(text))) return false;
  ReportLineReader reader(text);
  ReportLineFields lines[kBatchLines];
  KeywordTableModel::PreparedKey keys[kBatchLines];
  std::size_t nextReport = kMergeProgressLines;
  for (;;) {
    std::size_t n = 0;
    while (n < kBatchLines && reader.Next(lines[n])) ++n;
    if (n == 0) break;
    for (std::size_t i = 0; i < n; ++i) keys[i] = table.PrepareKey(lines[i].keyword);
    for (std::size_t i = 0; i < n; ++i) table.PrefetchRow(keys[i]);
    // In line order: a line may add to a row an earlier line of the batch
    // created, which AddLine finds by looking up again.
    for (std::size_t i = 0; i < n; ++i) table.AddLine(lines[i], keys[i]);
    if (reader.LinesRead() >= nextReport) {
      if (!sink.LinesMerged(reader.LinesRead(), table)) return false;
      nextReport = reader.LinesRead() + kMergeProgressLines;
    }
  }
  return sink.LinesMerged(reader.LinesRead(), table);
}

}  // namespace

MergeResult MergeReportFiles(std::size_t fileCount, const ReportFileReader& read,
                             KeywordTableModel& table, MergeSink& sink) {
  MergeResult result;
  ByteBlock bytes;
  for (std::size_t i = 0; i < fileCount; ++i) {
    if (!sink.FileStarted(i + 1, fileCount)) {
      result.outcome = MergeOutcome::kStopped;
      break;
    }
    bytes.clear();
    if (!read(i, bytes)) {
      result.outcome = MergeOutcome::kReadFailed;
      result.failedFile = i;
      break;
    }
    if (!MergeOneFile(ReportText(bytes), table, sink)) {
      result.outcome = MergeOutcome::kStopped;
      break;
    }
  }
  sink.Finished(table, result);
  return result;
}

}  // namespace korvessa
