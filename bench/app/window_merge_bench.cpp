// Button ④ in the real window against korvessa-merge on the same files.
//
// The window runs offscreen and is driven as a user would: ③ lists the
// working folder (whose files link to a generated report set), then ④ merges
// and the time runs until the label reads "处理完毕". korvessa-merge gets the
// same files in the same order, its output going to a file. Both are timed by
// the wall clock, one run each, in turn, after the files have been read once
// so that both find them in the page cache. Meanwhile a timer ticks every
// 5 ms on the window thread; the longest gap between two ticks during the
// merge is how long the window could not answer input. Of that, the longest
// processor time the window thread spent between two ticks is the part the
// program itself is to blame for (the rest is waiting for a processor). The processor time
// (user and system) of both is printed too: on a machine busy with other
// work the wall clock says more about the others than about the merge.
//
// Sets are "FILESxLINES" in KORVESSA_BENCH_SETS (default 100x100000, about
// 650 MB), written under KORVESSA_BENCH_DIR (default /tmp) and removed at the
// end unless KORVESSA_BENCH_KEEP=1, which keeps them for later runs (the same
// folders as korvessa_merge_bench uses). KORVESSA_BENCH_ROUNDS (default 1)
// repeats the pair. With KORVESSA_BENCH_EXPORT set, ⑤ then exports the table
// as text and as a workbook (both rendered and written off the window
// thread), and the longest stall of the window thread meanwhile is printed.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/mainwindow.h"
#include "reportgenerator.h"
#include "system/controls.h"
#include "system/files.h"
#include "system/nativepath.h"
#include "system/threads.h"
#include "system/ui/dialogseams.h"
#include "system/ui/qtcontrolsurface.h"
#include "workflow/reportfilelist.h"
#include "workflow/workingfolder.h"

extern char** environ;

namespace {

using namespace korvessa;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// User and system time of this process (RUSAGE_SELF) or of its waited-for
// children (RUSAGE_CHILDREN), in seconds.
double ProcessorSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Processor time of the calling thread, in seconds.
double ThreadProcessorSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

struct Timing {
  double seconds = 0;
  double processorSeconds = 0;
};

// The set's folder, written unless a kept copy is complete.
std::string PrepareSet(const std::string& name, const std::filesystem::path& base, bool keep) {
  const std::size_t x = name.find('x');
  bench::ReportSetShape shape;
  shape.files = std::stoul(name.substr(0, x));
  shape.linesPerFile = std::stoul(name.substr(x + 1));
  shape.distinctKeywords = std::max<std::size_t>(1000, shape.linesPerFile * 2);
  const std::filesystem::path folder = base / name;
  const std::filesystem::path complete = folder / "complete";
  if (!keep || !std::filesystem::exists(complete)) {
    std::filesystem::create_directories(folder);
    std::fprintf(stderr, "writing set %s into %s\n", name.c_str(), folder.c_str());
    bench::WriteReportSet(shape, folder.string());
    std::ofstream{complete};
  }
  return folder.string();
}

// korvessa-merge over the files, output to `out`.
Timing RunCommandLine(const std::vector<std::string>& files, const std::string& out) {
  std::vector<std::string> args = {KORVESSA_MERGE_PROGRAM};
  args.insert(args.end(), files.begin(), files.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const double processorBefore = ProcessorSeconds(RUSAGE_CHILDREN);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, KORVESSA_MERGE_PROGRAM, &actions, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start korvessa-merge\n");
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const Timing took{Seconds(Clock::now() - start),
                    ProcessorSeconds(RUSAGE_CHILDREN) - processorBefore};
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "korvessa-merge failed\n");
    std::exit(1);
  }
  return took;
}

struct WindowRun {
  double seconds = 0;
  double processorSeconds = 0;
  double windowThreadSeconds = 0;  // processor time of the window thread
  double worstGapMs = 0;
  double worstBusyMs = 0;  // window-thread processor time between two ticks
  long ticks = 0;
  int rows = 0;
};

// ④ in the window, until the label reads "处理完毕".
WindowRun RunWindow(MainWindow& window) {
  auto* mergeButton = window.findChild<QPushButton*>(QString::fromUtf8("按钮1"));
  auto* label = window.findChild<QLabel*>(QString::fromUtf8("透明标签1"));
  const QString done = QString::fromUtf8("处理完毕");
  label->clear();

  WindowRun run;
  QEventLoop loop;
  QTimer ticker;
  ticker.setTimerType(Qt::PreciseTimer);
  ticker.setInterval(5);
  Clock::time_point lastTick;
  double lastTickProcessor = 0;
  Clock::time_point start;
  QObject::connect(&ticker, &QTimer::timeout, &loop, [&] {
    const auto now = Clock::now();
    const double processor = ThreadProcessorSeconds();
    run.worstGapMs = std::max(run.worstGapMs, Seconds(now - lastTick) * 1000);
    run.worstBusyMs = std::max(run.worstBusyMs, (processor - lastTickProcessor) * 1000);
    lastTick = now;
    lastTickProcessor = processor;
    ++run.ticks;
    if (label->text() == done) {
      run.seconds = Seconds(now - start);
      loop.quit();
    }
  });
  const double processorBefore = ProcessorSeconds(RUSAGE_SELF);
  const double windowThreadBefore = ThreadProcessorSeconds();
  start = Clock::now();
  lastTick = start;
  lastTickProcessor = windowThreadBefore;
  ticker.start();
  mergeButton->click();
  loop.exec();
  ticker.stop();
  run.windowThreadSeconds = ThreadProcessorSeconds() - windowThreadBefore;
  WaitForThreads(std::chrono::seconds(60));
  run.processorSeconds = ProcessorSeconds(RUSAGE_SELF) - processorBefore;
  run.rows = ListRowCount(
      "\xB3\xAC\xBC\xB6\xC1\xD0\xB1\xED\xBF\xF2"
      "1");
  return run;
}

struct ExportRun {
  double clickMs = 0;     // the click: the table read and rendered, the dialog
  double seconds = 0;     // from the click until the export was confirmed
  double worstGapMs = 0;  // after the click, while the workbook is written
  double worstBusyMs = 0;
};

// ⑤ with the workbook type, the dialog and the message answered through the
// seams, until the message box is shown.
// ⑤ into `path` as the dialog's type `fileType` (0 the text, 1 the workbook).
ExportRun RunExport(MainWindow& window, const std::string& path, int fileType) {
  auto* exportButton = window.findChild<QPushButton*>(QString::fromUtf8("按钮4"));
  SetNextFileName(GbkPathFromNative(path), fileType);
  SetNextMessageAnswer(0);
  ExportRun run;
  QEventLoop loop;
  QTimer ticker;
  ticker.setTimerType(Qt::PreciseTimer);
  ticker.setInterval(5);
  Clock::time_point lastTick;
  double lastTickProcessor = 0;
  const auto start = Clock::now();
  QObject::connect(&ticker, &QTimer::timeout, &loop, [&] {
    const auto now = Clock::now();
    const double processor = ThreadProcessorSeconds();
    run.worstGapMs = std::max(run.worstGapMs, Seconds(now - lastTick) * 1000);
    run.worstBusyMs = std::max(run.worstBusyMs, (processor - lastTickProcessor) * 1000);
    lastTick = now;
    lastTickProcessor = processor;
    if (!TakeShownMessages().empty()) {
      run.seconds = Seconds(now - start);
      loop.quit();
    }
  });
  exportButton->click();
  lastTick = Clock::now();
  lastTickProcessor = ThreadProcessorSeconds();
  run.clickMs = Seconds(lastTick - start) * 1000;
  ticker.start();
  loop.exec();
  ticker.stop();
  WaitForThreads(std::chrono::seconds(60));
  return run;
}

long CountLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const char* setsVariable = std::getenv("KORVESSA_BENCH_SETS");
  const char* dirVariable = std::getenv("KORVESSA_BENCH_DIR");
  const char* keepVariable = std::getenv("KORVESSA_BENCH_KEEP");
  const char* roundsVariable = std::getenv("KORVESSA_BENCH_ROUNDS");
  const bool keep = keepVariable != nullptr && std::string_view(keepVariable) == "1";
  const int rounds = roundsVariable != nullptr ? std::max(1, std::atoi(roundsVariable)) : 1;
  const std::filesystem::path base = std::filesystem::path(dirVariable ? dirVariable : "/tmp") /
                                     (keep ? std::string("korvessa-merge-bench")
                                           : "korvessa-merge-bench-" + std::to_string(getpid()));
  const std::filesystem::path scratch = std::filesystem::temp_directory_path() /
                                        ("korvessa-window-bench-" + std::to_string(getpid()));

  QApplication application(argc, argv);
  std::stringstream list(setsVariable ? setsVariable : "100x100000");
  std::string name;
  while (std::getline(list, name, ',')) {
    if (name.find('x') == std::string::npos) continue;
    const std::string setFolder = PrepareSet(name, base, keep);

    // The window's working folder holds links to the set's reports.
    std::filesystem::remove_all(scratch);
    std::filesystem::create_directories(scratch);
    SetRunDirectory(GbkPathFromNative(scratch.string()));
    const std::string working = *NativePath(WorkingFolderPath());
    std::filesystem::create_directory(working);
    for (const auto& entry : std::filesystem::directory_iterator(setFolder)) {
      if (entry.path().extension() == ".txt") {
        std::filesystem::create_symlink(entry.path(),
                                        std::filesystem::path(working) / entry.path().filename());
      }
    }

    MainWindow window;
    auto surface = std::make_shared<QtControlSurface>(&window);
    InstallControlSurface(surface);
    window.show();
    QCoreApplication::processEvents();
    window.findChild<QPushButton*>(QString::fromUtf8("按钮2"))->click();  // ③
    std::vector<std::string> files;
    for (const Text& path : ReportFileListSnapshot()) files.push_back(*NativePath(path));
    std::size_t bytes = 0;
    for (const std::string& file : files) bytes += ReadWholeFile(GbkPathFromNative(file)).size();
    const std::string out = (scratch / "merged.txt").string();

    for (int round = 1; round <= rounds; ++round) {
      const Timing cli = RunCommandLine(files, out);
      const WindowRun win = RunWindow(window);
      const long cliRows = CountLines(out) - 1;
      std::printf(
          "%s (%zu files, %.0f MB), round %d: korvessa-merge %.3f s, window %.3f s, ratio %.2f; "
          "processor time %.3f s and %.3f s (window thread %.3f s), ratio %.2f; worst "
          "window-thread stall %.1f ms, of it busy %.1f ms (%ld ticks); rows %d "
          "(korvessa-merge %ld)\n",
          name.c_str(), files.size(), static_cast<double>(bytes) / 1e6, round, cli.seconds,
          win.seconds, win.seconds / cli.seconds, cli.processorSeconds, win.processorSeconds,
          win.windowThreadSeconds, win.processorSeconds / cli.processorSeconds, win.worstGapMs,
          win.worstBusyMs, win.ticks, win.rows, cliRows);
      std::fflush(stdout);
    }
    if (std::getenv("KORVESSA_BENCH_EXPORT") != nullptr) {
      for (const int fileType : {0, 1}) {
        const ExportRun e = RunExport(
            window, (scratch / (fileType == 0 ? "merged.xls" : "merged.xlsx")).string(), fileType);
        std::printf(
            "%s: export as %s %.3f s, the click %.1f ms, then worst window-thread stall %.1f "
            "ms, of it busy %.1f ms\n",
            name.c_str(), fileType == 0 ? "text" : "a workbook", e.seconds, e.clickMs, e.worstGapMs,
            e.worstBusyMs);
      }
      std::fflush(stdout);
    }

    InstallControlSurface(nullptr);
    surface->Shutdown();
  }
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
  if (!keep) std::filesystem::remove_all(base, ignored);
  return 0;
}
