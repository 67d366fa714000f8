// The main window's controls as the rest of the program sees them.
//
// Workflow and notice code never touches widgets. It calls the free functions
// below with a control's stored name ("透明标签1", "编辑框2", "进度条1",
// "超级列表框1", "通用对话框1"; the empty name means the main window itself,
// whose text is the caption). They forward to the installed ControlSurface:
// the window installs one when it exists and removes it when it is gone, tests
// install fakes. With no surface installed every call does nothing and gives
// the empty result (empty text, 0, -1 for ListInsertRow, false).
//
// Texts in and out are GBK. Calls may come from any thread; a surface carries
// a call from a background thread out on the window thread and returns only
// when it has completed, so calls from one thread take effect in order. The
// Post operations are the exception: they hand a change over and return at
// once (see PostControlText).
#pragma once

#include <memory>
#include <vector>

#include "core/tablerows.h"
#include "core/text.h"

namespace korvessa {

struct ListRowUpdate {
  int row = 0;
  std::vector<Text> cells;  // column 0 first
};

// Rows first ... first + count - 1 of a list view.
struct ListRowRange {
  int first = 0;
  int count = 0;
};

class ControlSurface {
 public:
  virtual ~ControlSurface() = default;

  virtual void SetControlText(TextView control, TextView text) = 0;
  virtual void EditAppend(TextView edit, TextView text) = 0;

  // Progress bar: maximum and stored position are clamped into 0 ... 32767;
  // GetProgressPosition returns the stored position, which may exceed the
  // maximum.
  virtual void SetProgressMaximum(TextView bar, int maximum) = 0;
  virtual void SetProgressPosition(TextView bar, int position) = 0;
  virtual int GetProgressPosition(TextView bar) = 0;

  // List view (the keyword table); rows and columns from 0.
  virtual void ListClear(TextView view) = 0;
  virtual int ListRowCount(TextView view) = 0;
  virtual int ListInsertRow(TextView view, TextView column0) = 0;
  virtual void ListSetCell(TextView view, int row, int column, TextView text) = 0;
  virtual Text ListGetCell(TextView view, int row, int column) = 0;
  virtual int ListColumnCount(TextView view) = 0;
  // The rows the view shows, for the export to read on another thread: the
  // table handed over with PostListTable while the view shows it unchanged,
  // otherwise a copy of the view's rows taken now. Never null.
  virtual std::shared_ptr<const TableRows> ListTable(TextView view) = 0;
  // Bulk form for large tables: each update sets one whole row; a row index
  // equal to the current row count appends a row.
  virtual void ListUpdateRows(TextView view, std::vector<ListRowUpdate> updates) = 0;
  virtual Text ListColumnTitle(TextView view, int column) = 0;
  // The row indexes of the table as the merge left it (those ListGetRows and
  // ListGetCell use), in the order the view shows them after the user sorted
  // it; empty while the view shows them in that order.
  virtual std::vector<std::size_t> ListRowOrder(TextView view) = 0;

  // Hand-over without waiting, for background work that only shows what it
  // does. A Post call returns at once and the window makes the change when
  // its thread gets to it. Changes posted by one thread are made in the order
  // they were posted and before anything the thread asks of the window later.
  // Changes that pile up while the window thread is busy are made together:
  // each control gets its newest text and progress values, and a list view
  // its rows with the newest cells of each. Within such a batch the list
  // views change first, so a text posted after rows never shows before them.
  // The defaults make the change at once through the operations above, for
  // surfaces without a window thread of their own.
  virtual void PostControlText(TextView control, TextView text);
  virtual void PostProgressMaximum(TextView bar, int maximum);
  virtual void PostProgressPosition(TextView bar, int position);
  virtual void PostListClear(TextView view);
  virtual void PostListRows(TextView view, std::vector<ListRowUpdate> updates);
  // The view shows `rows` in place of its own, reading the cells it needs;
  // the table must not change any more. A later change of the view's rows
  // changes a copy.
  virtual void PostListTable(TextView view, std::shared_ptr<const TableRows> rows);
  // The rows the view showed when the window thread last made posted
  // changes; answered without waiting. Nothing when not known.
  virtual ListRowRange ListShownRows(TextView view);

  // Modal message box; returns the pressed button (OK 0, Cancel 1, Abort 2,
  // Retry 3, Ignore 4, Yes 5, No 6).
  virtual int ShowMessage(TextView text, int style, TextView title) = 0;
  // The save dialog: true when confirmed; then DialogFileName is the chosen path.
  virtual bool ShowFileDialog(TextView dialog) = 0;
  virtual Text DialogFileName(TextView dialog) = 0;
  // The file type (the entry of the dialog's filter list, from 0) chosen in
  // the last confirmed run; the initial one before any.
  virtual int DialogFileType(TextView dialog);

  // Handles the window thread's pending events and returns; a quit request
  // stays queued for the main loop. Does nothing on other threads.
  virtual void PumpEvents() = 0;
  // Asks for the main window to close; only posts, from any thread.
  virtual void CloseMainWindow() = 0;
};

// Installs the surface the free functions forward to; nullptr removes it.
void InstallControlSurface(std::shared_ptr<ControlSurface> surface);
std::shared_ptr<ControlSurface> InstalledControlSurface();

// The main window's name for SetControlText: its text is the caption.
inline constexpr TextView kMainWindow{};

// Message-box style bits used by the program.
inline constexpr int kMessageOk = 0x0;
inline constexpr int kMessageIconError = 0x10;
inline constexpr int kMessageIconInformation = 0x40;

void SetControlText(TextView control, TextView text);
void EditAppend(TextView edit, TextView text);
void SetProgressMaximum(TextView bar, int maximum);
void SetProgressPosition(TextView bar, int position);
int GetProgressPosition(TextView bar);
void ListClear(TextView view);
int ListRowCount(TextView view);
int ListInsertRow(TextView view, TextView column0);
void ListSetCell(TextView view, int row, int column, TextView text);
Text ListGetCell(TextView view, int row, int column);
int ListColumnCount(TextView view);
void ListUpdateRows(TextView view, std::vector<ListRowUpdate> updates);
std::shared_ptr<const TableRows> ListTable(TextView view);
// Every cell of ListTable(view), column 0 first, as many columns as the view
// has.
std::vector<std::vector<Text>> ListGetRows(TextView view);
Text ListColumnTitle(TextView view, int column);
std::vector<std::size_t> ListRowOrder(TextView view);
void PostControlText(TextView control, TextView text);
void PostProgressMaximum(TextView bar, int maximum);
void PostProgressPosition(TextView bar, int position);
void PostListClear(TextView view);
void PostListRows(TextView view, std::vector<ListRowUpdate> updates);
void PostListTable(TextView view, std::shared_ptr<const TableRows> rows);
ListRowRange ListShownRows(TextView view);
// An empty title means the default title "信息：".
int ShowMessage(TextView text, int style = kMessageOk, TextView title = {});
bool ShowFileDialog(TextView dialog);
Text DialogFileName(TextView dialog);
int DialogFileType(TextView dialog);
void PumpEvents();
// The same as PumpEvents for callers outside the window's own actions (the
// toolkit translates key presses itself, so the two do not differ here).
void ProcessPendingEvents();
void CloseMainWindow();

}  // namespace korvessa
