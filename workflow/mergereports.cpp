// MergeReports, the action of button ④: the merge engine with a sink that
// shows its progress in the window.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "merge/merge.h"
#include "merge/reportsource.h"
#include "system/controls.h"
#include "system/threads.h"
#include "workflow/actions.h"
#include "workflow/control_texts.h"
#include "workflow/merge_texts.h"
#include "workflow/reportfilelist.h"

namespace korvessa {
namespace {

using Clock = std::chrono::steady_clock;

// The merge hands its progress and rows to the window without waiting for the
// window thread: at most every 50 ms, and once more at the end.
constexpr auto kHandOverInterval = std::chrono::milliseconds(50);
// New rows handed over at most at a time. On a large merge the table grows
// faster than anyone can read it, and the window gets the whole table at the
// end anyway; each row is copied only once.
constexpr std::size_t kNewRowsPerHandOver = 2048;

int ClampToInt(std::size_t n) { return n > INT_MAX ? INT_MAX : static_cast<int>(n); }

// Shows the run in the window: the file number in the label, the lines of the
// current file in the bar and, while the run goes, the rows that are new and
// the rows the view shows, as values. When the run is done the view is handed
// the merge's table itself, and only then does the label say "处理完毕".
class WindowMergeSink : public MergeSink {
 public:
  explicit WindowMergeSink(std::shared_ptr<KeywordTableModel> table) : table_(std::move(table)) {}

  bool FileStarted(std::size_t number, std::size_t count) override {
    if (StopRequested()) return false;
    PostProgressPosition(control_texts::kProgressName, 0);
    PostControlText(control_texts::kLabelName, ConcatText(NumberToText(ClampToInt(number)), "/",
                                                          NumberToText(ClampToInt(count))));
    return true;
  }

  bool FileLinesCounted(std::size_t lines) override {
    if (StopRequested()) return false;
    PostProgressMaximum(control_texts::kProgressName, ClampToInt(lines));
    return true;
  }

  bool LinesMerged(std::size_t linesDone, KeywordTableModel& table) override {
    if (StopRequested()) return false;
    linesDone_ = linesDone;
    const Clock::time_point now = Clock::now();
    if (now - lastHandOver_ >= kHandOverInterval) {
      HandOverRows(table);
      if (linesDone_ > 0) {
        PostProgressPosition(control_texts::kProgressName, ClampToInt(linesDone_));
      }
      lastHandOver_ = now;
    }
    return true;
  }

  void Finished(KeywordTableModel&, const MergeResult& result) override {
    // A window that is closing gets no more updates; a run that ran out of
    // memory has no table to show (MergeReports says so).
    if (result.outcome == MergeOutcome::kStopped || result.outcome == MergeOutcome::kOutOfMemory ||
        StopRequested()) {
      return;
    }
    // The merge is done with the table: from here on the window reads it.
    PostListTable(control_texts::kTableName, std::move(table_));
    if (linesDone_ > 0) PostProgressPosition(control_texts::kProgressName, ClampToInt(linesDone_));
    PostControlText(control_texts::kLabelName, merge_texts::kMergeDone);
  }

 private:
  // The rows the view shows (which may have changed), then rows that are new.
  void HandOverRows(const KeywordTableModel& table) {
    std::vector<ListRowUpdate> updates;
    const ListRowRange shown = ListShownRows(control_texts::kTableName);
    const std::size_t first = static_cast<std::size_t>(std::max(shown.first, 0));
    const std::size_t shownEnd =
        std::min(rowsHandedOver_, first + static_cast<std::size_t>(std::max(shown.count, 0)));
    for (std::size_t r = first; r < shownEnd; ++r) {
      updates.push_back(ListRowUpdate{ClampToInt(r), table.RowCells(r)});
    }
    const std::size_t end = std::min(table.RowCount(), rowsHandedOver_ + kNewRowsPerHandOver);
    for (; rowsHandedOver_ < end; ++rowsHandedOver_) {
      updates.push_back(
          ListRowUpdate{ClampToInt(rowsHandedOver_), table.RowCells(rowsHandedOver_)});
    }
    if (!updates.empty()) PostListRows(control_texts::kTableName, std::move(updates));
  }

  std::shared_ptr<KeywordTableModel> table_;
  std::size_t linesDone_ = 0;
  std::size_t rowsHandedOver_ = 0;
  Clock::time_point lastHandOver_ = Clock::now();
};

// Set while a merge runs: a click on ④ during a run is ignored, so two runs
// never fill the table at the same time.
std::atomic<bool> mergeRunning{false};

// One run of the merge into the window; false when memory ran short (or
// std::bad_alloc from what it shows). Its memory is given back on return.
bool RunMerge() {
  // The run reads its own copy of the list: a new listing (③) during the run
  // cannot take items from under it.
  const TextList files = ReportFileListSnapshot();
  PostListClear(control_texts::kTableName);
  auto merged = std::make_shared<KeywordTableModel>();
  KeywordTableModel& table = *merged;
  WindowMergeSink sink(merged);
  // A missing or unreadable file adds nothing and the run goes on; so does a
  // workbook that cannot be read. A readable workbook (also one saved under a
  // .txt name) is merged as its tab text.
  ReportSource source(files, ReportErrors::kSkip);
  return MergeReportFiles(source, table, sink).outcome != MergeOutcome::kOutOfMemory;
}

}  // namespace

void MergeReports() {
  bool idle = false;
  if (!mergeRunning.compare_exchange_strong(idle, true)) return;
  struct RunningFlag {
    ~RunningFlag() { mergeRunning.store(false); }
  } runningFlag;

  bool enough = false;
  try {
    enough = RunMerge();
  } catch (const std::bad_alloc&) {
  }
  // The rows handed over so far are a part of the table of no use to
  // anyone: the table is emptied, and the message says why.
  if (!enough && !StopRequested()) ShowOutOfMemory(control_texts::kTableName);
}

}  // namespace korvessa
