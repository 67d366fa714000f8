// ExportToFile, the action of button ⑤: render the table, ask for a file name,
// write the file and confirm.
#include <climits>
#include <new>

#include "core/charstep.h"
#include "merge/export.h"
#include "system/controls.h"
#include "system/files.h"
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

}  // namespace

Text ExportTable(TextView table, TextView bar, TextView label) {
  const int columnCount = ListColumnCount(table);
  std::vector<Text> titles;
  for (int k = 0; k < columnCount; ++k) titles.push_back(ListColumnTitle(table, k));
  const std::vector<std::vector<Text>> rows = ListGetRows(table);
  SetProgressPosition(bar, 0);
  SetProgressMaximum(bar, ClampToInt(rows.size()));
  Text text = RenderExportText(titles, TextRows(rows), [&](std::size_t j, std::size_t n) {
    SetControlText(label,
                   ConcatText(NumberToText(ClampToInt(j)), "/", NumberToText(ClampToInt(n))));
    SetProgressPosition(bar, ClampToInt(j));
  });
  SetControlText(label, merge_texts::kExportDone);
  return text;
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
  // The table is rendered before the dialog opens, whatever the user does.
  const Text text = ExportTable(control_texts::kTableName, control_texts::kProgressName,
                                control_texts::kLabelName);
  if (!ShowFileDialog(control_texts::kDialogName)) return;
  const Text path = DialogFileName(control_texts::kDialogName);
  // The write replaces the file in one step: when it fails, a file already
  // there keeps its old content, and the user is told instead of left to
  // believe the export worked.
  if (!WriteWholeFile(path, {text})) {
    ShowMessage(ConcatText(merge_texts::kExportFailed, "\r\n", path, "\r\n", FailureReason(path)),
                kMessageIconError);
    return;
  }
  ShowMessage(merge_texts::kExportSucceeded);
}

}  // namespace

void ExportToFile() {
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
