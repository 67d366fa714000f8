// Control operations from background threads, the close request from a
// thread, and the end of the window while threads wait for it.
#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTimer>

#include <algorithm>
#include <atomic>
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
    for (int i = 0; i < 250; ++i) SetProgressPosition(kProgress, GetProgressPosition(kProgress) + 1);
    position = GetProgressPosition(kProgress);
    SetControlText(kLabel, "1/5");
    done = true;
  });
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
  QTimer::singleShot(10s, &loop, [&] { loop.exit(1); });
  std::thread worker([] {
    std::this_thread::sleep_for(20ms);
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
    row = ListInsertRow(kTable, "x");  // the window thread does not answer
    cell = ListGetCell(kTable, 0, 0);
    returned = true;
  });
  while (!calling) std::this_thread::sleep_for(1ms);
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

}  // namespace
}  // namespace korvessa::testing
