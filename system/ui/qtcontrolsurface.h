// The controls of the Qt main window behind the program's control operations.
//
// Controls are found by object name (the stored names, converted from GBK);
// the empty name is the window itself, whose text is the caption. Kinds:
// QLabel, QPlainTextEdit, QAbstractButton and QGroupBox take SetControlText;
// QPlainTextEdit takes EditAppend; QProgressBar the progress operations; a
// QAbstractItemView over a GbkTableModel the list operations; a
// FileDialogComponent (system/ui/dialogs.h) ShowFileDialog and DialogFileName.
// An operation on a name that is missing or of another kind does nothing.
//
// Threads: a call on the window thread runs at once. A call from any other
// thread is queued to the window thread and returns when it has run there, so
// one thread's calls take effect in order; the window stays responsive
// meanwhile. CloseMainWindow only queues the close, from any thread.
//
// Posted changes from other threads gather in one open batch, which a single
// queued routine shows; further posts join the batch until that routine
// takes it, so a busy window thread makes the newest changes once instead of
// every change in turn. The routine is queued when the batch opens, ahead of
// any call that waits for the window thread afterwards, so such a call sees
// the changes posted before it. A list view handed a table (PostListTable)
// reads its cells from that table.
//
// Shutdown: when the window goes away, the owner calls Shutdown() on the
// window thread. From then on every operation does nothing and gives the empty
// result (empty text, 0, -1 for ListInsertRow, false), and threads that were
// waiting for the window thread are released with that empty result at once.
// The window thread may therefore wait for background threads afterwards
// without a deadlock. Shutdown() also runs when the window is destroyed.
//
// Message boxes and the file dialog can be answered by tests through
// system/ui/dialogseams.h.
#pragma once

#include <QPointer>
#include <QWidget>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "system/controls.h"
#include "system/ui/windowthreadqueue.h"

namespace korvessa {

class GbkTableModel;

class QtControlSurface final : public ControlSurface {
 public:
  // On the window thread, with the window and its controls built.
  explicit QtControlSurface(QWidget* window);
  ~QtControlSurface() override;

  void Shutdown();
  bool IsShutDown() const { return queue_.IsClosed(); }

  void SetControlText(TextView control, TextView text) override;
  void EditAppend(TextView edit, TextView text) override;
  void SetProgressMaximum(TextView bar, int maximum) override;
  void SetProgressPosition(TextView bar, int position) override;
  int GetProgressPosition(TextView bar) override;
  void ListClear(TextView view) override;
  int ListRowCount(TextView view) override;
  int ListInsertRow(TextView view, TextView column0) override;
  void ListSetCell(TextView view, int row, int column, TextView text) override;
  Text ListGetCell(TextView view, int row, int column) override;
  int ListColumnCount(TextView view) override;
  std::shared_ptr<const TableRows> ListTable(TextView view) override;
  void ListUpdateRows(TextView view, std::vector<ListRowUpdate> updates) override;
  Text ListColumnTitle(TextView view, int column) override;
  std::vector<std::size_t> ListRowOrder(TextView view) override;
  void PostControlText(TextView control, TextView text) override;
  void PostProgressMaximum(TextView bar, int maximum) override;
  void PostProgressPosition(TextView bar, int position) override;
  void PostListClear(TextView view) override;
  void PostListRows(TextView view, std::vector<ListRowUpdate> updates) override;
  void PostListTable(TextView view, std::shared_ptr<const TableRows> rows) override;
  ListRowRange ListShownRows(TextView view) override;
  int ShowMessage(TextView text, int style, TextView title) override;
  bool ShowFileDialog(TextView dialog) override;
  Text DialogFileName(TextView dialog) override;
  int DialogFileType(TextView dialog) override;
  void PumpEvents() override;
  void CloseMainWindow() override;

 private:
  struct Progress {
    int minimum = 0;
    int maximum = 100;
    int position = 0;
  };

  // Changes posted from other threads and not yet made, per control name.
  struct PostedList {
    bool clear = false;
    std::shared_ptr<const TableRows> table;
    std::vector<ListRowUpdate> rows;  // each row once, with its newest cells
  };
  struct PostedProgress {
    std::optional<int> maximum;
    std::optional<int> position;
  };
  struct PostedBatch {
    std::map<Text, PostedList> lists;
    std::map<Text, PostedProgress> bars;
    std::map<Text, Text> texts;
  };

  // Adds a change to the open batch (under postedMutex_), opening one and
  // queueing its showing when there is none.
  template <typename Change>
  void Post(Change change);
  // Window thread: takes the batch and makes its changes.
  void ShowPosted(const std::shared_ptr<PostedBatch>& batch);
  void NoteShownRows(TextView view);

  // Runs `work` (which must copy what it needs) on the window thread and
  // returns its result, or `fallback` once the surface is shut down.
  template <typename R, typename Work>
  R OnWindowThread(R fallback, Work work);
  template <typename Work>
  void OnWindowThread(Work work);

  // Window thread only.
  QObject* Find(TextView name) const;
  GbkTableModel* Table(TextView name) const;
  Progress* ProgressOf(TextView name);
  void ShowProgress(TextView name, const Progress& progress);
  void ShowText(TextView control, TextView text);
  void ReturnFocus();

  WindowThreadQueue queue_;
  QPointer<QWidget> window_;
  QMetaObject::Connection destroyedConnection_;
  std::map<Text, Progress> progress_;

  std::mutex postedMutex_;
  std::shared_ptr<PostedBatch> openBatch_;  // null when none is open
  std::map<Text, ListRowRange> shownRows_;  // under postedMutex_
};

}  // namespace korvessa
