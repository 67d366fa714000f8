// The program's start and end with background work chosen by the first
// argument, so that tests can watch the real end from outside:
//   close-busy  threads keep the controls busy, one ignores the stop request
//               and sleeps for half a minute; another asks the window to close
//   pump        an action on the window thread pumps events while a thread
//               asks the window to close; the close must still end the program
//   idle-close  only the close request; every thread has ended at the end
//   merge-close button ④ merges a long list of reports; the window closes
//               while the merge runs
//   merge-oom   button ④ merges reports whose table does not fit the memory
//               left (an address-space limit set once the window is up);
//               prints what the message box said and the table's rows, then
//               closes the window
//   show        fills the controls (a million table rows) and stays open until
//               the window is closed, for looking at the window by eye
#include <sys/resource.h>
#include <unistd.h>

#include <QImage>
#include <QPainter>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/program.h"
#include "system/controls.h"
#include "system/threads.h"
#include "system/ui/dialogseams.h"
#include "tests/app/tsan_suppressions.h"
#include "workflow/actions.h"
#include "workflow/reportfilelist.h"

namespace {

using namespace std::chrono_literals;
using namespace korvessa;

const Text kLabel =
    "\xCD\xB8\xC3\xF7\xB1\xEA\xC7\xA9"
    "1";
const Text kProgress =
    "\xBD\xF8\xB6\xC8\xCC\xF5"
    "1";
const Text kTable =
    "\xB3\xAC\xBC\xB6\xC1\xD0\xB1\xED\xBF\xF2"
    "1";

// When the close was asked for.
std::atomic<std::chrono::steady_clock::rep> closeAsked{0};

void CloseSoon() {
  StartThread([] {
    std::this_thread::sleep_for(200ms);
    closeAsked = std::chrono::steady_clock::now().time_since_epoch().count();
    CloseMainWindow();
  });
}

void BusyWork() {
  for (int n = 0; n < 2; ++n) {
    StartThread([] {
      int row = 0;
      while (!StopRequested()) {
        ListUpdateRows(kTable, {{ListRowCount(kTable), {std::to_string(++row), "kw"}}});
        SetProgressPosition(kProgress, GetProgressPosition(kProgress) + 1);
        SetControlText(kLabel, std::to_string(row));
      }
    });
  }
  // Like a web request that does not look at the stop request.
  StartThread([] { std::this_thread::sleep_for(30s); });
}

// One report listed many times: a merge that takes seconds.
void LongMerge(const std::string& reportPath) {
  std::string report = "h1\r\nh2\r\nh3\r\nh4\r\nh5\r\n";
  for (int i = 0; i < 50000; ++i) {
    const std::string n = std::to_string(i);
    report += "kw" + n + "\t\t\t\t\t\t" + n + "\t\t\t1\t1\t" + n + ".5\t1%\r\n";
  }
  std::ofstream(reportPath, std::ios::binary) << report;
  ReportFileListClear();
  for (int i = 0; i < 500; ++i) ReportFileListAppend(reportPath);
  StartThread(MergeReports);
}

// The address space the process has mapped, from /proc/self/statm (pages).
std::size_t MappedBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Reports of keywords all different: three million rows, far more than the
// room left.
void MergeOutOfMemory(const std::string& folder) {
  std::filesystem::create_directories(folder);
  ReportFileListClear();
  for (int f = 0; f < 20; ++f) {
    std::string report = "h1\r\nh2\r\nh3\r\nh4\r\nh5\r\n";
    for (int i = 0; i < 150000; ++i) {
      const std::string n = std::to_string(f) + "-" + std::to_string(i);
      report += "keyword" + n + "\t\t\t\t\t\t1\t\t\t1\t1\t1.5\t1%\r\n";
    }
    const std::string path = folder + "/r" + std::to_string(f) + ".txt";
    std::ofstream(path, std::ios::binary) << report;
    ReportFileListAppend(path);
  }
  // Qt paints large areas with worker threads of its own, which it starts
  // when it first needs them and waits for; under the limit they could not
  // be started, and the painting would wait for ever. A large painting here
  // starts them while there is room.
  QImage source(1024, 1024, QImage::Format_ARGB32_Premultiplied);
  source.fill(Qt::red);
  QImage target(1024, 1024, QImage::Format_ARGB32_Premultiplied);
  target.fill(Qt::white);
  QPainter painter(&target);
  for (int i = 0; i < 20; ++i) {
    painter.setOpacity(0.5);
    painter.drawImage(QRect(0, 0, 1024, 1024), source);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(0, 0, 1000, 1000), source);
  }
  painter.end();
  SetNextMessageAnswer(0);
  // This thread is started before the limit, which leaves room for the merge's
  // two threads and a start of the table, not for all of it.
  StartThread([] {
    const rlimit limit = {MappedBytes() + (std::size_t{96} << 20), RLIM_INFINITY};
    setrlimit(RLIMIT_AS, &limit);
    if (!StartThread(MergeReports)) std::fputs("endprobe: no merge thread\n", stderr);
    std::vector<ShownMessage> shown;
    for (int i = 0; i < 1500 && shown.empty() && !StopRequested(); ++i) {
      std::this_thread::sleep_for(10ms);
      shown = TakeShownMessages();
    }
    const rlimit none = {RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_AS, &none);
    for (const ShownMessage& message : shown) {
      std::fprintf(stderr, "endprobe: message %s\n", message.text.c_str());
    }
    // The merge thread's changes reach the table before its message box;
    // this thread may ask a little before them.
    for (int i = 0; i < 200 && ListRowCount(kTable) != 0; ++i) std::this_thread::sleep_for(10ms);
    std::fprintf(stderr, "endprobe: %d rows\n", ListRowCount(kTable));
    CloseMainWindow();
  });
}

void PumpingAction() {
  QTimer::singleShot(0, [] {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (InstalledControlSurface() && std::chrono::steady_clock::now() < end) {
      PumpEvents();
      std::this_thread::sleep_for(1ms);
    }
    // The window has gone; what the action still does must change nothing.
    PumpEvents();
    SetControlText(kLabel, "late");
    ListInsertRow(kTable, "late");
  });
}

void FillForShow() {
  StartThread([] {
    std::vector<ListRowUpdate> rows;
    rows.reserve(1000000);
    for (int i = 0; i < 1000000; ++i) {
      rows.push_back({i,
                      {std::to_string(i + 1),
                       "\xB9\xD8\xBC\xFC\xB4\xCA " + std::to_string(i),  // 关键词
                       std::to_string(i % 97), std::to_string(i % 13), std::to_string(i % 17),
                       std::to_string(i % 1000) + ".5", std::to_string(i % 100) + "%"}});
    }
    ListUpdateRows(kTable, std::move(rows));
    SetProgressMaximum(kProgress, 5);
    SetProgressPosition(kProgress, 2);
    SetControlText(kLabel, "2/5");
    for (int i = 1; i <= 12; ++i) {
      EditAppend(
          "\xB1\xE0\xBC\xAD\xBF\xF2"
          "2",
          "/tmp/\xB1\xA6\xB1\xB4/report" + std::to_string(i) + ".txt\r\n");
    }
    SetControlText(kMainWindow, "Korvessa");
  });
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const std::string reportPath =
      std::filesystem::temp_directory_path() / ("endprobe-" + std::to_string(getpid()) + ".txt");
  const int code = RunProgram(argc, argv, [mode, reportPath] {
    if (mode == "close-busy") BusyWork();
    if (mode == "pump") PumpingAction();
    if (mode == "merge-close") LongMerge(reportPath);
    if (mode == "merge-oom") return MergeOutOfMemory(reportPath + ".d");
    if (mode == "show") return FillForShow();
    CloseSoon();
  });
  // Reached only when every thread ended in time (else the process was ended
  // at once).
  if (mode == "merge-close" || mode == "merge-oom") {
    std::fputs("endprobe: every thread ended\n", stderr);
  }
  if (closeAsked != 0) {
    const auto took = std::chrono::steady_clock::now() -
                      std::chrono::steady_clock::time_point(
                          std::chrono::steady_clock::duration(closeAsked.load()));
    std::fprintf(stderr, "endprobe: ended %lld ms after the close\n",
                 static_cast<long long>(
                     std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  }
  std::remove(reportPath.c_str());
  std::filesystem::remove_all(reportPath + ".d");
  return code;
}
