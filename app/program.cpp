#include "app/program.h"

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/mainwindow.h"
#include "notices/notices.h"
#include "system/controls.h"
#include "system/files.h"
#include "system/threads.h"
#include "system/ui/qtcontrolsurface.h"
#include "web/httpfetch.h"
#include "workflow/reportfilelist.h"

namespace korvessa {
namespace {

// How long the end waits for background threads that poll the stop request.
constexpr std::chrono::milliseconds kThreadGrace{250};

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
  QApplication application(argc, argv);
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
