// The main window as laid out: controls, their kinds, places, texts and
// settings, the button bindings and the keys.
#include "app/mainwindow.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include "system/files.h"
#include "system/nativepath.h"
#include "system/ui/dialogs.h"
#include "tests/app/windowfixture.h"
#include "tests/support/scopedenvironment.h"
#include "tests/support/tempfolder.h"
#include "workflow/workingfolder.h"

namespace korvessa::testing {
namespace {

// The control categories the layout table uses; IsKind ties each to the Qt class it must cast to,
// and TextOf ties each to where its text is read.
enum class Kind { Dialog, Label, Progress, Button, Group, Edit, Table };

// One expected control: the name that findChild looks up, and the kind, geometry and text the
// first test compares.
struct ControlCase {
  const char* name;
  Kind kind;
  QRect geometry;  // relative to the parent; none for the dialog
  const char* text;
};

// In creation order; "编辑框2" lies inside "分组框1".
const ControlCase kLayout[] = {
    {"通用对话框1", Kind::Dialog, QRect(), ""},
    {"透明标签1", Kind::Label, QRect(712, 32, 56, 24), ""},
    {"进度条1", Kind::Progress, QRect(296, 28, 400, 32), ""},
    {"按钮5", Kind::Button, QRect(24, 73, 117, 32), "②批量转换txt"},
    {"按钮4", Kind::Button, QRect(167, 29, 117, 32), "⑤导出文本并打开"},
    {"按钮3", Kind::Button, QRect(24, 28, 117, 32), "①打开文件存放地址"},
    {"分组框1", Kind::Group, QRect(168, 72, 608, 126), "文件列表"},
    {"编辑框2", Kind::Edit, QRect(8, 20, 592, 100), ""},
    {"按钮2", Kind::Button, QRect(24, 118, 117, 32), "③获取文件列表"},
    {"超级列表框1", Kind::Table, QRect(8, 224, 792, 336), ""},
    {"按钮1", Kind::Button, QRect(24, 165, 117, 32), "④整合数据"},
};

// The label and button text, the group box title or the edit's plain text; Dialog, Progress and
// Table give an empty QString, which matches their "" entries. The cast result is not checked, so
// the object must already be of the given kind.
QString TextOf(QObject* object, Kind kind) {
  switch (kind) {
    case Kind::Label:
      return qobject_cast<QLabel*>(object)->text();
    case Kind::Button:
      return qobject_cast<QAbstractButton*>(object)->text();
    case Kind::Group:
      return qobject_cast<QGroupBox*>(object)->title();
    case Kind::Edit:
      return qobject_cast<QPlainTextEdit*>(object)->toPlainText();
    default:
      return QString();
  }
}

// Button is checked against QPushButton, which is narrower than the QAbstractButton that TextOf
// reads, so a tool button would fail here.
bool IsKind(QObject* object, Kind kind) {
  switch (kind) {
    case Kind::Dialog:
      return qobject_cast<FileDialogComponent*>(object) != nullptr;
    case Kind::Label:
      return qobject_cast<QLabel*>(object) != nullptr;
    case Kind::Progress:
      return qobject_cast<QProgressBar*>(object) != nullptr;
    case Kind::Button:
      return qobject_cast<QPushButton*>(object) != nullptr;
    case Kind::Group:
      return qobject_cast<QGroupBox*>(object) != nullptr;
    case Kind::Edit:
      return qobject_cast<QPlainTextEdit*>(object) != nullptr;
    case Kind::Table:
      return qobject_cast<QTableView*>(object) != nullptr;
  }
  // Reached only by a value outside the enum, such as a cast integer; it also keeps the function
  // from ending without a return.
  return false;
}

using MainWindowTest = WindowFixture;

TEST_F(MainWindowTest, ControlsHaveTheirNamesKindsPlacesAndTexts) {
  for (const ControlCase& c : kLayout) {
    // Labels every failure in this iteration with the control's name.
    SCOPED_TRACE(c.name);
    // findChild searches recursively, so it also finds 编辑框2 inside the group box.
    auto* object = window->findChild<QObject*>(QString::fromUtf8(c.name));
    // Stops the whole test, because the following lines would dereference a null pointer.
    ASSERT_NE(object, nullptr);
    EXPECT_TRUE(IsKind(object, c.kind));
    // Objects that are not widgets skip the geometry and visibility checks, so only their kind and
    // text are compared.
    if (auto* widget = qobject_cast<QWidget*>(object)) {
      // geometry() is relative to the parent, so 编辑框2's (8, 20) is measured inside 分组框1, not
      // inside the window.
      EXPECT_EQ(widget->geometry(), c.geometry);
      EXPECT_TRUE(widget->isVisible());
    }
    EXPECT_EQ(TextOf(object, c.kind), QString::fromUtf8(c.text));
  }
  // This checks the direct parent, which findChild alone cannot show because it also finds deeper
  // descendants.
  EXPECT_EQ(Control<QWidget>("编辑框2")->parentWidget(), Control<QWidget>("分组框1"));
}

TEST_F(MainWindowTest, ControlsAreCreatedInLayoutOrder) {
  QStringList order;
  // children() keeps the order in which children were added, and that order stands for creation
  // order here.
  for (QObject* child : window->children()) {
    // Unnamed children are skipped, so only the named controls take part in the comparison.
    if (!child->objectName().isEmpty()) order << child->objectName();
    // The group box's named widgets are placed right after it, which puts 编辑框2 where kLayout lists
    // it.
    if (child->objectName() == QString::fromUtf8("分组框1")) {
      for (QObject* inner : child->children()) {
        // isWidgetType leaves out named helper objects that are not widgets.
        if (!inner->objectName().isEmpty() && inner->isWidgetType()) order << inner->objectName();
      }
    }
  }
  QStringList expected;
  for (const ControlCase& c : kLayout) expected << QString::fromUtf8(c.name);
  EXPECT_EQ(order, expected);
}

TEST_F(MainWindowTest, WindowIsFixedWithMinimiseAndCloseButNoMaximise) {
  // Equal minimum and maximum sizes keep the user from resizing the window; the two lines after it
  // give only lower bounds.
  EXPECT_EQ(window->minimumSize(), window->maximumSize());
  EXPECT_GE(window->width(), 800);
  EXPECT_GE(window->height(), 560);
  const Qt::WindowFlags flags = window->windowFlags();
  EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowStaysOnTopHint));
  // trimmed() lets a caption of a single blank pass as empty.
  EXPECT_TRUE(window->windowTitle().trimmed().isEmpty());
  const QList<QSize> sizes = window->windowIcon().availableSizes();
  ASSERT_FALSE(sizes.isEmpty());
  // Only the first size the icon offers is checked.
  EXPECT_EQ(sizes.first(), QSize(72, 72));
}

TEST_F(MainWindowTest, WindowSitsAtTheScreenCentreByItsOuterSize) {
  window->MoveToScreenCentre();
  const QRect screen = window->screen()->geometry();
  // Worked example: on a 1920×1080 screen at (0, 0), x = (1920 − 814) / 2 = 553 and y = (1080 −
  // 597) / 2 = 241, because integer division drops the half.
  EXPECT_EQ(window->pos(), QPoint(screen.x() + (screen.width() - 814) / 2,
                                  screen.y() + (screen.height() - 597) / 2));
}

TEST_F(MainWindowTest, EditBoxIsDisabledWrappingWhiteWithVerticalBar) {
  auto* edit = Control<QPlainTextEdit>("编辑框2");
  EXPECT_FALSE(edit->isEnabled());
  EXPECT_EQ(edit->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  EXPECT_EQ(edit->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(edit->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  // The base colour is checked for the Disabled group, because the edit is disabled and the Active
  // colour would not show.
  EXPECT_EQ(edit->palette().color(QPalette::Disabled, QPalette::Base), QColor(Qt::white));
  edit->setFocus();
  // A disabled widget turns down focus, so setFocus has no effect.
  EXPECT_FALSE(edit->hasFocus());
}

TEST_F(MainWindowTest, LabelProgressAndGroupTakeNoFocus) {
  for (const char* name : {"透明标签1", "进度条1", "分组框1"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Control<QWidget>(name)->focusPolicy(), Qt::NoFocus);
  }
  auto* bar = Control<QProgressBar>("进度条1");
  EXPECT_EQ(bar->minimum(), 0);
  EXPECT_EQ(bar->maximum(), 100);
  // A new bar starts at the bottom of its 0–100 range.
  EXPECT_EQ(bar->value(), 0);
  EXPECT_EQ(bar->orientation(), Qt::Horizontal);
}

TEST_F(MainWindowTest, TableHasSevenFixedOrderColumnsAndReportBehaviour) {
  auto* table = Control<QTableView>("超级列表框1");
  const struct {
    const char* title;
    int width;
  } columns[] = {{"编号", 50},      {"关键词", 300},   {"访客", 50},       {"支付买家", 100},
                 {"支付件数", 100}, {"支付金额", 100}, {"支付转化率", 150}};
  // ASSERT, because the loop below indexes all seven column entries.
  ASSERT_EQ(table->model()->columnCount(), 7);
  int total = 0;
  for (int c = 0; c < 7; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(table->model()->headerData(c, Qt::Horizontal).toString(),
              QString::fromUtf8(columns[c].title));
    EXPECT_EQ(table->columnWidth(c), columns[c].width);
    total += table->columnWidth(c);
  }
  // 50 + 300 + 50 + 100 + 100 + 100 + 150 = 850, wider than the table's 792-pixel geometry.
  EXPECT_EQ(total, 850);
  EXPECT_EQ(table->model()->rowCount(), 0);
  EXPECT_TRUE(table->showGrid());
  EXPECT_TRUE(table->horizontalHeader()->isVisible());
  EXPECT_TRUE(table->horizontalHeader()->sectionsClickable());
  EXPECT_FALSE(table->horizontalHeader()->sectionsMovable());
  EXPECT_FALSE(table->isSortingEnabled());
  EXPECT_EQ(table->selectionMode(), QAbstractItemView::ExtendedSelection);
  // No trigger starts cell editing.
  EXPECT_EQ(table->editTriggers(), QAbstractItemView::NoEditTriggers);
  EXPECT_FALSE(table->verticalHeader()->isVisible());
}

TEST_F(MainWindowTest, RowsCarryACheckBoxAndSelectByFirstCellOnly) {
  auto* table = Control<QTableView>("超级列表框1");
  // Adds three rows through the surface interface, each with "row" in its first cell.
  for (int i = 0; i < 3; ++i) surface->ListInsertRow(kTable, "row");
  QAbstractItemModel* model = table->model();
  // A new row's first cell has a check box that starts unchecked.
  EXPECT_EQ(model->data(model->index(1, 0), Qt::CheckStateRole).toInt(), Qt::Unchecked);
  // An invalid QVariant means the cell has no check state role, so there is no check box outside
  // column 0.
  EXPECT_FALSE(model->data(model->index(1, 3), Qt::CheckStateRole).isValid());
  EXPECT_FALSE(model->flags(model->index(1, 1)).testFlag(Qt::ItemIsEditable));

  // A click on the fourth cell of row 1 selects row 1's first cell.
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                    table->visualRect(model->index(1, 3)).center());
  QModelIndexList selected = table->selectionModel()->selectedIndexes();
  ASSERT_EQ(selected.size(), 1);
  // Clicking column 3 still selects only row 1's first cell.
  EXPECT_EQ(selected.first(), model->index(1, 0));

  // Pressing a header neither selects its column nor sorts.
  QHeaderView* header = table->horizontalHeader();
  // 10 pixels into section 2 lands inside it, because that column is 50 pixels wide.
  const int x = header->sectionViewportPosition(2) + 10;
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
  selected = table->selectionModel()->selectedIndexes();
  ASSERT_EQ(selected.size(), 1);
  // The header click left the row selection as it was.
  EXPECT_EQ(selected.first(), model->index(1, 0));
  EXPECT_EQ(model->data(model->index(0, 0)).toString(), QStringLiteral("row"));

  // Ticking a check box changes the mark and nothing else.
  EXPECT_TRUE(model->setData(model->index(2, 0), Qt::Checked, Qt::CheckStateRole));
  EXPECT_EQ(model->data(model->index(2, 0), Qt::CheckStateRole).toInt(), Qt::Checked);
  // Setting the check state leaves the cell's text unchanged.
  EXPECT_EQ(surface->ListGetCell(kTable, 2, 0), "row");
}

TEST_F(MainWindowTest, SaveDialogSettings) {
  auto* dialog = Control<FileDialogComponent>("通用对话框1");
  const FileDialogSettings& s = dialog->Settings();
  EXPECT_TRUE(s.save);
  EXPECT_EQ(s.title, "");
  EXPECT_EQ(s.fileName, "*.xls");
  // The text first (chosen at first), then the workbook, "Excel 工作簿".
  EXPECT_EQ(s.filter, "*.xls|*.xls|Excel \xB9\xA4\xD7\xF7\xB2\xBE|*.xlsx");
  // Index 0 picks the first description and pattern pair of the filter.
  EXPECT_EQ(s.filterIndex, 0);
  EXPECT_EQ(s.initialFolder, "");
  EXPECT_EQ(s.defaultExtension, ".xls");
  EXPECT_TRUE(s.overwritePrompt);
  EXPECT_TRUE(s.pathMustExist);
  // Saving may name a new file, but its folder must already exist.
  EXPECT_FALSE(s.fileMustExist);
  EXPECT_FALSE(s.createPrompt);
}

TEST_F(MainWindowTest, EachButtonRunsItsAction) {
  const struct {
    const char* button;
    const char* action;
  } bindings[] = {{"按钮3", "open"},
                  {"按钮5", "template"},
                  {"按钮2", "refresh"},
                  {"按钮1", "merge"},
                  {"按钮4", "export"}};
  for (const auto& b : bindings) {
    SCOPED_TRACE(b.button);
    // Cleared for each button, so each click is checked on its own.
    actionsRun.clear();
    auto* button = Control<QPushButton>(b.button);
    EXPECT_FALSE(button->isDefault());
    // Neither default nor autoDefault, so Enter cannot press these buttons; the Enter test depends
    // on this.
    EXPECT_FALSE(button->autoDefault());
    QTest::mouseClick(button, Qt::LeftButton);
    // Exactly one action per click, with none run twice and none left over from another button.
    EXPECT_EQ(actionsRun, std::vector<std::string>{b.action});
  }
}

// Button ⑤ points its dialog at the working folder's place before the export
// runs: among the documents for an installed program, the platform's default
// beside a writable program folder.
TEST_F(MainWindowTest, ExportDialogStartsWhereTheWorkingFolderIs) {
  TempFolder home;
  home.Folder("Documents");
  // HOME points at a temporary home that has a Documents folder, and XDG_DOCUMENTS_DIR names that
  // folder.
  ScopedEnvironment homeVariable("HOME", home.Native().c_str());
  ScopedEnvironment config("XDG_CONFIG_HOME", nullptr);
  ScopedEnvironment documents("XDG_DOCUMENTS_DIR", home.Native("Documents").c_str());
  // Saved here and restored at the end, since the run directory is changed for this test.
  const Text runDirectory = RunDirectory();
  SetRunDirectory(home.Gbk());
  auto* dialog = Control<FileDialogComponent>("通用对话框1");
  for (bool writable : {false, true}) {
    SCOPED_TRACE(writable);
    actionsRun.clear();
    // Replaces the real writability check, so both branches run in one process.
    SetFolderWritableCheckForTesting([writable](TextView) { return writable; });
    QTest::mouseClick(Control<QPushButton>("按钮4"), Qt::LeftButton);
    EXPECT_EQ(dialog->Settings().initialFolder,
              writable ? Text() : GbkPathFromNative(home.Native("Documents")));
    EXPECT_EQ(actionsRun, std::vector<std::string>{"export"});
  }
  // Clears the hook so later tests use the real check again.
  SetFolderWritableCheckForTesting(nullptr);
  SetRunDirectory(runDirectory);
}

TEST_F(MainWindowTest, EnterNeitherMovesFocusNorPressesAButton) {
  window->activateWindow();
  // Keys reach the focus widget only once the window is active.
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  auto* button = Control<QPushButton>("按钮3");
  button->setFocus();
  ASSERT_TRUE(button->hasFocus());
  QTest::keyClick(button, Qt::Key_Return);
  // Key_Return is the main Enter key and Key_Enter is the keypad one; both are checked.
  QTest::keyClick(button, Qt::Key_Enter);
  EXPECT_TRUE(button->hasFocus());
  EXPECT_TRUE(actionsRun.empty());
}

TEST_F(MainWindowTest, EscapeClosesTheWindowWhereverTheFocusIs) {
  for (const char* focus : {"按钮4", "超级列表框1"}) {
    SCOPED_TRACE(focus);
    // Every round starts from a new window, because the previous round closed it.
    TearDown();
    SetUp();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    Control<QWidget>(focus)->setFocus();
    ASSERT_TRUE(Control<QWidget>(focus)->hasFocus());
    QTest::keyClick(Control<QWidget>(focus), Qt::Key_Escape);
    // Counts the close seen after this round's Escape key.
    EXPECT_EQ(closedCount, 1);
    EXPECT_FALSE(window->isVisible());
    // Reset, so the next round counts from zero.
    closedCount = 0;
  }
}

}  // namespace
}  // namespace korvessa::testing
