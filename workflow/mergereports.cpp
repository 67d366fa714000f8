// MergeReports, the action of button ④: the merge engine with a sink that
// shows its progress in the window.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "merge/merge.h"
#include "merge/reportsource.h"
#include "system/controls.h"
#include "system/files.h"
#include "system/threads.h"
#include "workflow/actions.h"
#include "workflow/control_texts.h"
#include "workflow/merge_texts.h"
#include "workflow/reportfilelist.h"

namespace korvessa {
namespace {

using Clock = std::chrono::steady_clock;

// The window's controls are updated from the merge thread with calls that
// wait for the window thread, so rows and progress go out in batches: at most
// every 50 ms (less often when a batch takes long), and once more at the end.
constexpr auto kRefreshInterval = std::chrono::milliseconds(50);

int ClampToInt(std::size_t n) { return n > INT_MAX ? INT_MAX : static_cast<int>(n); }

class WindowMergeSink : public MergeSink {
 public:
  bool FileStarted(std::size_t number, std::size_t count) override {
    if (StopRequested()) return false;
    SetProgressPosition(control_texts::kProgressName, 0);
    SetControlText(control_texts::kLabelName, ConcatText(NumberToText(ClampToInt(number)), "/",
                                                         NumberToText(ClampToInt(count))));
    return true;
  }

  bool FileLinesCounted(std::size_t lines) override {
    if (StopRequested()) return false;
    SetProgressMaximum(control_texts::kProgressName, ClampToInt(lines));
    return true;
  }

  bool LinesMerged(std::size_t linesDone, KeywordTableModel& table) override {
    if (StopRequested()) return false;
    linesDone_ = linesDone;
    if (Clock::now() - lastRefresh_ >= interval_) Refresh(table);
    return true;
  }

  void Finished(KeywordTableModel& table, const MergeResult& result) override {
    // A window that is closing gets no more updates.
    if (result.outcome == MergeOutcome::kStopped || StopRequested()) return;
    Refresh(table);
    SetControlText(control_texts::kLabelName, merge_texts::kMergeDone);
  }

 private:
  void Refresh(KeywordTableModel& table) {
    const Clock::time_point start = Clock::now();
    std::vector<ListRowUpdate> updates;
    for (std::size_t row : table.TakeChangedRows()) {
      updates.push_back(ListRowUpdate{ClampToInt(row), table.RowCells(row)});
    }
    if (!updates.empty()) ListUpdateRows(control_texts::kTableName, std::move(updates));
    if (linesDone_ > 0) SetProgressPosition(control_texts::kProgressName, ClampToInt(linesDone_));
    lastRefresh_ = Clock::now();
    // On a large table a refresh can take a while; the merge itself keeps at
    // least nine tenths of the time.
    interval_ = std::max<Clock::duration>(kRefreshInterval, (lastRefresh_ - start) * 9);
  }

  std::size_t linesDone_ = 0;
  Clock::time_point lastRefresh_ = Clock::now();
  Clock::duration interval_ = kRefreshInterval;
};

// Set while a merge runs: a click on ④ during a run is ignored, so two runs
// never fill the table at the same time.
std::atomic<bool> mergeRunning{false};

}  // namespace

void MergeReports() {
  bool idle = false;
  if (!mergeRunning.compare_exchange_strong(idle, true)) return;
  struct RunningFlag {
    ~RunningFlag() { mergeRunning.store(false); }
  } runningFlag;

  // The run reads its own copy of the list: a new listing (③) during the run
  // cannot take items from under it.
  const TextList files = ReportFileListSnapshot();
  ListClear(control_texts::kTableName);
  KeywordTableModel table;
  table.TrackChanges(true);
  WindowMergeSink sink;
  // A missing or unreadable file adds nothing and the run goes on; so does a
  // workbook that cannot be read. A readable workbook (also one saved under a
  // .txt name) is merged as its tab text.
  ReportSource source(
      [&files](std::size_t index, ByteBlock& bytes, std::string& error) {
        FileError fileError;
        if (ReadFile(files[index], bytes, fileError)) return true;
        error = std::move(fileError.message);
        return false;
      },
      ReportErrors::kSkip);
  MergeReportFiles(files.size(), source.Reader(), table, sink);
}

}  // namespace korvessa
