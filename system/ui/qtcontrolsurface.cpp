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

#include "system/ui/dialogs.h"
#include "system/ui/gbkstring.h"
#include "system/ui/gbktablemodel.h"

namespace korvessa {
namespace {

constexpr int kProgressLimit = 32767;

int ClampProgress(int value) { return std::clamp(value, 0, kProgressLimit); }

// The edit box works with line feeds; the program's texts end lines with
// CR LF, and a lone CR also starts a line.
QString EditText(TextView text) {
  QString shown = GbkToQString(text);
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return shown;
}

}  // namespace

QtControlSurface::QtControlSurface(QWidget* window) : window_(window) {
  if (window != nullptr) {
    destroyedConnection_ = QObject::connect(window, &QObject::destroyed, [this] { Shutdown(); });
  }
}

QtControlSurface::~QtControlSurface() {
  if (queue_.OnWindowThread()) Shutdown();
}

void QtControlSurface::Shutdown() {
  if (!queue_.OnWindowThread()) return;
  queue_.Close();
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
    if (!IsShutDown()) *result = work();
  });
  if (!ran || !result->has_value()) return fallback;
  return std::move(**result);
}

template <typename Work>
void QtControlSurface::OnWindowThread(Work work) {
  OnWindowThread(false, [work = std::move(work)]() mutable {
    work();
    return true;
  });
}

QObject* QtControlSurface::Find(TextView name) const {
  if (window_.isNull()) return nullptr;
  if (name.empty()) return window_.data();
  return window_->findChild<QObject*>(GbkToQString(name));
}

GbkTableModel* QtControlSurface::Table(TextView name) const {
  auto* view = qobject_cast<QAbstractItemView*>(Find(name));
  return view == nullptr ? nullptr : qobject_cast<GbkTableModel*>(view->model());
}

QtControlSurface::Progress* QtControlSurface::ProgressOf(TextView name) {
  auto* bar = qobject_cast<QProgressBar*>(Find(name));
  if (bar == nullptr) return nullptr;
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
  const int low = std::min(progress.minimum, progress.maximum);
  const int high = std::max(progress.minimum, progress.maximum);
  // An empty range would make Qt show a "busy" bar; an empty bar is meant.
  bar->setRange(low, high > low ? high : low + 1);
  bar->setValue(std::min(high, std::max(progress.position, low)));
}

void QtControlSurface::ReturnFocus() {
  // Without a window manager nobody gives the window the keyboard back when a
  // modal box closes, and Esc would no longer reach it.
  if (!window_.isNull() && window_->isVisible()) window_->activateWindow();
}

void QtControlSurface::SetControlText(TextView control, TextView text) {
  OnWindowThread([this, control = Text(control), text = Text(text)] {
    QObject* target = Find(control);
    if (target == nullptr) return;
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
      group->setTitle(GbkToQString(text));
    }
  });
}

void QtControlSurface::EditAppend(TextView edit, TextView text) {
  OnWindowThread([this, edit = Text(edit), text = Text(text)] {
    auto* box = qobject_cast<QPlainTextEdit*>(Find(edit));
    if (box == nullptr || text.empty()) return;
    // Appended at the end wherever the caret was, without an undo record.
    const bool undo = box->document()->isUndoRedoEnabled();
    box->document()->setUndoRedoEnabled(false);
    QTextCursor cursor(box->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(EditText(text));
    box->setTextCursor(cursor);
    box->ensureCursorVisible();
    box->document()->setUndoRedoEnabled(undo);
  });
}

void QtControlSurface::SetProgressMaximum(TextView bar, int maximum) {
  OnWindowThread([this, bar = Text(bar), maximum] {
    Progress* progress = ProgressOf(bar);
    if (progress == nullptr) return;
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

std::vector<std::vector<Text>> QtControlSurface::ListGetRows(TextView view) {
  using Rows = std::vector<std::vector<Text>>;
  return OnWindowThread(Rows(), [this, view = Text(view)] {
    GbkTableModel* table = Table(view);
    return table == nullptr ? Rows() : table->Rows();
  });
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
    if (title.size() > 1023) title.resize(1023);
    return title;
  });
}

int QtControlSurface::ShowMessage(TextView text, int style, TextView title) {
  return OnWindowThread(0, [this, text = Text(text), style, title = Text(title)] {
    const int pressed = RunMessageBox(window_.data(), text, style, title);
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
    QPointer<FileDialogComponent> alive(component);
    const bool confirmed = RunFileDialog(window_.data(), settings);
    ReturnFocus();
    if (!confirmed || alive.isNull()) return false;
    alive->Settings().fileName = settings.fileName;
    return true;
  });
}

Text QtControlSurface::DialogFileName(TextView dialog) {
  return OnWindowThread(Text(), [this, dialog = Text(dialog)] {
    auto* component = qobject_cast<FileDialogComponent*>(Find(dialog));
    return component == nullptr ? Text() : component->Settings().fileName;
  });
}

void QtControlSurface::PumpEvents() {
  if (!queue_.OnWindowThread()) return;
  // Handles what is pending and returns. A quit that arrives here only marks
  // the main loop to end; the loop ends once the running action returns to it.
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void QtControlSurface::CloseMainWindow() {
  queue_.Post([this] {
    if (!IsShutDown() && !window_.isNull()) window_->close();
  });
}

}  // namespace korvessa
