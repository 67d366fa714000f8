#include "workflow/merge.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "workflow/mergescan.h"

namespace korvessa {

bool MergeSink::FileStarted(std::size_t, std::size_t) { return true; }
bool MergeSink::FileLinesCounted(std::size_t) { return true; }
bool MergeSink::LinesMerged(std::size_t, KeywordTableModel&) { return true; }
void MergeSink::Finished(KeywordTableModel&, const MergeResult&) {}

namespace {

// Lines parsed and handed over together.
constexpr std::size_t kBatchLines = 256;
// Lines whose lookups are started together, so that the memory each of them
// needs arrives while the others are worked on.
constexpr std::size_t kPrefetchGroup = 16;
// Batches the parsing thread may be ahead of the adding.
constexpr std::size_t kQueuedBatches = 4;

using ParsedLine = KeywordTableModel::ParsedLine;

struct LineBatch {
  std::vector<ParsedLine> lines = std::vector<ParsedLine>(kBatchLines);
  std::size_t count = 0;      // 0: the file is done
  std::size_t linesRead = 0;  // lines of the file read up to the batch's end
};

void FillBatch(ReportLineReader& reader, LineBatch& batch) {
  batch.count = 0;
  ReportLineFields fields;
  while (batch.count < kBatchLines && reader.Next(fields)) {
    KeywordTableModel::ParseLine(fields, batch.lines[batch.count++]);
  }
  batch.linesRead = reader.LinesRead();
}

// Adds the batch's lines in order.
void AddBatch(const LineBatch& batch, KeywordTableModel& table) {
  for (std::size_t group = 0; group < batch.count; group += kPrefetchGroup) {
    const std::size_t end = std::min(batch.count, group + kPrefetchGroup);
    for (std::size_t i = group; i < end; ++i) table.PrefetchSlot(batch.lines[i].key);
    for (std::size_t i = group; i < end; ++i) table.PrefetchRow(batch.lines[i].key);
    // A line may add to a row that an earlier line of the group created;
    // AddParsedLine looks it up again, so this is safe.
    for (std::size_t i = group; i < end; ++i) table.AddParsedLine(batch.lines[i]);
  }
}

// Tells the sink about progress every kMergeProgressLines lines or so.
class ProgressSteps {
 public:
  bool After(const LineBatch& batch, KeywordTableModel& table, MergeSink& sink) {
    if (batch.linesRead < next_) return true;
    next_ = batch.linesRead + kMergeProgressLines;
    return sink.LinesMerged(batch.linesRead, table);
  }

 private:
  std::size_t next_ = kMergeProgressLines;
};

// Parses and adds on the calling thread.
bool MergeText(TextView text, KeywordTableModel& table, MergeSink& sink) {
  ReportLineReader reader(text);
  LineBatch batch;
  ProgressSteps progress;
  for (;;) {
    FillBatch(reader, batch);
    if (batch.count == 0) return sink.LinesMerged(batch.linesRead, table);
    AddBatch(batch, table);
    if (!progress.After(batch, table, sink)) return false;
  }
}

// Parses on a second thread while the calling thread adds up, batch by
// batch; lines are still added in file order.
class OverlappedMerge {
 public:
  explicit OverlappedMerge(TextView text) : reader_(text) {}

  bool Run(KeywordTableModel& table, MergeSink& sink) {
    std::thread parser([this] { Parse(); });
    ProgressSteps progress;
    bool going = true;
    for (;;) {
      LineBatch* batch = nullptr;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return produced_ > consumed_; });
        batch = &batches_[consumed_ % kQueuedBatches];
      }
      if (batch->count == 0) {
        going = sink.LinesMerged(batch->linesRead, table);
        break;
      }
      AddBatch(*batch, table);
      going = progress.After(*batch, table, sink);
      std::lock_guard lock(mutex_);
      ++consumed_;
      if (!going) stopped_ = true;
      changed_.notify_all();
      if (!going) break;
    }
    parser.join();
    return going;
  }

 private:
  void Parse() {
    for (;;) {
      LineBatch* batch = nullptr;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopped_ || produced_ - consumed_ < kQueuedBatches; });
        if (stopped_) return;
        batch = &batches_[produced_ % kQueuedBatches];
      }
      FillBatch(reader_, *batch);
      std::lock_guard lock(mutex_);
      ++produced_;
      changed_.notify_all();
      if (batch->count == 0) return;
    }
  }

  ReportLineReader reader_;
  LineBatch batches_[kQueuedBatches];
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t produced_ = 0;
  std::size_t consumed_ = 0;
  bool stopped_ = false;
};

// Adds one file; false when the sink asked to stop.
bool MergeOneFile(TextView text, KeywordTableModel& table, MergeSink& sink,
                  const MergeOptions& options) {
  if (!sink.FileLinesCounted(CountReportLines(text))) return false;
  if (text.size() >= options.overlapMinBytes) {
    try {
      auto merge = std::make_unique<OverlappedMerge>(text);
      return merge->Run(table, sink);
    } catch (const std::system_error&) {
      // No second thread to be had: parse on this one.
    }
  }
  return MergeText(text, table, sink);
}

}  // namespace

MergeResult MergeReportFiles(std::size_t fileCount, const ReportFileReader& read,
                             KeywordTableModel& table, MergeSink& sink,
                             const MergeOptions& options) {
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
    if (!MergeOneFile(ReportText(bytes), table, sink, options)) {
      result.outcome = MergeOutcome::kStopped;
      break;
    }
  }
  sink.Finished(table, result);
  return result;
}

}  // namespace korvessa
