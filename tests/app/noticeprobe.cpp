// The real program start and end (RunProgram with OnMainWindowCreated) with
// the notice addresses given on the command line, reporting on standard
// output what happens to the main window, so that tests can watch it from
// outside:
//   korvessa_noticeprobe MODE [COUNTER_BASE NOTICE_BASE]
// Without the two bases the built-in addresses stay. The counter account is
// "42". Modes:
//   until-threads-end  the probe closes the window once every background
//                      thread has returned
//   stay               only something else closes the window
//   esc-on-signal      SIGUSR1 makes the probe press Esc in the window
// Lines written (texts of the window as hexadecimal GBK bytes):
//   counter-address A, notice-address A   the pages the program will fetch
//   start-title HEX       the caption once the window exists
//   title HEX             each change of the caption
//   opened A              an address handed to the desktop (nothing is started)
//   threads-ended         every background thread returned, the window still open
//   close-title HEX       the caption just before the probe closes the window
//   closed                the window received its close
#include <QApplication>
#include <QEvent>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <string>

#include "app/mainwindow.h"
#include "app/program.h"
#include "notices/notices.h"
#include "system/controls.h"
#include "system/shell.h"
#include "system/threads.h"
#include "system/ui/gbkstring.h"
#include "tests/app/tsan_suppressions.h"

// In sanitizer builds: the session bus connection that Qt's desktop
// integration may open through libdbus is freed by the process end.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

using namespace korvessa;

std::atomic<bool> escapeAsked{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void OnUser1(int) { escapeAsked = true; }

std::mutex outputMutex;

void Report(const std::string& line) {
  std::lock_guard lock(outputMutex);
  std::fputs((line + "\n").c_str(), stdout);
  // The program may end with _Exit while a fetch still waits.
  std::fflush(stdout);
}

std::string Hex(const Text& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

std::string TitleOf(const QWidget* window) { return Hex(QStringToGbk(window->windowTitle())); }

class WindowWatch : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::WindowTitleChange) {
      Report("title " + TitleOf(static_cast<QWidget*>(watched)));
    } else if (event->type() == QEvent::Close) {
      Report("closed");
    }
    return false;
  }
};

MainWindow* FindMainWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* window = qobject_cast<MainWindow*>(widget)) return window;
  }
  return nullptr;
}

void PressEscape(MainWindow* window) {
  Report("close-title " + TitleOf(window));
  window->activateWindow();
  // Without a window manager the window may not be active yet; the key
  // goes to it all the same.
  (void)QTest::qWaitForWindowActive(window, 5000);
  QWidget* target = window->focusWidget() != nullptr ? window->focusWidget() : window;
  QTest::keyClick(target, Qt::Key_Escape);
}

void Watch(const std::string& mode) {
  MainWindow* window = FindMainWindow();
  if (window == nullptr) {
    Report("no-window");
    return;
  }
  Report("start-title " + TitleOf(window));
  window->installEventFilter(new WindowWatch(window));
  window->activateWindow();

  auto* timer = new QTimer(window);
  // The timer belongs to the window and goes with it.
  QObject::connect(timer, &QTimer::timeout, window, [mode, timer, window] {
    if (!window->isVisible()) return timer->stop();
    if (mode == "until-threads-end" && WaitForThreads(std::chrono::milliseconds(0))) {
      timer->stop();
      Report("threads-ended");
      Report("close-title " + TitleOf(window));
      CloseMainWindow();
    } else if (mode == "esc-on-signal" && escapeAsked) {
      timer->stop();
      PressEscape(window);
    }
  });
  timer->start(5);
}

}  // namespace

int main(int argc, char** argv) {
  struct sigaction action {};
  action.sa_handler = OnUser1;
  sigemptyset(&action.sa_mask);
  sigaction(SIGUSR1, &action, nullptr);

  const std::string mode = argc > 1 ? argv[1] : "";
  if (argc > 3) SetNoticeAddresses({argv[2], "42", argv[3]});
  SetDesktopOpenerForTesting([](const std::vector<std::string>& command) {
    Report("opened " + (command.empty() ? std::string() : command.back()));
  });
  Report("counter-address " + CounterPageAddress());
  Report("notice-address " + NoticePageAddress());

  return RunProgram(argc, argv, [mode] {
    Watch(mode);
    OnMainWindowCreated();
  });
}
