/*
 * Builds the program's fixed-size window from absolutely placed controls, each given a name
 * through Name, and wires the five buttons to a ButtonActions set whose calls are guarded against
 * running out of memory. The keyword table gets its model, titles and least widths from kColumns.
 * Dropped local files are accepted during the drag, but handled only after the drop ends:
 * AddDroppedFiles copies each one through AddReportFile, asking before a replacement, then
 * refreshes the list once and reports refused files in one message. Closing runs the stored close
 * callback once.
 */
#include "app/mainwindow.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QGroupBox>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QUrl>
#include <new>

#include "app/keywordtableview.h"
#include "app/reportdrop.h"
#include "app/window_texts.h"
#include "merge/column_texts.h"
#include "system/controls.h"
#include "system/nativepath.h"
#include "system/threads.h"
#include "system/ui/dialogs.h"
#include "system/ui/gbkstring.h"
#include "system/ui/gbktablemodel.h"
#include "system/ui/ui_texts.h"
#include "workflow/actions.h"
#include "workflow/control_texts.h"
#include "workflow/workingfolder.h"

// The icon is compiled into this library; a static library needs the explicit
// registration, which only works from the global namespace.
static void RegisterWindowResources() { Q_INIT_RESOURCE(korvessa); }

namespace korvessa {
namespace {

namespace t = window_texts;
namespace names = control_texts;
namespace columns = column_texts;

// A table column's title and least width.
struct ColumnLayout {
  TextView title;
  int width;
};

// 850 px in all: wider than the table, which therefore scrolls sideways.
// The least widths: number columns widen to their widest text after a merge.
constexpr ColumnLayout kColumns[] = {
    {columns::kColumn0, 50},  {columns::kColumn1, 300}, {columns::kColumn2, 50},
    {columns::kColumn3, 100}, {columns::kColumn4, 100}, {columns::kColumn5, 100},
    {columns::kColumn6, 150},
};
// Index of the text-sorted column, the 300 px one.
constexpr int kKeywordColumn = 1;

// Object names come from GBK text; the tab order below finds the buttons by these names.
void Name(QObject* object, TextView name) { object->setObjectName(GbkToQString(name)); }

// Not being a default button keeps Enter from pressing it; a non-centred button's text is
// left-aligned with a small indent. An empty action makes the click do nothing.
QPushButton* AddButton(QWidget* parent, TextView name, TextView text, QRect geometry, bool centred,
                       const std::function<void()>& action) {
  auto* button = new QPushButton(GbkToQString(text), parent);
  Name(button, name);
  button->setGeometry(geometry);
  button->setAutoDefault(false);
  button->setDefault(false);
  button->setFocusPolicy(Qt::StrongFocus);
  if (!centred) button->setStyleSheet(QStringLiteral("text-align: left; padding-left: 6px;"));
  QObject::connect(button, &QPushButton::clicked, button, [action] {
    // Running short of memory ends the action, not the program; the action
    // has given its memory back by the time the message shows.
    try {
      if (action) action();
    } catch (const std::bad_alloc&) {
      ShowOutOfMemory();
    }
  });
  return button;
}

constexpr int kMessageIconWarning = 0x30;

// Asks whether the file of that name in the working folder is replaced; a
// test answers through the message-box seam (Yes replaces).
bool AskReplace(QWidget* parent, TextView name) {
  const Text question = ConcatText(t::kDropReplaceQuestion, "\n", name);
  int answer = 0;
  // When the test seam holds an answer the box is not shown, and only answer 5 counts as
  // replacing.
  if (TakeMessageAnswer(ShownMessage{question, Text(ui_texts::kDefaultMessageTitle), 0x24},
                        answer)) {
    return answer == 5;
  }
  QMessageBox box(QMessageBox::Question, GbkToQString(ui_texts::kDefaultMessageTitle),
                  GbkToQString(question), QMessageBox::NoButton, parent);
  QPushButton* replace = box.addButton(GbkToQString(t::kDropReplace), QMessageBox::AcceptRole);
  QPushButton* skip = box.addButton(GbkToQString(t::kDropSkip), QMessageBox::RejectRole);
  // Skip is both default and escape button, so Enter, Esc or closing the box keeps the existing
  // file.
  box.setDefaultButton(skip);
  box.setEscapeButton(skip);
  box.exec();
  return box.clickedButton() == replace;
}

// One local file is enough to accept a drag; dropEvent later skips the non-local URLs.
bool HasLocalFiles(const QMimeData* mime) {
  if (mime == nullptr || !mime->hasUrls()) return false;
  for (const QUrl& url : mime->urls()) {
    if (url.isLocalFile()) return true;
  }
  return false;
}

}  // namespace

// Merge and export run on new threads; the other actions run on the window thread.
ButtonActions ProgramButtonActions() {
  return ButtonActions{
      .openWorkingFolder = OpenWorkingFolder,
      .openConversionTemplate = OpenConversionTemplate,
      .refreshReportFileList = RefreshReportFileList,
      // A failed thread start is ignored.
      .startMerge = [] { StartThread(MergeReports); },
      .exportToFile = [] { StartThread(ExportToFile); },
  };
}

MainWindow::MainWindow(ButtonActions actions) : actions_(std::move(actions)) {
  // No maximize button; with the fixed size the window cannot be resized.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setFixedSize(kClientWidth, kClientHeight);
  // An empty title would make the platform show the program's name instead.
  setWindowTitle(QStringLiteral(" "));
  // The resources are registered before the icon is loaded from its resource path.
  RegisterWindowResources();
  setWindowIcon(QIcon(QStringLiteral(":/korvessa-icon.png")));

  // Controls in their creation order.
  FileDialogSettings dialog;
  dialog.save = true;
  dialog.fileName = Text(t::kDialogFileName);
  dialog.filter = Text(t::kDialogFilter);
  dialog.filterIndex = 0;
  dialog.defaultExtension = Text(t::kDialogExtension);
  dialog.overwritePrompt = true;
  dialog.pathMustExist = true;
  // Its settings stay with the component; button ⑤ sets the start folder again before each export.
  auto* saveDialog = new FileDialogComponent(dialog, this);
  Name(saveDialog, names::kDialogName);

  auto* label = new QLabel(this);
  Name(label, names::kLabelName);
  label->setGeometry(712, 32, 56, 24);
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  label->setWordWrap(false);
  label->setAutoFillBackground(false);
  label->setFocusPolicy(Qt::NoFocus);
  QPalette labelColors = label->palette();
  labelColors.setColor(QPalette::WindowText, Qt::black);
  label->setPalette(labelColors);

  auto* progress = new QProgressBar(this);
  Name(progress, names::kProgressName);
  progress->setGeometry(296, 28, 400, 32);
  progress->setOrientation(Qt::Horizontal);
  progress->setRange(0, 100);
  progress->setValue(0);
  progress->setTextVisible(false);
  progress->setFocusPolicy(Qt::NoFocus);
  // Drawn in segments, without a border.
  progress->setStyleSheet(
      QStringLiteral("QProgressBar { border: none; background-color: palette(base); }"
                     "QProgressBar::chunk { background-color: palette(highlight); width: 8px; "
                     "margin: 2px 1px; }"));

  AddButton(this, names::kButton5Name, t::kButton5Text, QRect(24, 73, 117, 32), false,
            actions_.openConversionTemplate);
  // An installed program's dialog starts in the working folder among the
  // user's documents, not in the program's folder that the user cannot write.
  AddButton(this, names::kButton4Name, t::kButton4Text, QRect(167, 29, 117, 32), false,
            [saveDialog, exportToFile = actions_.exportToFile] {
              saveDialog->Settings().initialFolder = SaveDialogStartFolder();
              if (exportToFile) exportToFile();
            });
  AddButton(this, names::kButton3Name, t::kButton3Text, QRect(24, 28, 117, 32), true,
            actions_.openWorkingFolder);

  auto* group = new QGroupBox(GbkToQString(t::kGroupTitle), this);
  Name(group, names::kGroupName);
  group->setGeometry(168, 72, 608, 126);
  group->setAlignment(Qt::AlignLeft);
  group->setFocusPolicy(Qt::NoFocus);

  auto* edit = new QPlainTextEdit(group);
  Name(edit, names::kEditName);
  edit->setGeometry(8, 20, 592, 100);
  edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  edit->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  edit->setUndoRedoEnabled(false);
  edit->setEnabled(false);
  QPalette editColors = edit->palette();
  // Base is white in every colour group, so the disabled box still has a white background.
  for (auto colorGroup : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    editColors.setColor(colorGroup, QPalette::Base, Qt::white);
  }
  editColors.setColor(QPalette::Active, QPalette::Text, Qt::black);
  editColors.setColor(QPalette::Inactive, QPalette::Text, Qt::black);
  edit->setPalette(editColors);

  AddButton(this, names::kButton2Name, t::kButton2Text, QRect(24, 118, 117, 32), false,
            actions_.refreshReportFileList);

  std::vector<Text> titles;
  for (const ColumnLayout& column : kColumns) titles.emplace_back(column.title);
  std::vector<int> widths;
  for (const ColumnLayout& column : kColumns) widths.push_back(column.width);
  auto* table = new KeywordTableView(this);
  Name(table, names::kTableName);
  // The model is parented to the table, which therefore owns it.
  table->SetTable(new GbkTableModel(std::move(titles), table), kKeywordColumn, std::move(widths));
  table->setGeometry(8, 224, 792, 336);

  AddButton(this, names::kButton1Name, t::kButton1Text, QRect(24, 165, 117, 32), false,
            actions_.startMerge);

  // The Tab key visits the buttons in the order of their numbers, then the table.
  auto* b1 = findChild<QWidget*>(GbkToQString(names::kButton3Name));
  auto* b2 = findChild<QWidget*>(GbkToQString(names::kButton5Name));
  auto* b3 = findChild<QWidget*>(GbkToQString(names::kButton2Name));
  auto* b4 = findChild<QWidget*>(GbkToQString(names::kButton1Name));
  auto* b5 = findChild<QWidget*>(GbkToQString(names::kButton4Name));
  setTabOrder(b1, b2);
  setTabOrder(b2, b3);
  setTabOrder(b3, b4);
  setTabOrder(b4, b5);
  setTabOrder(b5, table);

  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  // Esc closes the window, which reaches closeEvent and the close callback.
  connect(escape, &QShortcut::activated, this, &QWidget::close);

  setAcceptDrops(true);
}

// Both the enter and move events must accept, or the drop is refused while the pointer moves.
void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
  if (HasLocalFiles(event->mimeData())) event->acceptProposedAction();
}

void MainWindow::dragMoveEvent(QDragMoveEvent* event) {
  if (HasLocalFiles(event->mimeData())) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
  QStringList paths;
  for (const QUrl& url : event->mimeData()->urls()) {
    if (url.isLocalFile()) paths.push_back(url.toLocalFile());
  }
  // With no local file the drop is not accepted.
  if (paths.isEmpty()) return;
  event->acceptProposedAction();
  // The files are copied once the drop is over: the file manager that
  // dragged them waits for the drop to end, not for the questions.
  QTimer::singleShot(0, this, [this, paths] { AddDroppedFiles(paths); });
}

void MainWindow::AddDroppedFiles(const QStringList& paths) {
  const Text folder = WorkingFolderPath();
  Text refused;
  bool added = false;
  for (const QString& path : paths) {
    // The native path is encoded to the local 8-bit form, then turned into GBK for AddReportFile.
    const Text gbkPath = GbkPathFromNative(QFile::encodeName(path).toStdString());
    const DropOutcome outcome =
        AddReportFile(gbkPath, folder, [this](TextView name) { return AskReplace(this, name); });
    TextView reason;
    // Copied and replaced files mean a refresh; skipped ones and those already there pass
    // silently; folders, non-reports and failures each add a reason.
    switch (outcome) {
      case DropOutcome::kCopied:
      case DropOutcome::kReplaced:
        added = true;
        break;
      case DropOutcome::kSkipped:
      case DropOutcome::kAlreadyThere:
        break;
      case DropOutcome::kFolder:
        reason = t::kDropIsFolder;
        break;
      case DropOutcome::kNotAReport:
        reason = t::kDropNotReport;
        break;
      case DropOutcome::kFailed:
        reason = t::kDropFailed;
        break;
    }
    // Each refused file adds a new line with its path and reason, so the message lists one file
    // per line after kDropRefused.
    if (!reason.empty()) refused = ConcatText(refused, "\n", gbkPath, reason);
  }
  // One refresh for the whole drop, only if some file was added.
  if (added && actions_.refreshReportFileList) actions_.refreshReportFileList();
  if (!refused.empty()) {
    ShowMessage(ConcatText(t::kDropRefused, refused), kMessageIconWarning);
  }
}

void MainWindow::MoveToScreenCentre() {
  // Falls back to the primary screen when the window has none yet; with neither it stays where it
  // is.
  QScreen* screen = this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect area = screen->geometry();
  // Centred by the outer size because move places the frame: on a 1920 x 1080 screen at 0,0 the
  // window goes to 553, 241.
  move(area.x() + (area.width() - kOuterWidth) / 2, area.y() + (area.height() - kOuterHeight) / 2);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  event->accept();
  // closed_ lets the callback run only the first time, though every close is accepted.
  if (closed_) return;
  closed_ = true;
  if (onClosed_) onClosed_();
}

}  // namespace korvessa
