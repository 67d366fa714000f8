// Control operations on the window thread.
#include "system/ui/qtcontrolsurface.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTextCursor>

#include "system/controls.h"
#include "system/ui/dialogseams.h"
#include "tests/app/windowfixture.h"

namespace korvessa::testing {
namespace {

using SurfaceTest = WindowFixture;

// Each case sets a maximum and then a position, and checks the stored position against what the
// bar shows. With maximum 40000 and position 40000, both are capped at 32767. With maximum 10 and
// position 25, 25 is stored while the bar shows 10. With maximum -5 and position -7, the bar range
// is 0..1 and 0 is stored, so the bar stays empty rather than busy.
TEST_F(SurfaceTest, ProgressValuesAreClampedAndThePositionIsKept) {
  auto* bar = Control<QProgressBar>("进度条1");
  const struct {
    int maximum;
    int position;
    int storedPosition;
    int barMaximum;
    int barValue;
  } cases[] = {
      {100, 50, 50, 100, 50},
      {40000, 40000, 32767, 32767, 32767},
      {10, 25, 25, 10, 10},  // beyond the maximum: full bar, position kept
      {-5, -7, 0, 1, 0},     // an empty range shows an empty bar, not a busy one
      {32767, 32768, 32767, 32767, 32767},
  };
  for (const auto& c : cases) {
    // The maxima of the cases differ, so tracing the maximum is enough to tell which case failed.
    SCOPED_TRACE(c.maximum);
    SetProgressMaximum(kProgress, c.maximum);
    SetProgressPosition(kProgress, c.position);
    EXPECT_EQ(GetProgressPosition(kProgress), c.storedPosition);
    // The bar's minimum stays 0 in every case, including the negative maximum.
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), c.barMaximum);
    EXPECT_EQ(bar->value(), c.barValue);
  }
}

TEST_F(SurfaceTest, SteppingThePositionCountsOnPastTheMaximum) {
  SetProgressMaximum(kProgress, 3);
  SetProgressPosition(kProgress, 0);
  // Each step reads the stored position and writes it back one higher. From 0 the stored position
  // reaches 5 although the maximum is 3, while the bar stops at 3.
  for (int i = 0; i < 5; ++i) SetProgressPosition(kProgress, GetProgressPosition(kProgress) + 1);
  EXPECT_EQ(GetProgressPosition(kProgress), 5);
  EXPECT_EQ(Control<QProgressBar>("进度条1")->value(), 3);
}

TEST_F(SurfaceTest, SetControlTextReplacesLabelEditAndCaption) {
  SetControlText(kLabel, "2/5");
  EXPECT_EQ(Control<QLabel>("透明标签1")->text(), QStringLiteral("2/5"));
  SetControlText(kLabel, "");
  EXPECT_EQ(Control<QLabel>("透明标签1")->text(), QString());

  auto* edit = Control<QPlainTextEdit>("编辑框2");
  // The CRLF pair arrives in the edit as a single newline.
  SetControlText(kEdit, "a\r\nb");
  EXPECT_EQ(edit->toPlainText(), QStringLiteral("a\nb"));
  SetControlText(kEdit, "");
  EXPECT_EQ(edit->toPlainText(), QString());

  // SetControlText is given GBK bytes; the title read back through Qt must be the same text after
  // decoding.
  SetControlText(kMainWindow, "Korvessa \xBD\xF1\xCC\xEC");  // 今天
  EXPECT_EQ(window->windowTitle(), QString::fromUtf8("Korvessa 今天"));
  SetControlText(kMainWindow, "");
  // Trimmed, so an empty caption passes whether the window keeps it empty or blank.
  EXPECT_TRUE(window->windowTitle().trimmed().isEmpty());
}

TEST_F(SurfaceTest, EditAppendAddsAtTheEndWhereverTheCaretIs) {
  auto* edit = Control<QPlainTextEdit>("编辑框2");
  EditAppend(kEdit, "first\r\n");
  EditAppend(kEdit, "second\r\n");
  QTextCursor middle(edit->document());
  // The caret is moved into the first line before the third append. The expected text still ends
  // with the new line, so appending ignores the caret. The edit must also keep no undo history and
  // stay disabled.
  middle.setPosition(2);
  edit->setTextCursor(middle);
  EditAppend(kEdit, "\xB1\xE0\xBA\xC5\r\n");  // 编号
  EXPECT_EQ(edit->toPlainText(), QString::fromUtf8("first\nsecond\n编号\n"));
  EXPECT_FALSE(edit->document()->isUndoAvailable());
  EXPECT_FALSE(edit->isEnabled());
}

TEST_F(SurfaceTest, ListRowsAndCells) {
  EXPECT_EQ(ListColumnCount(kTable), 7);
  EXPECT_EQ(ListColumnTitle(kTable, 0), "\xB1\xE0\xBA\xC5");  // 编号
  // Column 7 is one past the seven columns, so its title is empty.
  EXPECT_EQ(ListColumnTitle(kTable, 7), "");
  // Insertion appends, and each call returns the new row's index: 0, 1, 2 and then 3.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ListInsertRow(kTable, std::to_string(i + 1)), i);
  EXPECT_EQ(ListInsertRow(kTable, "4"), 3);
  EXPECT_EQ(ListRowCount(kTable), 4);

  const Text longCell(2000, 'k');
  const Text gbkCell = "\xB9\xD8\xBC\xFC\xB4\xCA";  // 关键词
  ListSetCell(kTable, 1, 1, longCell);
  ListSetCell(kTable, 1, 6, gbkCell);
  EXPECT_EQ(ListGetCell(kTable, 1, 1), longCell);
  EXPECT_EQ(ListGetCell(kTable, 1, 6), gbkCell);
  EXPECT_EQ(ListGetCell(kTable, 1, 0), "2");
  // Reads outside the table or of unset cells give the empty text. A write to a missing row is
  // dropped.
  EXPECT_EQ(ListGetCell(kTable, 1, 2), "");  // never set
  EXPECT_EQ(ListGetCell(kTable, 9, 0), "");  // no such row
  EXPECT_EQ(ListGetCell(kTable, 1, 7), "");  // no such column
  ListSetCell(kTable, 9, 0, "x");            // ignored
  // Five bytes with a NUL after "ab"; only "ab" is read back, so the cell ends at the NUL.
  ListSetCell(kTable, 1, 3, Text("ab\0cd", 5));
  EXPECT_EQ(ListGetCell(kTable, 1, 3), "ab");

  auto* table = Control<QTableView>("超级列表框1");
  // The model shows the GBK cell decoded to Unicode.
  EXPECT_EQ(table->model()->data(table->model()->index(1, 6)).toString(),
            QString::fromUtf8("关键词"));

  ListClear(kTable);
  EXPECT_EQ(ListRowCount(kTable), 0);
  // After a clear, numbering starts again at row 0.
  EXPECT_EQ(ListInsertRow(kTable, "again"), 0);
}

TEST_F(SurfaceTest, BulkRowUpdatesAppendReplaceAndSkip) {
  ListInsertRow(kTable, "0");
  std::vector<ListRowUpdate> updates = {
      {1, {"1", "kw1", "3"}},                            // appends
      {0, {"0", "kw0"}},                                 // replaces row 0
      {5, {"5"}},                                        // beyond the end: skipped
      {2, {"2", "kw2", "", "", "", "", "9%", "extra"}},  // appends, extra cell dropped
      {1, {"1", "kw1b"}},                                // replaces the row appended above
  };
  // The updates apply in order against a growing table that starts with one row. Row 1 equals the
  // count and is appended. Row 0 replaces the first row. Row 5 is past the count of 2 and is
  // skipped. Row 2 equals the count and is appended, its eighth cell dropped beyond the seven
  // columns. Row 1 then replaces its whole row, so the "3" from its first update is gone.
  ListUpdateRows(kTable, updates);
  const std::vector<std::vector<Text>> rows = ListGetRows(kTable);
  const std::vector<std::vector<Text>> expected = {
      {"0", "kw0", "", "", "", "", ""},
      {"1", "kw1b", "", "", "", "", ""},
      {"2", "kw2", "", "", "", "", "9%"},
  };
  EXPECT_EQ(rows, expected);
}

TEST_F(SurfaceTest, AMillionRowsArriveInOneInsertion) {
  auto* table = Control<QTableView>("超级列表框1");
  QSignalSpy inserted(table->model(), &QAbstractItemModel::rowsInserted);
  std::vector<ListRowUpdate> updates;
  updates.reserve(1000000);
  for (int i = 0; i < 1000000; ++i) {
    updates.push_back(
        {i, {std::to_string(i + 1), "keyword " + std::to_string(i), "1", "0", "0", "0", "0%"}});
  }
  ListUpdateRows(kTable, std::move(updates));
  // Indexes 0..999999 on an empty table all append, yet the model reports one rowsInserted for all
  // of them.
  EXPECT_EQ(inserted.count(), 1);
  EXPECT_EQ(ListRowCount(kTable), 1000000);
  EXPECT_EQ(ListGetCell(kTable, 999999, 1), "keyword 999999");
  // Scrolling makes the view fetch its last rows; row 999999 shows i + 1, which is "1000000".
  table->scrollToBottom();
  EXPECT_EQ(table->model()->data(table->model()->index(999999, 0)).toString(),
            QStringLiteral("1000000"));
  ListClear(kTable);
  EXPECT_EQ(ListRowCount(kTable), 0);
}

TEST_F(SurfaceTest, UnknownNamesAndWrongKindsDoNothing) {
  const Text missing = "nothing";
  SetControlText(missing, "x");
  EXPECT_EQ(ListInsertRow(missing, "x"), -1);
  // A name of the wrong kind gives the kind's empty answer: 0 rows, position 0, and no dialog
  // shown.
  EXPECT_EQ(ListRowCount(kProgress), 0);
  EXPECT_EQ(GetProgressPosition(kTable), 0);
  EXPECT_FALSE(ShowFileDialog(kTable));
  EXPECT_EQ(DialogFileName(missing), "");
}

TEST_F(SurfaceTest, AfterShutdownEveryOperationGivesTheEmptyResult) {
  ListInsertRow(kTable, "kept");
  surface->Shutdown();
  EXPECT_TRUE(surface->IsShutDown());
  SetControlText(kLabel, "late");
  EXPECT_EQ(Control<QLabel>("透明标签1")->text(), QString());
  EXPECT_EQ(ListInsertRow(kTable, "late"), -1);
  // Even the row inserted before Shutdown is no longer counted.
  EXPECT_EQ(ListRowCount(kTable), 0);
  EXPECT_EQ(ListGetCell(kTable, 0, 0), "");
  EXPECT_EQ(ListColumnCount(kTable), 0);
  EXPECT_EQ(DialogFileName(kDialog), "");
  // The queued answer is not used: ShowMessage gives 0 and records nothing.
  SetNextMessageAnswer(5);
  EXPECT_EQ(ShowMessage("late"), 0);
  EXPECT_TRUE(TakeShownMessages().empty());
}

TEST_F(SurfaceTest, MessageBoxAnsweredThroughTheSeam) {
  SetNextMessageAnswer(0);
  // Answers are used in the order queued: the first message gets 0 and the second gets 6.
  SetNextMessageAnswer(6);
  EXPECT_EQ(ShowMessage("\xB5\xBC\xB3\xF6\xB3\xC9\xB9\xA6"), 0);  // 导出成功
  EXPECT_EQ(ShowMessage("q", 4, "T"), 6);
  const std::vector<ShownMessage> shown = TakeShownMessages();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].text, "\xB5\xBC\xB3\xF6\xB3\xC9\xB9\xA6");
  // With no title or style given, the first message records style 0 and the default title bytes.
  EXPECT_EQ(shown[0].title, "\xD0\xC5\xCF\xA2\xA3\xBA");  // 信息：
  EXPECT_EQ(shown[0].style, 0);
  EXPECT_EQ(shown[1].title, "T");
  EXPECT_EQ(shown[1].style, 4);
  EXPECT_TRUE(TakeShownMessages().empty());
}

TEST_F(SurfaceTest, SaveDialogAnsweredThroughTheSeam) {
  // The dialog starts with "*.xls". A cancelled run returns false and leaves the name unchanged.
  EXPECT_EQ(DialogFileName(kDialog), "*.xls");
  SetNextFileDialogCancel();
  EXPECT_FALSE(ShowFileDialog(kDialog));
  EXPECT_EQ(DialogFileName(kDialog), "*.xls");

  SetNextFileName("/tmp/out");
  EXPECT_TRUE(ShowFileDialog(kDialog));
  // A name without an extension gets the current type's ".xls"; a name with its own extension is
  // kept as given.
  EXPECT_EQ(DialogFileName(kDialog), "/tmp/out.xls");
  SetNextFileName("/tmp/report.txt");
  EXPECT_TRUE(ShowFileDialog(kDialog));
  EXPECT_EQ(DialogFileName(kDialog), "/tmp/report.txt");

  SetNextFileDialogCancel();
  EXPECT_FALSE(ShowFileDialog(kDialog));
  EXPECT_EQ(DialogFileName(kDialog), "/tmp/report.txt");
  EXPECT_EQ(DialogFileType(kDialog), 0);

  // The second type, the workbook, gives its own extension and is kept.
  SetNextFileName("/tmp/book", 1);
  EXPECT_TRUE(ShowFileDialog(kDialog));
  EXPECT_EQ(DialogFileName(kDialog), "/tmp/book.xlsx");
  EXPECT_EQ(DialogFileType(kDialog), 1);

  const std::vector<FileDialogSettings> runs = TakeFileDialogRuns();
  // All five runs are recorded, the cancelled ones too. The fourth run, a cancel, started from the
  // name chosen just before it.
  ASSERT_EQ(runs.size(), 5u);
  EXPECT_TRUE(runs[0].save);
  EXPECT_EQ(runs[0].fileName, "*.xls");
  EXPECT_EQ(runs[0].defaultExtension, ".xls");
  EXPECT_EQ(runs[3].fileName, "/tmp/report.txt");
}

}  // namespace
}  // namespace korvessa::testing
