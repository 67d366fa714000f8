/*
 * Carries out the program's control operations on the window's widgets, which are found by object
 * name under the window. Calls from other threads run on the window thread through queue_. The
 * Set, List, Show and Dialog functions wait for the result and return a given fallback once the
 * surface is shut down. The Post functions instead gather changes into one open batch that
 * ShowPosted applies later in a single pass. Progress bars keep their own clamped values in
 * progress_, and ShowPosted records the rows each list view shows, for ListShownRows.
 */
#include "system/ui/qtcontrolsurface.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QTextCursor>
#include <algorithm>
#include <optional>
#include <unordered_map>

#include "system/ui/dialogs.h"
#include "system/ui/gbkstring.h"
#include "system/ui/gbktablemodel.h"

namespace korvessa {
namespace {

constexpr int kProgressLimit = 32767;

// Every stored progress value passes through here before it reaches a bar.
int ClampProgress(int value) { return std::clamp(value, 0, kProgressLimit); }

// The edit box works with line feeds; the program's texts end lines with
// CR LF, and a lone CR also starts a line.
QString EditText(TextView text) {
  QString shown = GbkToQString(text);
  // CR LF is replaced before lone CRs, so "a\r\nb" gives one line break, not two.
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return shown;
}

// Adds rows to those already posted: a row posted again keeps its place and
// takes the newer cells, so rows appended at the end stay in their order.
void JoinRows(std::vector<ListRowUpdate>& posted, std::vector<ListRowUpdate> added) {
  // With nothing posted yet, the added updates are taken as they are, duplicates included.
  if (posted.empty()) {
    posted = std::move(added);
    return;
  }
  std::unordered_map<int, std::size_t> at;
  at.reserve(posted.size() + added.size());
  for (std::size_t i = 0; i < posted.size(); ++i) at[posted[i].row] = i;
  for (ListRowUpdate& update : added) {
    // A row not yet posted goes to the end and its place is recorded. A row already posted keeps
    // its place, so an append of row N stays ahead of a later append of N+1, the order UpdateRows
    // needs.
    auto [it, isNew] = at.try_emplace(update.row, posted.size());
    if (isNew) {
      posted.push_back(std::move(update));
    } else {
      posted[it->second].cells = std::move(update.cells);
    }
  }
}

}  // namespace

QtControlSurface::QtControlSurface(QWidget* window) : window_(window) {
  if (window != nullptr) {
    // Destroying the window shuts the surface down, so later work returns its fallback instead of
    // touching widgets.
    destroyedConnection_ = QObject::connect(window, &QObject::destroyed, [this] { Shutdown(); });
  }
}

QtControlSurface::~QtControlSurface() {
  if (queue_.OnWindowThread()) Shutdown();
}

void QtControlSurface::Shutdown() {
  if (!queue_.OnWindowThread()) return;
  // With the queue closed, work on the window thread gets its fallback. The open batch is dropped
  // so that no later Post joins it.
  queue_.Close();
  {
    std::lock_guard lock(postedMutex_);
    openBatch_.reset();
  }
  // Nothing of Qt stays behind, so the last reference may go on any thread.
  if (destroyedConnection_) QObject::disconnect(destroyedConnection_);
  destroyedConnection_ = QMetaObject::Connection();
  window_.clear();
}

template <typename R, typename Work>
R QtControlSurface::OnWindowThread(R fallback, Work work) {
  if (queue_.OnWindowThread()) return queue_.IsClosed() ? fallback : work();
  // The result lives in shared storage: a caller released by Shutdown() may
  // return while the window thread is still running the work (a modal box).
  auto result = std::make_shared<std::optional<R>>();
  bool ran = queue_.RunAndWait([this, result, work = std::move(work)]() mutable {
    // IsShutDown is checked when the work actually runs, because Shutdown may come between
    // queueing and running; the result then stays empty and the caller gets the fallback.
    if (!IsShutDown()) *result = work();
  });
  if (!ran || !result->has_value()) return fallback;
  return std::move(**result);
}

template <typename Work>
void QtControlSurface::OnWindowThread(Work work) {
  // The void form runs on the same path with a bool result that is thrown away.
  OnWindowThread(false, [work = std::move(work)]() mutable {
    work();
    return true;
  });
}

QObject* QtControlSurface::Find(TextView name) const {
  if (window_.isNull()) return nullptr;
  // An empty name stands for the window itself.
  if (name.empty()) return window_.data();
  return window_->findChild<QObject*>(GbkToQString(name));
}

GbkTableModel* QtControlSurface::Table(TextView name) const {
  auto* view = qobject_cast<QAbstractItemView*>(Find(name));
  // Only a view whose model is a GbkTableModel counts as a list.
  return view == nullptr ? nullptr : qobject_cast<GbkTableModel*>(view->model());
}

QtControlSurface::Progress* QtControlSurface::ProgressOf(TextView name) {
  auto* bar = qobject_cast<QProgressBar*>(Find(name));
  if (bar == nullptr) return nullptr;
  // A bar's own values are read, clamped, only the first time its name is seen. After that
  // progress_ holds the values, keyed by name, and the widget is only written.
  auto [it, added] = progress_.try_emplace(Text(name));
  if (added) {
    it->second.minimum = ClampProgress(bar->minimum());
    it->second.maximum = ClampProgress(bar->maximum());
    it->second.position = ClampProgress(bar->value());
  }
  return &it->second;
}

void QtControlSurface::ShowProgress(TextView name, const Progress& progress) {
  auto* bar = qobject_cast<QProgressBar*>(Find(name));
  if (bar == nullptr) return;
  // Minimum and maximum may be stored reversed, so the range is ordered here. E.g. minimum 0 and
  // maximum 0 give range 0..1 with value 0, an empty bar.
  const int low = std::min(progress.minimum, progress.maximum);
  const int high = std::max(progress.minimum, progress.maximum);
  // An empty range would make Qt show a "busy" bar; an empty bar is meant.
  bar->setRange(low, high > low ? high : low + 1);
  // The position is held to low..high, not to the widened range.
  bar->setValue(std::min(high, std::max(progress.position, low)));
}

void QtControlSurface::ReturnFocus() {
  // Without a window manager nobody gives the window the keyboard back when a
  // modal box closes, and Esc would no longer reach it.
  if (!window_.isNull() && window_->isVisible()) window_->activateWindow();
}

void QtControlSurface::ShowText(TextView control, TextView text) {
  QObject* target = Find(control);
  if (target == nullptr) return;
  // The window itself takes the text as its title.
  if (target == window_.data()) {
    // An empty title would make the platform show the program's name.
    window_->setWindowTitle(text.empty() ? QStringLiteral(" ") : GbkToQString(text));
  } else if (auto* label = qobject_cast<QLabel*>(target)) {
    label->setText(GbkToQString(text));
  } else if (auto* edit = qobject_cast<QPlainTextEdit*>(target)) {
    edit->setPlainText(EditText(text));
  } else if (auto* button = qobject_cast<QAbstractButton*>(target)) {
    button->setText(GbkToQString(text));
  } else if (auto* group = qobject_cast<QGroupBox*>(target)) {
    // Widgets of any other kind keep their text.
    group->setTitle(GbkToQString(text));
  }
}

void QtControlSurface::SetControlText(TextView control, TextView text) {
  // Both texts are copied into the closure: a caller released by Shutdown may return while the
  // work is still queued.
  OnWindowThread([this, control = Text(control), text = Text(text)] { ShowText(control, text); });
}

void QtControlSurface::EditAppend(TextView edit, TextView text) {
  OnWindowThread([this, edit = Text(edit), text = Text(text)] {
    auto* box = qobject_cast<QPlainTextEdit*>(Find(edit));
    // An empty text leaves the box unchanged, caret included.
    if (box == nullptr || text.empty()) return;
    // Appended at the end wherever the caret was, without an undo record.
    const bool undo = box->document()->isUndoRedoEnabled();
    box->document()->setUndoRedoEnabled(false);
    QTextCursor cursor(box->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(EditText(text));
    // The caret moves to the end of the new text, and the box scrolls to it.
    box->setTextCursor(cursor);
    box->ensureCursorVisible();
    box->document()->setUndoRedoEnabled(undo);
  });
}

void QtControlSurface::SetProgressMaximum(TextView bar, int maximum) {
  OnWindowThread([this, bar = Text(bar), maximum] {
    Progress* progress = ProgressOf(bar);
    if (progress == nullptr) return;
    // Only the stored maximum changes; the stored position stays, and ShowProgress limits only
    // what is shown.
    progress->maximum = ClampProgress(maximum);
    ShowProgress(bar, *progress);
  });
}

void QtControlSurface::SetProgressPosition(TextView bar, int position) {
  OnWindowThread([this, bar = Text(bar), position] {
    Progress* progress = ProgressOf(bar);
    if (progress == nullptr) return;
    progress->position = ClampProgress(position);
    ShowProgress(bar, *progress);
  });
}

int QtControlSurface::GetProgressPosition(TextView bar) {
  return OnWindowThread(0, [this, bar = Text(bar)] {
    Progress* progress = ProgressOf(bar);
    // Returns the stored position, which may lie outside the bar's range.
    return progress == nullptr ? 0 : progress->position;
  });
}

void QtControlSurface::ListClear(TextView view) {
  OnWindowThread([this, view = Text(view)] {
    if (GbkTableModel* table = Table(view)) table->Clear();
  });
}

int QtControlSurface::ListRowCount(TextView view) {
  return OnWindowThread(0, [this, view = Text(view)] {
    GbkTableModel* table = Table(view);
    return table == nullptr ? 0 : table->RowCount();
  });
}

int QtControlSurface::ListInsertRow(TextView view, TextView column0) {
  return OnWindowThread(-1, [this, view = Text(view), column0 = Text(column0)] {
    GbkTableModel* table = Table(view);
    return table == nullptr ? -1 : table->AppendRow(column0);
  });
}

void QtControlSurface::ListSetCell(TextView view, int row, int column, TextView text) {
  OnWindowThread([this, view = Text(view), row, column, text = Text(text)] {
    if (GbkTableModel* table = Table(view)) table->SetCell(row, column, text);
  });
}

Text QtControlSurface::ListGetCell(TextView view, int row, int column) {
  return OnWindowThread(Text(), [this, view = Text(view), row, column] {
    GbkTableModel* table = Table(view);
    return table == nullptr ? Text() : table->Cell(row, column);
  });
}

int QtControlSurface::ListColumnCount(TextView view) {
  return OnWindowThread(0, [this, view = Text(view)] {
    GbkTableModel* table = Table(view);
    return table == nullptr ? 0 : table->ColumnCount();
  });
}

std::shared_ptr<const TableRows> QtControlSurface::ListTable(TextView view) {
  using Shown = std::shared_ptr<const TableRows>;
  Shown shown = OnWindowThread(Shown(), [this, view = Text(view)] {
    GbkTableModel* table = Table(view);
    return table == nullptr ? Shown() : table->Table();
  });
  // A missing list gives an empty table, so the result is never null.
  return shown ? shown : std::make_shared<OwnedTextRows>(std::vector<std::vector<Text>>());
}

void QtControlSurface::ListUpdateRows(TextView view, std::vector<ListRowUpdate> updates) {
  OnWindowThread([this, view = Text(view), updates = std::move(updates)]() mutable {
    if (GbkTableModel* table = Table(view)) table->UpdateRows(std::move(updates));
  });
}

Text QtControlSurface::ListColumnTitle(TextView view, int column) {
  return OnWindowThread(Text(), [this, view = Text(view), column] {
    GbkTableModel* table = Table(view);
    if (table == nullptr) return Text();
    // Titles are read into a buffer of 1,024 bytes.
    Text title = table->ColumnTitle(column);
    // 1023 bytes leave room in that buffer for the terminating zero.
    if (title.size() > 1023) title.resize(1023);
    return title;
  });
}

std::vector<std::size_t> QtControlSurface::ListRowOrder(TextView view) {
  using Order = std::vector<std::size_t>;
  return OnWindowThread(Order(), [this, view = Text(view)] {
    GbkTableModel* table = Table(view);
    return table == nullptr ? Order() : table->RowOrder();
  });
}

template <typename Change>
void QtControlSurface::Post(Change change) {
  // The whole Post holds postedMutex_. A batch is therefore either still open and takes the
  // change, or already taken by ShowPosted, which resets openBatch_ under the same lock.
  std::lock_guard lock(postedMutex_);
  if (!openBatch_) {
    auto batch = std::make_shared<PostedBatch>();
    // A batch is queued as soon as it opens, and changes join it until ShowPosted runs. If the
    // queue refuses the batch, the change is dropped.
    if (!queue_.Post([this, batch] { ShowPosted(batch); })) return;
    openBatch_ = std::move(batch);
  }
  change(*openBatch_);
}

void QtControlSurface::ShowPosted(const std::shared_ptr<PostedBatch>& batch) {
  PostedBatch posted;
  {
    std::lock_guard lock(postedMutex_);
    // Only the batch this run belongs to is closed, so later posts open a new one.
    if (openBatch_ == batch) openBatch_.reset();
    // Moved out under the lock, so the widgets are updated without holding it.
    posted = std::move(*batch);
  }
  // A batch queued before Shutdown is dropped here.
  if (IsShutDown()) return;
  // Rows first: whatever a label says afterwards is then already in the table.
  for (auto& [name, list] : posted.lists) {
    GbkTableModel* table = Table(name);
    if (table == nullptr) continue;
    // Clear runs first, then the finished table, then the row updates. PostListTable drops rows
    // posted earlier in the batch, so only rows posted after it are applied on top.
    if (list.clear) table->Clear();
    if (list.table) table->ShowRows(std::move(list.table));
    if (!list.rows.empty()) table->UpdateRows(std::move(list.rows));
  }
  for (const auto& [name, bar] : posted.bars) {
    Progress* progress = ProgressOf(name);
    if (progress == nullptr) continue;
    // Only the posted parts change; the other stored value stays.
    if (bar.maximum) progress->maximum = ClampProgress(*bar.maximum);
    if (bar.position) progress->position = ClampProgress(*bar.position);
    ShowProgress(name, *progress);
  }
  // Each control gets only its last posted text, because later posts overwrite its batch entry.
  for (const auto& [name, text] : posted.texts) ShowText(name, text);
  for (const auto& entry : posted.lists) NoteShownRows(entry.first);
}

void QtControlSurface::NoteShownRows(TextView name) {
  ListRowRange range;
  auto* view = qobject_cast<QAbstractItemView*>(Find(name));
  if (view != nullptr && view->model() != nullptr) {
    const QRect area = view->viewport()->rect();
    // indexAt gives -1 when no row lies at the top of the viewport; the range then stays at its
    // default.
    const int first = view->indexAt(area.topLeft()).row();
    if (first >= 0) {
      int last = view->indexAt(area.bottomLeft()).row();
      // The rows end above the bottom of the view.
      if (last < 0) last = view->model()->rowCount() - 1;
      // E.g. rows 20 to 39 visible give the range {20, 20}.
      range = ListRowRange{first, last - first + 1};
    }
  }
  std::lock_guard lock(postedMutex_);
  // Stored under postedMutex_ because ListShownRows reads it from any thread.
  shownRows_[Text(name)] = range;
}

void QtControlSurface::PostControlText(TextView control, TextView text) {
  // On the window thread the change is applied at once instead of batched.
  if (queue_.OnWindowThread()) return SetControlText(control, text);
  // The references are used only inside Post, under its lock, before this call returns.
  Post([&](PostedBatch& batch) { batch.texts[Text(control)] = Text(text); });
}

void QtControlSurface::PostProgressMaximum(TextView bar, int maximum) {
  if (queue_.OnWindowThread()) return SetProgressMaximum(bar, maximum);
  Post([&](PostedBatch& batch) { batch.bars[Text(bar)].maximum = maximum; });
}

void QtControlSurface::PostProgressPosition(TextView bar, int position) {
  if (queue_.OnWindowThread()) return SetProgressPosition(bar, position);
  Post([&](PostedBatch& batch) { batch.bars[Text(bar)].position = position; });
}

void QtControlSurface::PostListClear(TextView view) {
  if (queue_.OnWindowThread()) return ListClear(view);
  Post([&](PostedBatch& batch) {
    PostedList cleared;
    cleared.clear = true;
    // A clear replaces everything posted for this list earlier in the batch.
    batch.lists[Text(view)] = std::move(cleared);
  });
}

void QtControlSurface::PostListRows(TextView view, std::vector<ListRowUpdate> updates) {
  if (queue_.OnWindowThread()) return ListUpdateRows(view, std::move(updates));
  // The rows join those already posted for the list, keeping their append order.
  Post([&](PostedBatch& batch) { JoinRows(batch.lists[Text(view)].rows, std::move(updates)); });
}

void QtControlSurface::PostListTable(TextView view, std::shared_ptr<const TableRows> rows) {
  // A null table is posted as a clear.
  if (!rows) return PostListClear(view);
  if (queue_.OnWindowThread()) {
    if (IsShutDown()) return;
    if (GbkTableModel* table = Table(view)) table->ShowRows(std::move(rows));
    return;
  }
  Post([&](PostedBatch& batch) {
    PostedList& list = batch.lists[Text(view)];
    list.table = std::move(rows);
    // Rows posted earlier in this batch are dropped, since the table replaces them.
    list.rows.clear();
  });
}

ListRowRange QtControlSurface::ListShownRows(TextView view) {
  std::lock_guard lock(postedMutex_);
  auto it = shownRows_.find(Text(view));
  // Gives the rows noted when the last batch was applied; a list never noted gives the default
  // range.
  return it == shownRows_.end() ? ListRowRange() : it->second;
}

int QtControlSurface::ShowMessage(TextView text, int style, TextView title) {
  return OnWindowThread(0, [this, text = Text(text), style, title = Text(title)] {
    const int pressed = RunMessageBox(window_.data(), text, style, title);
    // Focus goes back to the window whatever button was pressed.
    ReturnFocus();
    return pressed;
  });
}

bool QtControlSurface::ShowFileDialog(TextView dialog) {
  return OnWindowThread(false, [this, dialog = Text(dialog)] {
    auto* component = qobject_cast<FileDialogComponent*>(Find(dialog));
    if (component == nullptr) return false;
    // The settings are copied: the dialog's loop may see the window go.
    FileDialogSettings settings = component->Settings();
    // The QPointer notices if the component is deleted during the modal loop; nothing is then
    // stored and the result is false.
    QPointer<FileDialogComponent> alive(component);
    const bool confirmed = RunFileDialog(window_.data(), settings);
    ReturnFocus();
    if (!confirmed || alive.isNull()) return false;
    // Only the chosen name and file type are written back, so other settings keep whatever they
    // hold now.
    alive->Settings().fileName = settings.fileName;
    alive->Settings().filterIndex = settings.filterIndex;
    return true;
  });
}

Text QtControlSurface::DialogFileName(TextView dialog) {
  return OnWindowThread(Text(), [this, dialog = Text(dialog)] {
    auto* component = qobject_cast<FileDialogComponent*>(Find(dialog));
    return component == nullptr ? Text() : component->Settings().fileName;
  });
}

int QtControlSurface::DialogFileType(TextView dialog) {
  return OnWindowThread(0, [this, dialog = Text(dialog)] {
    auto* component = qobject_cast<FileDialogComponent*>(Find(dialog));
    // A negative filter index reads as 0.
    return component == nullptr ? 0 : std::max(component->Settings().filterIndex, 0);
  });
}

void QtControlSurface::PumpEvents() {
  if (!queue_.OnWindowThread()) return;
  // Handles what is pending and returns. A quit that arrives here only marks
  // the main loop to end; the loop ends once the running action returns to it.
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void QtControlSurface::CloseMainWindow() {
  // Queued rather than run, so the close happens on the window thread after the caller returns,
  // and not at all once the surface is shut down.
  queue_.Post([this] {
    if (!IsShutDown() && !window_.isNull()) window_->close();
  });
}

}  // namespace korvessa
