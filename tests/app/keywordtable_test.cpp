// The keyword table as a desktop table: sorting by a header click, selecting
// and copying rows, number columns that fit their texts, keys, and report
// files dropped on the window.
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QHelpEvent>
#include <QMimeData>
#include <QTest>
#include <QToolTip>
#include <QUrl>
#include <filesystem>
#include <fstream>

#include "app/keywordtableview.h"
#include "app/reportdrop.h"
#include "system/controls.h"
#include "system/files.h"
#include "system/nativepath.h"
#include "system/ui/dialogseams.h"
#include "tests/app/windowfixture.h"
#include "tests/support/tempfolder.h"
#include "workflow/actions.h"
#include "workflow/workingfolder.h"

namespace korvessa::testing {
namespace {

// A finished table the view reads, as the merge hands it over.
class OwnedRows final : public TableRows {
 public:
  explicit OwnedRows(std::vector<std::vector<Text>> rows) : rows_(std::move(rows)) {}
  std::size_t RowCount() const override { return rows_.size(); }
  void AppendCell(std::size_t row, std::size_t column, Text& out) const override {
    if (column < rows_[row].size()) out += rows_[row][column];
  }

 private:
  std::vector<std::vector<Text>> rows_;
};

// 中 / 阿 / apple / 丌 / Apple: pinyin order 阿 丌 中, then the Latin ones.
const std::vector<std::vector<Text>> kRows = {
    {"1", "\xD6\xD0", "1,200", "3", "3", "59.8", "0.25"},
    {"2", "\xB0\xA2", "15", "0", "0", "0", "0.00%"},
    {"3", "apple", "300", "12", "14", "1,024.50", "4"},
    {"4", "\xD8\xA2", "0", "1", "1", "9.9", "1.#INF"},
    {"5", "Apple", "300", "2", "2", "3", "8.33%"},
};

class KeywordTableTest : public WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    table = Control<KeywordTableView>("超级列表框1");
    header = table->horizontalHeader();
  }

  void ShowMergedTable(std::vector<std::vector<Text>> rows = kRows) {
    surface->PostListTable(kTable, std::make_shared<OwnedRows>(std::move(rows)));
  }
  void ClickHeader(int column) {
    const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                    header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
  }
  void ClickRow(int row, Qt::KeyboardModifiers modifiers = {}) {
    table->scrollTo(table->model()->index(row, 0));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, modifiers,
                      table->visualRect(table->model()->index(row, 3)).center());
  }
  // Column 0 of every row as the view lists them.
  std::vector<std::string> ShownNumbers() const {
    std::vector<std::string> numbers;
    for (int r = 0; r < table->model()->rowCount(); ++r) {
      numbers.push_back(table->model()->index(r, 0).data().toString().toStdString());
    }
    return numbers;
  }

  KeywordTableView* table = nullptr;
  QHeaderView* header = nullptr;
};

using Numbers = std::vector<std::string>;

TEST_F(KeywordTableTest, HeaderClicksSortOnceTheMergeIsDone) {
  // Rows that a merge is still adding do not sort.
  for (int i = 0; i < 3; ++i) surface->ListInsertRow(kTable, std::to_string(3 - i));
  ClickHeader(0);
  ClickHeader(2);
  EXPECT_EQ(ShownNumbers(), (Numbers{"3", "2", "1"}));
  EXPECT_FALSE(header->isSortIndicatorShown());

  ShowMergedTable();
  const struct {
    int column;
    Numbers order;
    Qt::SortOrder arrow;
  } clicks[] = {
      {2, {"1", "3", "5", "2", "4"}, Qt::DescendingOrder},  // numbers: descending first
      {2, {"4", "2", "3", "5", "1"}, Qt::AscendingOrder},   // ties keep the merge order
      {1, {"2", "4", "1", "3", "5"}, Qt::AscendingOrder},   // keywords: ascending first
      {1, {"3", "5", "1", "4", "2"}, Qt::DescendingOrder},
      {5, {"3", "1", "4", "5", "2"}, Qt::DescendingOrder},  // 1,024.50 is above 59.8
      {6, {"5", "3", "1", "2", "4"}, Qt::DescendingOrder},  // 8.33% > 4; 1.#INF last
      {6, {"2", "1", "3", "5", "4"}, Qt::AscendingOrder},   // ... either way round
  };
  for (const auto& click : clicks) {
    SCOPED_TRACE(click.column);
    ClickHeader(click.column);
    EXPECT_EQ(ShownNumbers(), click.order);
    EXPECT_TRUE(header->isSortIndicatorShown());
    EXPECT_EQ(header->sortIndicatorSection(), click.column);
    EXPECT_EQ(header->sortIndicatorOrder(), click.arrow);
    // The table's own rows stay as the merge left them.
    EXPECT_EQ(surface->ListGetCell(kTable, 0, 1), "\xD6\xD0");
    std::vector<std::size_t> order;
    for (const std::string& n : click.order) order.push_back(std::stoul(n) - 1);
    EXPECT_EQ(surface->ListRowOrder(kTable), order);
  }

  // 编号 gives back the merge order.
  ClickHeader(0);
  EXPECT_EQ(ShownNumbers(), (Numbers{"1", "2", "3", "4", "5"}));
  EXPECT_FALSE(header->isSortIndicatorShown());
  EXPECT_TRUE(surface->ListRowOrder(kTable).empty());

  // A new merge starts in merge order.
  ClickHeader(2);
  surface->ListClear(kTable);
  ShowMergedTable();
  EXPECT_EQ(ShownNumbers(), (Numbers{"1", "2", "3", "4", "5"}));
  EXPECT_FALSE(header->isSortIndicatorShown());
  EXPECT_TRUE(surface->ListRowOrder(kTable).empty());
}

TEST_F(KeywordTableTest, SelectedRowsStaySelectedAndCheckMarksFollowTheirRows) {
  ShowMergedTable();
  QAbstractItemModel* model = table->model();
  model->setData(model->index(3, 0), Qt::Checked, Qt::CheckStateRole);  // row "4"
  ClickRow(0);
  ClickRow(2, Qt::ControlModifier);  // rows "1" and "3"
  ClickHeader(1);                    // 阿 丌 中 apple Apple
  EXPECT_EQ(ShownNumbers(), (Numbers{"2", "4", "1", "3", "5"}));
  QModelIndexList selected = table->selectionModel()->selectedIndexes();
  std::sort(selected.begin(), selected.end());
  ASSERT_EQ(selected.size(), 2);
  EXPECT_EQ(selected[0], model->index(2, 0));
  EXPECT_EQ(selected[1], model->index(3, 0));
  EXPECT_EQ(model->index(1, 0).data(Qt::CheckStateRole).toInt(), Qt::Checked);
  EXPECT_EQ(model->index(3, 0).data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
}

TEST_F(KeywordTableTest, CopiesSelectedRowsAsTabTextInTheShownOrder) {
  ShowMergedTable();
  QClipboard* clipboard = QGuiApplication::clipboard();
  table->setFocus();
  ClickHeader(2);  // 1 3 5 2 4
  ClickRow(1);
  ClickRow(3, Qt::ShiftModifier);  // rows "3", "5", "2"
  QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(clipboard->text().toStdString(),
            "3\tapple\t300\t12\t14\t1,024.50\t4\n"
            "5\tApple\t300\t2\t2\t3\t8.33%\n"
            "2\t\xE9\x98\xBF\t15\t0\t0\t0\t0.00%\n");

  // Every row: the titles come first.
  QTest::keyClick(table, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
  const QStringList lines = clipboard->text().split(QLatin1Char('\n'));
  ASSERT_EQ(lines.size(), 7);  // titles, five rows, nothing after the last line end
  EXPECT_EQ(lines[0],
            QString::fromUtf8("编号\t关键词\t访客\t支付买家\t支付件数\t支付金额\t支付转化率"));
  EXPECT_EQ(lines[1], QString::fromUtf8("1\t中\t1,200\t3\t3\t59.8\t0.25"));
  EXPECT_EQ(lines[5], QString::fromUtf8("4\t丌\t0\t1\t1\t9.9\t1.#INF"));
  EXPECT_TRUE(lines[6].isEmpty());
}

TEST_F(KeywordTableTest, HomeEndAndPageKeysMoveTheCurrentRow) {
  std::vector<std::vector<Text>> rows;
  for (int i = 1; i <= 200; ++i) rows.push_back({std::to_string(i), "k", "1", "1", "1", "1", "1"});
  ShowMergedTable(rows);
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  // Tab reaches the table after the five buttons.
  Control<QWidget>("按钮3")->setFocus();
  for (int i = 0; i < 5; ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), table);
  ClickRow(5);
  QTest::keyClick(table, Qt::Key_End);
  EXPECT_EQ(table->currentIndex().row(), 199);
  EXPECT_EQ(table->currentIndex().column(), 0);
  QTest::keyClick(table, Qt::Key_PageUp);
  const int afterPageUp = table->currentIndex().row();
  EXPECT_LT(afterPageUp, 199);
  EXPECT_GT(afterPageUp, 150);
  QTest::keyClick(table, Qt::Key_Home);
  EXPECT_EQ(table->currentIndex().row(), 0);
  QTest::keyClick(table, Qt::Key_PageDown);
  EXPECT_GT(table->currentIndex().row(), 5);
  const int from = table->currentIndex().row();
  QTest::keyClick(table, Qt::Key_End, Qt::ShiftModifier);
  EXPECT_EQ(table->selectionModel()->selectedIndexes().size(), 200 - from);
  // Esc still ends the program.
  QTest::keyClick(table, Qt::Key_Escape);
  EXPECT_EQ(closedCount, 1);
}

TEST_F(KeywordTableTest, NumberColumnsWidenToTheirWidestTextAndNeverShrink) {
  const int least[] = {50, 300, 50, 100, 100, 100, 150};
  ShowMergedTable({{"100000", "k", "15,980,000", "1", "1", "1234567890.25", "1"},
                   {"100001", "k", "9", "1", "1", "1", "1"}});
  for (int c = 0; c < 7; ++c) {
    SCOPED_TRACE(c);
    EXPECT_GE(table->columnWidth(c), least[c]);
    if (c != 1) {
      EXPECT_GE(table->columnWidth(c), table->sizeHintForColumn(c));
    }
  }
  // The widest texts are not cut: 访客 and 支付金额 grew.
  EXPECT_GT(table->columnWidth(2), 50);
  const QFontMetrics metrics(table->font());
  EXPECT_GT(table->columnWidth(5), metrics.horizontalAdvance(QStringLiteral("1234567890.25")));
  EXPECT_EQ(table->columnWidth(3), 100);

  // A double click on a section's edge fits the column to its texts.
  header->resizeSection(2, 20);
  const int edge = header->sectionViewportPosition(2) + header->sectionSize(2) - 1;
  QTest::mouseDClick(header->viewport(), Qt::LeftButton, {}, QPoint(edge, header->height() / 2));
  EXPECT_GE(table->columnWidth(2), table->sizeHintForColumn(2));
  EXPECT_GT(table->columnWidth(2), 20);
}

TEST_F(KeywordTableTest, ACellTooNarrowShowsItsWholeTextAsTooltip) {
  ShowMergedTable(
      {{"1", "a keyword long enough to be cut at a narrow width", "1", "1", "1", "1", "1"}});
  header->resizeSection(1, 40);
  // A cell whose text fits shows none (asked first: a tooltip fades out slowly).
  for (const auto& [column, expectTip] : {std::pair{3, false}, std::pair{1, true}}) {
    SCOPED_TRACE(column);
    const QPoint at = table->visualRect(table->model()->index(0, column)).center();
    QHelpEvent help(QEvent::ToolTip, at, table->viewport()->mapToGlobal(at));
    QApplication::sendEvent(table->viewport(), &help);
    EXPECT_EQ(QToolTip::isVisible(), expectTip);
    if (expectTip) {
      EXPECT_EQ(QToolTip::text(),
                QStringLiteral("a keyword long enough to be cut at a narrow width"));
    }
  }
}

// ⑤ in the real window writes the rows in the order the view shows them.
TEST_F(KeywordTableTest, ExportWritesTheShownOrder) {
  TempFolder folder;
  ShowMergedTable();
  ClickHeader(5);
  SetNextFileName(GbkPathFromNative((folder.path() / "out.xls").string()));
  SetNextMessageAnswer(0);
  ExportToFile();
  std::ifstream in(folder.path() / "out.xls", std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(in)), {});
  std::vector<std::string> firstCells;
  for (std::size_t at = 0; at < written.size();) {
    const std::size_t end = written.find("\r\n", at);
    firstCells.push_back(written.substr(at, written.find('\t', at) - at));
    at = end + 2;
  }
  EXPECT_EQ(firstCells, (std::vector<std::string>{"\xB1\xE0\xBA\xC5", "3", "1", "4", "5", "2"}));
}

// ---- dropped report files ----------------------------------------------------

class DropTest : public WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    runDirectory = RunDirectory();
    SetRunDirectory(place.Gbk());
    SetFolderWritableCheckForTesting([](TextView) { return true; });
  }
  void TearDown() override {
    SetFolderWritableCheckForTesting(nullptr);
    SetRunDirectory(runDirectory);
    WindowFixture::TearDown();
  }
  std::filesystem::path Working() const { return *NativePath(WorkingFolderPath()); }

  TempFolder place;    // the run directory; the working folder is made in it
  TempFolder outside;  // where the dropped files come from
  Text runDirectory;
};

std::string Content(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST_F(DropTest, ReportFilesAreCopiedAndListedOthersRefused) {
  const std::string txt = outside.Write("r1.TXT", "report one");
  const std::string xlsx = outside.Write("r2.xlsx", "PK workbook");
  const std::string doc = outside.Write("notes.doc", "not a report");
  const std::filesystem::path sub = outside.path() / "reports.xls";  // a folder, despite its name
  std::filesystem::create_directory(sub);
  SetNextMessageAnswer(0);

  // Dropped from a file manager as text/uri-list.
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(txt)),
                QUrl::fromLocalFile(QString::fromStdString(xlsx)),
                QUrl::fromLocalFile(QString::fromStdString(doc)),
                QUrl::fromLocalFile(QString::fromStdString(sub.string()))});
  const QPoint at(400, 400);
  QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, {});
  QApplication::sendEvent(window.get(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, {});
  QApplication::sendEvent(window.get(), &drop);
  ASSERT_TRUE(PumpUntil([&] { return !actionsRun.empty(); }));

  EXPECT_EQ(Content(Working() / "r1.TXT"), "report one");
  EXPECT_EQ(Content(Working() / "r2.xlsx"), "PK workbook");
  EXPECT_FALSE(std::filesystem::exists(Working() / "notes.doc"));
  EXPECT_FALSE(std::filesystem::exists(Working() / "reports.xls"));
  EXPECT_EQ(actionsRun, std::vector<std::string>{"refresh"});  // listed as ③ lists
  const std::vector<ShownMessage> shown = TakeShownMessages();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].text.find("notes.doc"), Text::npos);
  EXPECT_NE(shown[0].text.find("reports.xls"), Text::npos);
  EXPECT_EQ(shown[0].text.find("r1.TXT"), Text::npos);
}

TEST_F(DropTest, AFileOfTheSameNameIsReplacedOnlyWhenTheUserSaysSo) {
  std::filesystem::create_directories(Working());
  std::ofstream(Working() / "r.txt", std::ios::binary) << "old";
  const Text source = GbkPathFromNative(outside.Write("r.txt", "new"));
  const Text folder = WorkingFolderPath();
  std::vector<Text> asked;
  auto answer = [&](bool replace) {
    return [&asked, replace](TextView name) {
      asked.emplace_back(name);
      return replace;
    };
  };
  EXPECT_EQ(AddReportFile(source, folder, answer(false)), DropOutcome::kSkipped);
  EXPECT_EQ(Content(Working() / "r.txt"), "old");
  EXPECT_EQ(AddReportFile(source, folder, answer(true)), DropOutcome::kReplaced);
  EXPECT_EQ(Content(Working() / "r.txt"), "new");
  EXPECT_EQ(asked, (std::vector<Text>{"r.txt", "r.txt"}));
  // The folder's own file dropped again is left alone without a question.
  EXPECT_EQ(AddReportFile(GbkPathFromNative((Working() / "r.txt").string()), folder, answer(true)),
            DropOutcome::kAlreadyThere);
  EXPECT_EQ(asked.size(), 2u);
  // Nothing but the two files is left in the folder: no temporary copies.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Working()), {}), 1);

  // Through the window, the question is a message box (No skips).
  std::ofstream(Working() / "r.txt", std::ios::binary) << "old";
  SetNextMessageAnswer(6);
  window->AddDroppedFiles({QString::fromStdString(*NativePath(source))});
  EXPECT_EQ(Content(Working() / "r.txt"), "old");
  const std::vector<ShownMessage> shown = TakeShownMessages();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].text.find("r.txt"), Text::npos);
  EXPECT_TRUE(actionsRun.empty());  // nothing new to list
}

TEST_F(DropTest, AFailedCopyLeavesNothingBehind) {
  const Text source = GbkPathFromNative(outside.Write("r.txt", "data"));
  // The working folder's place is a file: the folder cannot be made.
  std::ofstream(Working(), std::ios::binary) << "in the way";
  EXPECT_EQ(AddReportFile(source, WorkingFolderPath(), {}), DropOutcome::kFailed);
  EXPECT_EQ(Content(Working()), "in the way");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(place.path()), {}), 1);
  const struct {
    const char* name;
    bool report;
  } names[] = {{"a.xls", true},  {"a.XLSX", true}, {"a.Txt", true},     {"a.xlsm", false},
               {"a.csv", false}, {"xls", false},   {"a.txt.bak", false}};
  for (const auto& n : names) EXPECT_EQ(IsReportFileName(n.name), n.report) << n.name;
}

}  // namespace
}  // namespace korvessa::testing
