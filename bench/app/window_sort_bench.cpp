// Sorting the keyword table in the real window by header clicks.
//
// A generated report set is merged with ③ and ④ in the window as a user
// would; then header clicks sort the table and each is timed from the click
// until the view has painted the new order (the paint after the click is
// over). The first click on a column makes its keys, later clicks on it only
// sort. Also timed: fitting a number column to its widest text, which the
// window does once when a merge ends.
//
// Run it on the platform the user has (QT_QPA_PLATFORM=xcb under Xvfb, say);
// without a platform named it runs offscreen. KORVESSA_SORT_SET is
// "FILESxLINESxKEYWORDS" (default 20x50000x400000: about 200,000 rows).
// With KORVESSA_SORT_WAIT_CLICKS=N it waits for N real clicks on the header
// instead (xdotool, a person) and times each from the button's release.
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "app/keywordtableview.h"
#include "app/mainwindow.h"
#include "reportgenerator.h"
#include "system/controls.h"
#include "system/files.h"
#include "system/nativepath.h"
#include "system/ui/qtcontrolsurface.h"
#include "workflow/workingfolder.h"

namespace {

using namespace korvessa;
using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Notes the viewport's paints and the header's button releases.
class Watch : public QObject {
 public:
  bool painted = false;
  bool released = false;
  Clock::time_point releasedAt;

  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted = true;
    if (event->type() == QEvent::MouseButtonRelease) {
      released = true;
      painted = false;
      releasedAt = Clock::now();
    }
    return false;
  }
};

// Handles events until the viewport has painted (and the paint is over).
void WaitForPaint(Watch& watch) {
  while (!watch.painted) QCoreApplication::processEvents(QEventLoop::AllEvents);
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  bench::ReportSetShape shape{.files = 20, .linesPerFile = 50000, .distinctKeywords = 400000};
  if (const char* set = std::getenv("KORVESSA_SORT_SET")) {
    char x = 0;
    std::istringstream in(set);
    in >> shape.files >> x >> shape.linesPerFile >> x >> shape.distinctKeywords;
  }
  const int waitClicks = std::getenv("KORVESSA_SORT_WAIT_CLICKS") != nullptr
                             ? std::atoi(std::getenv("KORVESSA_SORT_WAIT_CLICKS"))
                             : 0;

  QApplication application(argc, argv);
  const std::filesystem::path scratch =
      std::filesystem::temp_directory_path() / ("korvessa-sort-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(scratch);
  SetRunDirectory(GbkPathFromNative(scratch.string()));
  const std::string working = *NativePath(WorkingFolderPath());
  std::filesystem::create_directory(working);
  bench::WriteReportSet(shape, working);

  MainWindow window;
  auto surface = std::make_shared<QtControlSurface>(&window);
  InstallControlSurface(surface);
  window.MoveToScreenCentre();
  window.show();
  QCoreApplication::processEvents();
  window.findChild<QPushButton*>(QString::fromUtf8("按钮2"))->click();  // ③
  auto* label = window.findChild<QLabel*>(QString::fromUtf8("透明标签1"));
  const auto mergeStart = Clock::now();
  window.findChild<QPushButton*>(QString::fromUtf8("按钮1"))->click();  // ④
  while (label->text() != QString::fromUtf8("处理完毕")) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  auto* table = window.findChild<KeywordTableView*>(QString::fromUtf8("超级列表框1"));
  std::printf("merged %zu files x %zu lines in the window: %d rows, %.0f ms\n", shape.files,
              shape.linesPerFile, table->model()->rowCount(),
              Milliseconds(Clock::now() - mergeStart));
  for (int c : {0, 2, 3, 4, 5, 6}) {
    const auto start = Clock::now();
    const int width = table->sizeHintForColumn(c);
    std::printf("fitting column %d: %d px (now %d px), %.1f ms\n", c, width, table->columnWidth(c),
                Milliseconds(Clock::now() - start));
  }

  Watch watch;
  table->viewport()->installEventFilter(&watch);
  QHeaderView* header = table->horizontalHeader();
  header->viewport()->installEventFilter(&watch);
  auto sectionCentre = [&](int column) {
    return QPoint(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                  header->height() / 2);
  };
  const struct {
    int column;
    const char* what;
  } clicks[] = {{5, "amount, first click (keys made)"},   {5, "amount, second click"},
                {1, "keyword, first click (keys made)"},  {1, "keyword, second click"},
                {2, "visitors, first click (keys made)"}, {6, "rate, first click (keys made)"},
                {0, "row number (merge order)"},          {1, "keyword again (keys kept)"}};
  for (const auto& click : clicks) {
    if (waitClicks > 0) break;
    table->scrollTo(table->model()->index(0, click.column));
    QCoreApplication::processEvents();
    watch.painted = false;
    const auto start = Clock::now();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, sectionCentre(click.column));
    WaitForPaint(watch);
    const QModelIndex first = table->model()->index(0, click.column);
    std::printf("%-36s %7.1f ms  first row: %s\n", click.what, Milliseconds(Clock::now() - start),
                table->model()->data(first).toString().toUtf8().constData());
    std::fflush(stdout);
  }

  if (waitClicks > 0) {
    for (int c = 0; c < 7; ++c) {
      const QPoint at = header->viewport()->mapToGlobal(sectionCentre(c));
      std::printf("header %d at %d %d\n", c, at.x(), at.y());
    }
    std::fflush(stdout);
    for (int n = 0; n < waitClicks; ++n) {
      watch.released = false;
      while (!watch.released) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
      WaitForPaint(watch);
      std::printf("real click %d: %.1f ms from release to painted, sorted by column %d\n", n + 1,
                  Milliseconds(Clock::now() - watch.releasedAt), header->sortIndicatorSection());
      std::fflush(stdout);
    }
  }

  InstallControlSurface(nullptr);
  surface->Shutdown();
  std::filesystem::remove_all(scratch);
  return 0;
}
