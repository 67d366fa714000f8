#include "app/program.h"

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "app/mainwindow.h"
#include "notices/notices.h"
#include "system/controls.h"
#include "system/files.h"
#include "system/threads.h"
#include "system/ui/qtcontrolsurface.h"
#include "web/httpfetch.h"
#include "workflow/actions.h"
#include "workflow/reportfilelist.h"

namespace korvessa {
namespace {

// How long the end waits for background threads that poll the stop request;
// the window is gone by then, and the process ends after this at the latest.
// A merge thread looks at the request at every file start and every 8192
// lines it adds, and its reading thread stops with it after the 1024 lines
// it is parsing; but a file being read when the request comes is read to its
// end first (one call reads a whole report), and the merge then gives its
// memory back. Under ThreadSanitizer, on two cores with two busy loops
// beside it, reading one 2.3 MB report into fresh memory took 150-600 ms and
// giving the memory back 100-200 ms: a quarter second was too short there.
constexpr std::chrono::milliseconds kThreadGrace{1000};

// On X11 and Wayland desktops the window needs one of their displays, unless a
// platform was chosen explicitly (such as offscreen).
bool DisplayAvailable() {
#if defined(__unix__) && !defined(__APPLE__)
  auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
  };
  return set("QT_QPA_PLATFORM") || set("DISPLAY") || set("WAYLAND_DISPLAY");
#else
  return true;
#endif
}

// The toolkit's event handlers (painting, the posted control changes) are
// not written for exceptions: one that runs short of memory is stopped here
// instead of ending the program, and a message says why. The buttons'
// actions catch it themselves, before it reaches the toolkit.
class Application final : public QApplication {
 public:
  using QApplication::QApplication;

  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (const std::bad_alloc&) {
      // The box runs events of its own, which may run short again.
      static bool showing = false;
      if (!showing) {
        showing = true;
        ShowOutOfMemory();
        showing = false;
      }
      return false;
    }
  }
};

}  // namespace

int StartupHook() { return 0; }

void OnMainWindowCreated() {
  StartThread(ShowUsageCounts);
  StartThread(CheckUpdateNotice);
}

int RunProgram(int& argc, char** argv, const std::function<void()>& onWindowCreated) {
  FixRunDirectory();
  // The network library is prepared before any thread can fetch a page.
  InitWebAccess();
  ReportFileListClear();
  StartupHook();

  if (!DisplayAvailable()) {
    // The toolkit would abort the process; say what is missing instead.
    std::fputs(
        "korvessa: no display found; start it on a virtual screen with: xvfb-run -a korvessa\n",
        stderr);
    return -1;
  }
  Application application(argc, argv);
  // The program ends with its main window, not with the last box closed.
  QApplication::setQuitOnLastWindowClosed(false);
  // Lets the desktop match the window with its menu entry and icon.
  QGuiApplication::setDesktopFileName(QStringLiteral(KORVESSA_APP_ID));

  MainWindow window;
  auto surface = std::make_shared<QtControlSurface>(&window);
  bool windowClosed = false;
  auto endControls = [&surface] {
    surface->Shutdown();
    if (InstalledControlSurface() == surface) InstallControlSurface(nullptr);
  };
  window.SetOnClosed([&] {
    windowClosed = true;
    endControls();
    // Ends the main loop, and the loop of a box that is open at the time.
    QCoreApplication::exit(0);
  });
  InstallControlSurface(surface);
  window.MoveToScreenCentre();
  window.show();
  if (onWindowCreated) onWindowCreated();

  if (!windowClosed) QApplication::exec();

  RequestStop();
  endControls();
  const bool threadsEnded = WaitForThreads(kThreadGrace);
  ReleaseReportFileList();
  if (!threadsEnded) {
    // A thread still inside a slow call (a web request) must not keep the
    // program alive or run into the teardown of what it uses.
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return 0;
}

}  // namespace korvessa
