/*
 * Routes UI control operations (text, progress bars, list views, message boxes, file dialogs,
 * event pumping) to one process-wide ControlSurface that can be replaced at runtime.
 * InstallControlSurface stores the surface under a mutex. Every free function below gets its own
 * shared_ptr copy through InstalledControlSurface and calls the surface after the lock is
 * released, so a surface replaced mid-call stays alive until that call returns. With no surface
 * installed, commands do nothing and queries return neutral values.
 */
#include "system/controls.h"

#include <algorithm>
#include <mutex>

namespace korvessa {
namespace {

// Guards only the installedSurface pointer, not the calls made on the surface it points to.
std::mutex surfaceMutex;
std::shared_ptr<ControlSurface> installedSurface;

}  // namespace

// Default for surfaces that report no file type; it matches the free function's fallback of 0.
int ControlSurface::DialogFileType(TextView) { return 0; }
// By default each Post method forwards straight to the matching immediate method of the same
// surface, on the calling thread.
void ControlSurface::PostControlText(TextView control, TextView text) {
  SetControlText(control, text);
}
void ControlSurface::PostProgressMaximum(TextView bar, int maximum) {
  SetProgressMaximum(bar, maximum);
}
void ControlSurface::PostProgressPosition(TextView bar, int position) {
  SetProgressPosition(bar, position);
}
void ControlSurface::PostListClear(TextView view) { ListClear(view); }
void ControlSurface::PostListRows(TextView view, std::vector<ListRowUpdate> updates) {
  ListUpdateRows(view, std::move(updates));
}
void ControlSurface::PostListTable(TextView view, std::shared_ptr<const TableRows> rows) {
  // Without a view that can read the table, its rows are copied.
  ListClear(view);
  if (!rows) return;
  const int columns = ListColumnCount(view);
  std::vector<ListRowUpdate> updates(rows->RowCount());
  for (std::size_t r = 0; r < updates.size(); ++r) {
    updates[r].row = static_cast<int>(r);
    // A negative column count is clamped to zero, which gives rows with no cells.
    updates[r].cells.resize(static_cast<std::size_t>(std::max(columns, 0)));
    for (std::size_t c = 0; c < updates[r].cells.size(); ++c) {
      // Example: 3 rows with 2 columns give 6 AppendCell calls, each into a freshly created empty
      // Text.
      rows->AppendCell(r, c, updates[r].cells[c]);
    }
  }
  ListUpdateRows(view, std::move(updates));
}
// Default result is a value-initialized range.
ListRowRange ControlSurface::ListShownRows(TextView) { return {}; }

// Passing null uninstalls the surface, which turns every free function into a no-op or a neutral
// return.
void InstallControlSurface(std::shared_ptr<ControlSurface> surface) {
  std::lock_guard lock(surfaceMutex);
  installedSurface = std::move(surface);
}

std::shared_ptr<ControlSurface> InstalledControlSurface() {
  std::lock_guard lock(surfaceMutex);
  // Returns a copy so the caller keeps its own reference after the lock is dropped.
  return installedSurface;
}

void SetControlText(TextView control, TextView text) {
  if (auto s = InstalledControlSurface()) s->SetControlText(control, text);
}
void EditAppend(TextView edit, TextView text) {
  if (auto s = InstalledControlSurface()) s->EditAppend(edit, text);
}
void SetProgressMaximum(TextView bar, int maximum) {
  if (auto s = InstalledControlSurface()) s->SetProgressMaximum(bar, maximum);
}
void SetProgressPosition(TextView bar, int position) {
  if (auto s = InstalledControlSurface()) s->SetProgressPosition(bar, position);
}
int GetProgressPosition(TextView bar) {
  auto s = InstalledControlSurface();
  return s ? s->GetProgressPosition(bar) : 0;
}
void ListClear(TextView view) {
  if (auto s = InstalledControlSurface()) s->ListClear(view);
}
int ListRowCount(TextView view) {
  auto s = InstalledControlSurface();
  return s ? s->ListRowCount(view) : 0;
}
int ListInsertRow(TextView view, TextView column0) {
  auto s = InstalledControlSurface();
  // A result of -1 means that no row was inserted because no surface exists.
  return s ? s->ListInsertRow(view, column0) : -1;
}
void ListSetCell(TextView view, int row, int column, TextView text) {
  if (auto s = InstalledControlSurface()) s->ListSetCell(view, row, column, text);
}
Text ListGetCell(TextView view, int row, int column) {
  auto s = InstalledControlSurface();
  return s ? s->ListGetCell(view, row, column) : Text();
}
int ListColumnCount(TextView view) {
  auto s = InstalledControlSurface();
  return s ? s->ListColumnCount(view) : 0;
}
void ListUpdateRows(TextView view, std::vector<ListRowUpdate> updates) {
  if (auto s = InstalledControlSurface()) s->ListUpdateRows(view, std::move(updates));
}
std::shared_ptr<const TableRows> ListTable(TextView view) {
  auto s = InstalledControlSurface();
  // Returns an empty table rather than null, so callers such as ListGetRows can dereference the
  // result without a check.
  return s ? s->ListTable(view) : std::make_shared<OwnedTextRows>(std::vector<std::vector<Text>>());
}

std::vector<std::vector<Text>> ListGetRows(TextView view) {
  const std::shared_ptr<const TableRows> table = ListTable(view);
  const std::size_t columns = static_cast<std::size_t>(std::max(ListColumnCount(view), 0));
  // Every row is sized to the view's column count. Example: 2 rows and 3 columns give 6 empty
  // Texts, each filled by AppendCell. With no surface, both counts are 0 and the result is empty.
  std::vector<std::vector<Text>> rows(table->RowCount(), std::vector<Text>(columns));
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t c = 0; c < columns; ++c) table->AppendCell(r, c, rows[r][c]);
  }
  return rows;
}
Text ListColumnTitle(TextView view, int column) {
  auto s = InstalledControlSurface();
  return s ? s->ListColumnTitle(view, column) : Text();
}
std::vector<std::size_t> ListRowOrder(TextView view) {
  auto s = InstalledControlSurface();
  return s ? s->ListRowOrder(view) : std::vector<std::size_t>();
}
int ShowMessage(TextView text, int style, TextView title) {
  auto s = InstalledControlSurface();
  return s ? s->ShowMessage(text, style, title) : 0;
}
bool ShowFileDialog(TextView dialog) {
  auto s = InstalledControlSurface();
  return s ? s->ShowFileDialog(dialog) : false;
}
Text DialogFileName(TextView dialog) {
  auto s = InstalledControlSurface();
  return s ? s->DialogFileName(dialog) : Text();
}
int DialogFileType(TextView dialog) {
  auto s = InstalledControlSurface();
  return s ? s->DialogFileType(dialog) : 0;
}
void PumpEvents() {
  if (auto s = InstalledControlSurface()) s->PumpEvents();
}
void PostControlText(TextView control, TextView text) {
  if (auto s = InstalledControlSurface()) s->PostControlText(control, text);
}
void PostProgressMaximum(TextView bar, int maximum) {
  if (auto s = InstalledControlSurface()) s->PostProgressMaximum(bar, maximum);
}
void PostProgressPosition(TextView bar, int position) {
  if (auto s = InstalledControlSurface()) s->PostProgressPosition(bar, position);
}
void PostListClear(TextView view) {
  if (auto s = InstalledControlSurface()) s->PostListClear(view);
}
void PostListRows(TextView view, std::vector<ListRowUpdate> updates) {
  if (auto s = InstalledControlSurface()) s->PostListRows(view, std::move(updates));
}
void PostListTable(TextView view, std::shared_ptr<const TableRows> rows) {
  if (auto s = InstalledControlSurface()) s->PostListTable(view, std::move(rows));
}
ListRowRange ListShownRows(TextView view) {
  auto s = InstalledControlSurface();
  return s ? s->ListShownRows(view) : ListRowRange();
}
// Behaves exactly like PumpEvents.
void ProcessPendingEvents() { PumpEvents(); }
void CloseMainWindow() {
  if (auto s = InstalledControlSurface()) s->CloseMainWindow();
}

}  // namespace korvessa
