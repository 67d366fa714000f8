// Control operations from background threads, the close request from a
// thread, and the end of the window while threads wait for it.
#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTableView>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "system/controls.h"
#include "tests/app/windowfixture.h"

namespace korvessa::testing {
namespace {

using namespace std::chrono_literals;
using WindowThreadsTest = WindowFixture;

TEST_F(WindowThreadsTest, CallsFromAThreadCompleteInOrder) {
  std::atomic<bool> done{false};
  std::vector<int> indexes;
  int cellsReadBack = 0;
  Text longCellBack;
  int position = -1;
  // Each of the worker's calls waits until the window thread, here the test thread inside
  // PumpUntil, has carried it out. Rows therefore come back as 0..99 in order, and every cell
  // reads back at once.
  std::thread worker([&] {
    for (int i = 0; i < 100; ++i) {
      const int row = ListInsertRow(kTable, std::to_string(i));
      indexes.push_back(row);
      ListSetCell(kTable, row, 1, "kw" + std::to_string(i));
      if (ListGetCell(kTable, row, 1) == "kw" + std::to_string(i)) ++cellsReadBack;
    }
    ListSetCell(kTable, 50, 2, Text(2000, 'v'));
    longCellBack = ListGetCell(kTable, 50, 2);
    for (const char* line : {"a\r\n", "b\r\n", "c\r\n"}) EditAppend(kEdit, line);
    SetProgressMaximum(kProgress, 100);
    SetProgressPosition(kProgress, 0);
    // The stored position counts on to 250 past the maximum of 100, while the bar stops at 100.
    for (int i = 0; i < 250; ++i)
      SetProgressPosition(kProgress, GetProgressPosition(kProgress) + 1);
    position = GetProgressPosition(kProgress);
    SetControlText(kLabel, "1/5");
    done = true;
  });
  // Without this pumping, the worker's first waiting call would never complete.
  EXPECT_TRUE(PumpUntil([&] { return done.load(); }));
  worker.join();

  ASSERT_EQ(indexes.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(indexes[static_cast<size_t>(i)], i);
  EXPECT_EQ(cellsReadBack, 100);
  EXPECT_EQ(longCellBack, Text(2000, 'v'));
  EXPECT_EQ(position, 250);
  EXPECT_EQ(Control<QProgressBar>("进度条1")->value(), 100);
  EXPECT_EQ(Control<QPlainTextEdit>("编辑框2")->toPlainText(), QStringLiteral("a\nb\nc\n"));
  EXPECT_EQ(Control<QLabel>("透明标签1")->text(), QStringLiteral("1/5"));
}

TEST_F(WindowThreadsTest, TwoThreadsEachGetTheirOwnRows) {
  constexpr int kRowsEach = 200;
  std::atomic<int> finished{0};
  std::vector<int> rowsOf[2];
  bool ownTextsBack[2] = {true, true};
  std::vector<std::thread> workers;
  for (int w = 0; w < 2; ++w) {
    // The two workers' insertions interleave, but each worker must see its own row indexes
    // increasing and read its own text back from them.
    workers.emplace_back([&, w] {
      for (int i = 0; i < kRowsEach; ++i) {
        const Text text = std::to_string(w) + ":" + std::to_string(i);
        const int row = ListInsertRow(kTable, text);
        rowsOf[w].push_back(row);
        if (ListGetCell(kTable, row, 0) != text) ownTextsBack[w] = false;
      }
      ++finished;
    });
  }
  EXPECT_TRUE(PumpUntil([&] { return finished.load() == 2; }));
  for (std::thread& t : workers) t.join();
  EXPECT_EQ(ListRowCount(kTable), 2 * kRowsEach);
  for (int w = 0; w < 2; ++w) {
    SCOPED_TRACE(w);
    EXPECT_TRUE(ownTextsBack[w]);
    EXPECT_TRUE(std::is_sorted(rowsOf[w].begin(), rowsOf[w].end()));
  }
}

TEST_F(WindowThreadsTest, CloseRequestFromAThreadEndsTheLoop) {
  QEventLoop loop;
  window->SetOnClosed([&] {
    ++closedCount;
    surface->Shutdown();
    loop.quit();
  });
  // The timer ends the loop with 1 if the close never arrives, which fails the check on exec's
  // result.
  QTimer::singleShot(10s, &loop, [&] { loop.exit(1); });
  std::thread worker([] {
    std::this_thread::sleep_for(20ms);
    // CloseMainWindow is called from a worker thread; the closed handler quits the loop with 0.
    CloseMainWindow();
  });
  EXPECT_EQ(loop.exec(), 0);
  worker.join();
  EXPECT_EQ(closedCount, 1);
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(surface->IsShutDown());
}

TEST_F(WindowThreadsTest, ShutdownReleasesAThreadWaitingForTheWindow) {
  std::atomic<bool> calling{false};
  std::atomic<bool> returned{false};
  int row = 0;
  Text cell = "unset";
  std::thread worker([&] {
    calling = true;
    // The test thread never handles events, so this call can only return through Shutdown.
    row = ListInsertRow(kTable, "x");  // the window thread does not answer
    cell = ListGetCell(kTable, 0, 0);
    returned = true;
  });
  while (!calling) std::this_thread::sleep_for(1ms);
  // After 50 ms the worker must still be blocked; Shutdown alone must then release it with -1. The
  // next read returns "" without waiting, and the table widget itself is left in place.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(returned.load());
  surface->Shutdown();  // without handling a single event
  worker.join();
  EXPECT_EQ(row, -1);
  EXPECT_EQ(cell, "");
  EXPECT_EQ(Control<QWidget>("超级列表框1") != nullptr, true);
}

TEST_F(WindowThreadsTest, ClosingWhileAThreadsMessageBoxIsOpenReleasesTheThread) {
  std::atomic<bool> returned{false};
  int answer = -1;
  bool releasedWhileBoxOpen = false;
  // The function reschedules itself every 5 ms until the worker's message box is the active modal
  // widget. It then closes the window, waits up to 10 s for the worker to return while the box is
  // still open, and finally clicks a button so the box's own loop ends. The 0 answer is the empty
  // result after shutdown.
  std::function<void()> closeWhenBoxShows = [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) {
      QTimer::singleShot(5, closeWhenBoxShows);
      return;
    }
    window->close();  // shuts the surface down
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!returned && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(1ms);
    }
    releasedWhileBoxOpen = returned && box->isVisible();
    box->buttons().first()->click();
  };
  QTimer::singleShot(0, closeWhenBoxShows);
  std::thread worker([&] {
    answer = ShowMessage("?", 4);
    returned = true;
  });
  EXPECT_TRUE(PumpUntil([&] { return returned.load(); }));
  worker.join();
  EXPECT_TRUE(releasedWhileBoxOpen);
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(closedCount, 1);
}

// A table handed to the view, held by the test.
struct HeldRows final : TableRows {
  std::vector<std::vector<Text>> rows;
  std::size_t RowCount() const override { return rows.size(); }
  // Only the columns a row holds are appended, so short rows leave their later cells empty.
  void AppendCell(std::size_t row, std::size_t column, Text& out) const override {
    if (column < rows[row].size()) out += rows[row][column];
  }
};

// Posts from a thread while the window thread is busy elsewhere: the thread
// does not wait, and the window then shows only the newest state, in one go.
TEST_F(WindowThreadsTest, PostedChangesPileUpAndAreShownTogether) {
  auto* label = Control<QLabel>("透明标签1");
  auto* model = Control<QTableView>("超级列表框1")->model();
  int insertions = 0;
  bool labelAheadOfRows = false;
  // Records whether the label already read "100" when rows arrive, which would mean the label
  // overtook the rows posted ahead of it.
  QObject::connect(model, &QAbstractItemModel::rowsInserted, label, [&] {
    ++insertions;
    labelAheadOfRows = labelAheadOfRows || label->text() == QStringLiteral("100");
  });
  std::thread worker([] {
    PostProgressMaximum(kProgress, 1000);
    for (int i = 1; i <= 100; ++i) {
      std::vector<ListRowUpdate> rows;
      for (int k = 0; k < 10; ++k) {
        const int row = (i - 1) * 10 + k;
        rows.push_back({row, {std::to_string(row), "new"}});
      }
      // Row 0 is rewritten in every round, so only the last value, "seen 100", may remain.
      rows.push_back({0, {"0", "seen " + std::to_string(i)}});
      PostListRows(kTable, std::move(rows));
      PostProgressPosition(kProgress, i);
      PostControlText(kLabel, std::to_string(i));
    }
  });
  // Posts do not wait for the window, so the worker ends while the window still shows nothing.
  worker.join();  // without the window thread handling a single event
  EXPECT_TRUE(label->text().isEmpty());
  EXPECT_TRUE(PumpUntil([&] { return label->text() == QStringLiteral("100"); }));
  EXPECT_EQ(insertions, 1);
  EXPECT_FALSE(labelAheadOfRows) << "the label must not show before the rows posted ahead of it";
  ASSERT_EQ(ListRowCount(kTable), 1000);
  EXPECT_EQ(ListGetCell(kTable, 0, 1), "seen 100");
  EXPECT_EQ(ListGetCell(kTable, 999, 0), "999");
  EXPECT_EQ(GetProgressPosition(kProgress), 100);
  EXPECT_EQ(Control<QProgressBar>("进度条1")->maximum(), 1000);
}

// Whatever a thread posted is in place before a later call of the same
// thread that waits for the window: the call sees it.
TEST_F(WindowThreadsTest, PostsComeBeforeALaterWaitingCall) {
  std::atomic<bool> done{false};
  int rows = -1;
  int position = -1;
  Text cell;
  std::thread worker([&] {
    // Each round clears, posts two rows and a position, and then makes waiting calls. The loop
    // stops at the first round that does not see its own posts, so round 49's values at the end
    // mean every round passed.
    for (int round = 0; round < 50; ++round) {
      PostListClear(kTable);
      PostListRows(kTable, {{0, {"a", std::to_string(round)}}, {1, {"b"}}});
      PostProgressPosition(kProgress, round);
      rows = ListRowCount(kTable);
      cell = ListGetCell(kTable, 0, 1);
      position = GetProgressPosition(kProgress);
      if (rows != 2 || cell != std::to_string(round) || position != round) break;
    }
    done = true;
  });
  EXPECT_TRUE(PumpUntil([&] { return done.load(); }));
  worker.join();
  EXPECT_EQ(rows, 2);
  EXPECT_EQ(cell, "49");
  EXPECT_EQ(position, 49);
}

// The view shows a handed table as it is; a change of its rows works on a
// copy and lets the table go, and so does ListClear.
TEST_F(WindowThreadsTest, AHandedTableIsShownAndChangedOnlyAsACopy) {
  auto held = std::make_shared<HeldRows>();
  held->rows = {{"1", "a", "3"}, {"2", "b"}, {"3", "c", "", "", "", "", "7%", "extra"}};
  auto* view = Control<QTableView>("超级列表框1");
  auto* label = Control<QLabel>("透明标签1");
  ListInsertRow(kTable, "old");
  view->model()->setData(view->model()->index(0, 0), Qt::Checked, Qt::CheckStateRole);
  auto handOver = [&](const QString& done) {
    // The thread moves its own reference into PostListTable. Afterwards only `held` and the view
    // hold the table, hence a use count of 2.
    std::thread([&, table = std::shared_ptr<const TableRows>(held)]() mutable {
      PostListTable(kTable, std::move(table));
      // The label is posted after the table, so once the label shows `done`, the table is in
      // place.
      PostControlText(kLabel, done.toStdString());
    }).join();
    EXPECT_TRUE(PumpUntil([&] { return label->text() == done; }));
  };
  handOver(QStringLiteral("shown"));
  EXPECT_EQ(held.use_count(), 2);
  EXPECT_EQ(ListGetRows(kTable),
            (std::vector<std::vector<Text>>{{"1", "a", "3", "", "", "", ""},
                                            {"2", "b", "", "", "", "", ""},
                                            {"3", "c", "", "", "", "", "7%"}}));
  EXPECT_EQ(view->model()->data(view->model()->index(2, 6)).toString(), QStringLiteral("7%"));
  // The row that was there keeps its check mark.
  EXPECT_EQ(view->model()->data(view->model()->index(0, 0), Qt::CheckStateRole).toInt(),
            Qt::Checked);

  // Changing a cell copies the handed table: `held` keeps "b" and is released, so its use count
  // drops to 1.
  ListSetCell(kTable, 1, 1, "changed");
  EXPECT_EQ(ListGetCell(kTable, 1, 1), "changed");
  EXPECT_EQ(held->rows[1][1], "b");
  EXPECT_EQ(held.use_count(), 1);
  EXPECT_EQ(ListInsertRow(kTable, "4"), 3);
  // The copy keeps the handed cells, such as the "7%" of the third row.
  EXPECT_EQ(ListGetCell(kTable, 2, 6), "7%");

  handOver(QStringLiteral("again"));
  // The second handover of three rows replaces the four rows the view had, restoring "b".
  EXPECT_EQ(ListRowCount(kTable), 3);  // fewer rows than the view had
  EXPECT_EQ(ListGetCell(kTable, 1, 1), "b");
  ListClear(kTable);
  EXPECT_EQ(ListRowCount(kTable), 0);
  EXPECT_EQ(held.use_count(), 1);
}

// When the window goes, changes still waiting to be shown are dropped, and
// later posts return at once without effect.
TEST_F(WindowThreadsTest, ShutdownDropsPostedChanges) {
  std::thread([] {
    PostControlText(kLabel, "posted");
    PostListRows(kTable, {{0, {"1", "kw"}}});
  }).join();
  // The changes posted by the first thread are still waiting, since no events have been handled
  // yet.
  surface->Shutdown();
  std::thread([] {
    PostControlText(kLabel, "late");
    PostListTable(kTable, std::make_shared<HeldRows>());
  }).join();
  // The condition never holds, so this simply handles events for 50 ms; nothing posted may show.
  PumpUntil([] { return false; }, 50ms);
  EXPECT_TRUE(Control<QLabel>("透明标签1")->text().isEmpty());
  EXPECT_EQ(Control<QTableView>("超级列表框1")->model()->rowCount(), 0);
}

// The rows the view shows are known to other threads without asking it.
TEST_F(WindowThreadsTest, ShownRowsFollowTheView) {
  std::vector<ListRowUpdate> rows;
  for (int i = 0; i < 500; ++i) rows.push_back({i, {std::to_string(i)}});
  std::thread([&] { PostListRows(kTable, std::move(rows)); }).join();
  auto* view = Control<QTableView>("超级列表框1");
  EXPECT_TRUE(PumpUntil([&] { return view->model()->rowCount() == 500; }));
  // Read without going through the view: the first shown row is 0, and the count is that of the
  // rows that fit in the view.
  const ListRowRange top = ListShownRows(kTable);
  EXPECT_EQ(top.first, 0);
  EXPECT_GT(top.count, 3);
  EXPECT_LT(top.count, 40);
  view->scrollTo(view->model()->index(300, 0), QAbstractItemView::PositionAtTop);
  // The posts give the window thread work after the scroll. The test then waits until the
  // published range starts at row 300 with the same count, since the view's height is unchanged.
  std::thread([] {
    PostControlText(kLabel, "x");
    PostListRows(kTable, {});
  }).join();
  EXPECT_TRUE(PumpUntil([&] { return ListShownRows(kTable).first == 300; }));
  EXPECT_EQ(ListShownRows(kTable).count, top.count);
}

}  // namespace
}  // namespace korvessa::testing
