// ExportToFile, the action of button ⑤: render the table, ask for a file name
// and type, write the file and confirm. The first type of the save dialog is
// the tab-separated GBK text; the second, or a name ending in ".xlsx", is an
// Excel workbook. The window runs it on a thread of its own, so that
// rendering and writing a large table never hold the window; the dialog and
// the messages are carried out on the window thread.
#include <atomic>
#include <climits>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "core/charstep.h"
#include "merge/export.h"
#include "merge/exportworkbook.h"
#include "system/controls.h"
#include "system/files.h"
#include "system/threads.h"
#include "workflow/actions.h"
#include "workflow/control_texts.h"
#include "workflow/exporttable.h"
#include "workflow/merge_texts.h"

namespace korvessa {
namespace {

// The save dialog's file type that writes a workbook (its second).
constexpr int kWorkbookFileType = 1;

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

void ShowExportFailed(TextView path, TextView reason) {
  ShowMessage(ConcatText(merge_texts::kExportFailed, "\r\n", path, "\r\n", reason),
              kMessageIconError);
}

int ClampToInt(std::size_t n) { return n > INT_MAX ? INT_MAX : static_cast<int>(n); }

// Whether a name ends in ".xlsx", in any letter case.
bool EndsWithXlsx(TextView path) {
  constexpr TextView kExtension = ".xlsx";
  if (path.size() < kExtension.size()) return false;
  const TextView end = path.substr(path.size() - kExtension.size());
  for (std::size_t i = 0; i < end.size(); ++i) {
    const char c = end[i] >= 'A' && end[i] <= 'Z' ? static_cast<char>(end[i] - 'A' + 'a') : end[i];
    if (c != kExtension[i]) return false;
  }
  return true;
}

// The table as the view shows it: its titles and its rows, in the order the
// view shows them (sorted by the user), each with its own row number. The
// rows are the merge's own table when the view shows it unchanged.
struct ShownTable {
  std::vector<Text> titles;
  std::shared_ptr<const TableRows> rows;
};

ShownTable ReadShownTable(TextView table) {
  ShownTable shown;
  shown.rows = ListTable(table);
  const int columnCount = ListColumnCount(table);
  for (int k = 0; k < columnCount; ++k) shown.titles.push_back(ListColumnTitle(table, k));
  std::vector<std::size_t> order = ListRowOrder(table);
  if (order.size() == shown.rows->RowCount()) {
    shown.rows = std::make_shared<RowsInOrder>(std::move(shown.rows), std::move(order));
  }
  return shown;
}

// The export text of the table in two parts, rendered on the calling thread;
// progress and the final "整合完毕" are handed to the window without waiting
// for it.
void RenderShownTable(const ShownTable& shown, TextView bar, TextView label, Text& first,
                      Text& second) {
  PostProgressPosition(bar, 0);
  PostProgressMaximum(bar, ClampToInt(shown.rows->RowCount()));
  RenderExport(*shown.rows, shown.titles, first, second, [&](std::size_t j, std::size_t n) {
    PostControlText(label,
                    ConcatText(NumberToText(ClampToInt(j)), "/", NumberToText(ClampToInt(n))));
    PostProgressPosition(bar, ClampToInt(j));
  });
  PostControlText(label, merge_texts::kExportDone);
}

// Writes the rows as a workbook in place of `path`, showing the rows written
// in the bar and the label, and confirms as the text export does. A window
// that closes meanwhile stops it, and the old file then stays.
void WriteWorkbook(const Text& path, const ShownTable& shown) {
  if (shown.rows->RowCount() >= kWorkbookMaxRows) {
    ShowExportFailed(path, merge_texts::kReasonTooManyRows);
    return;
  }
  OutputFile output;
  FileError error;
  std::string contentPath;
  if (!output.OpenReplacement(path, error) || !output.ContentPath(contentPath, error)) {
    ShowExportFailed(path, FailureReason(path));
    return;
  }
  std::string reason;
  const bool written = WriteExportWorkbook(
      contentPath, shown.titles, *shown.rows, reason, [](std::size_t j, std::size_t n) {
        PostControlText(control_texts::kLabelName,
                        ConcatText(NumberToText(ClampToInt(j)), "/", NumberToText(ClampToInt(n))));
        PostProgressPosition(control_texts::kProgressName, ClampToInt(j));
        return !StopRequested();
      });
  if (StopRequested()) return;
  PostControlText(control_texts::kLabelName, merge_texts::kExportDone);
  if (!written || !output.Finish(error)) {
    ShowExportFailed(path, FailureReason(path));
    return;
  }
  ShowMessage(merge_texts::kExportSucceeded);
}

// Set while an export runs: a click on ⑤ during one is ignored.
std::atomic<bool> exportRunning{false};

}  // namespace

Text ExportTable(TextView table, TextView bar, TextView label) {
  Text first;
  Text second;
  RenderShownTable(ReadShownTable(table), bar, label, first, second);
  first += second;
  return first;
}

void ShowOutOfMemory(TextView table) {
  try {
    if (!table.empty()) PostListClear(table);
    ShowMessage(merge_texts::kOutOfMemory, kMessageIconError);
  } catch (const std::bad_alloc&) {
    // Not even that much memory: the window stays as it is.
  }
}

namespace {

// The export itself: render, ask, write, confirm.
void ExportTableToFile() {
  // The table is read and rendered before the dialog opens, whatever the
  // user does.
  const ShownTable shown = ReadShownTable(control_texts::kTableName);
  Text first;
  Text second;
  RenderShownTable(shown, control_texts::kProgressName, control_texts::kLabelName, first, second);
  if (StopRequested() || !ShowFileDialog(control_texts::kDialogName)) return;
  const Text path = DialogFileName(control_texts::kDialogName);
  if (EndsWithXlsx(path) || DialogFileType(control_texts::kDialogName) == kWorkbookFileType) {
    WriteWorkbook(path, shown);
    return;
  }
  // The write replaces the file in one step: when it fails, a file already
  // there keeps its old content, and the user is told instead of left to
  // believe the export worked.
  if (!WriteWholeFile(path, {first, second})) {
    ShowExportFailed(path, FailureReason(path));
    return;
  }
  ShowMessage(merge_texts::kExportSucceeded);
}

}  // namespace

void ExportToFile() {
  bool idle = false;
  if (!exportRunning.compare_exchange_strong(idle, true)) return;
  struct RunningFlag {
    ~RunningFlag() { exportRunning.store(false); }
  } runningFlag;
  // Running short of memory while the table is read, rendered or written
  // leaves the table and any file as they were; the text's memory is given
  // back before the message shows.
  try {
    ExportTableToFile();
  } catch (const std::bad_alloc&) {
    ShowOutOfMemory();
  }
}

}  // namespace korvessa
