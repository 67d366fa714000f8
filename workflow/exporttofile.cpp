// ExportToFile, the action of button ⑤: render the table, ask for a file name,
// write the file and confirm. The window runs it on a thread of its own, so
// that rendering and writing a large table never hold the window; the dialog
// and the messages are carried out on the window thread.
#include <atomic>
#include <climits>
#include <memory>
#include <vector>

#include "core/charstep.h"
#include "merge/export.h"
#include "system/controls.h"
#include "system/files.h"
#include "system/threads.h"
#include "workflow/actions.h"
#include "workflow/control_texts.h"
#include "workflow/exporttable.h"
#include "workflow/merge_texts.h"

namespace korvessa {
namespace {

// The folder part of a path: everything before the last "/" or "\" that
// starts a character (a "\" can be the second byte of a GBK character).
Text FolderOf(TextView path) {
  std::size_t cut = TextView::npos;
  for (std::size_t i = 0; i < path.size();) {
    if (path[i] == '/' || path[i] == '\\') cut = i;
    i += FileNameCharWidth(path[i]);
  }
  return cut == TextView::npos ? Text() : Text(path.substr(0, cut));
}

// Why a write failed, as far as the file services let us tell.
TextView FailureReason(TextView path) {
  const Text folder = FolderOf(path);
  if (!folder.empty() && !PathExists(folder)) return merge_texts::kReasonFolderMissing;
  return merge_texts::kReasonNotWritable;
}

int ClampToInt(std::size_t n) { return n > INT_MAX ? INT_MAX : static_cast<int>(n); }

// The export text of the table in two parts, rendered on the calling thread
// from the rows the view shows; progress and the final "整合完毕" are handed
// to the window without waiting for it.
void RenderTable(TextView table, TextView bar, TextView label, Text& first, Text& second) {
  std::shared_ptr<const TableRows> rows = ListTable(table);
  const int columnCount = ListColumnCount(table);
  std::vector<Text> titles;
  for (int k = 0; k < columnCount; ++k) titles.push_back(ListColumnTitle(table, k));
  // Rows in the order the view shows them (sorted by the user), each with
  // its own row number.
  std::vector<std::size_t> order = ListRowOrder(table);
  if (order.size() == rows->RowCount()) {
    rows = std::make_shared<RowsInOrder>(std::move(rows), std::move(order));
  }
  PostProgressPosition(bar, 0);
  PostProgressMaximum(bar, ClampToInt(rows->RowCount()));
  RenderExport(*rows, titles, first, second, [&](std::size_t j, std::size_t n) {
    PostControlText(label,
                    ConcatText(NumberToText(ClampToInt(j)), "/", NumberToText(ClampToInt(n))));
    PostProgressPosition(bar, ClampToInt(j));
  });
  PostControlText(label, merge_texts::kExportDone);
}

// Set while an export runs: a click on ⑤ during one is ignored.
std::atomic<bool> exportRunning{false};

}  // namespace

Text ExportTable(TextView table, TextView bar, TextView label) {
  Text first;
  Text second;
  RenderTable(table, bar, label, first, second);
  first += second;
  return first;
}

void ExportToFile() {
  bool idle = false;
  if (!exportRunning.compare_exchange_strong(idle, true)) return;
  struct RunningFlag {
    ~RunningFlag() { exportRunning.store(false); }
  } runningFlag;

  // The table is rendered before the dialog opens, whatever the user does.
  Text first;
  Text second;
  RenderTable(control_texts::kTableName, control_texts::kProgressName, control_texts::kLabelName,
              first, second);
  if (StopRequested() || !ShowFileDialog(control_texts::kDialogName)) return;
  const Text path = DialogFileName(control_texts::kDialogName);
  // The write replaces the file in one step: when it fails, a file already
  // there keeps its old content, and the user is told instead of left to
  // believe the export worked.
  if (!WriteWholeFile(path, {first, second})) {
    ShowMessage(ConcatText(merge_texts::kExportFailed, "\r\n", path, "\r\n", FailureReason(path)),
                kMessageIconError);
    return;
  }
  ShowMessage(merge_texts::kExportSucceeded);
}

}  // namespace korvessa
