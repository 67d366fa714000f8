/*
 * Builds a main window whose button actions only record their names, wraps it in a control surface
 * and installs that surface as the target of the control operations. Closing the window shuts the
 * surface down. Teardown uninstalls the surface and shuts it down before the window is destroyed.
 * PumpUntil lets the test thread serve the window's events while it waits for worker threads.
 */
#include "tests/app/windowfixture.h"

#include <QCoreApplication>
#include <thread>

#include "system/controls.h"
#include "system/ui/dialogseams.h"

namespace korvessa::testing {

void WindowFixture::SetUp() {
  ButtonActions actions{
      .openWorkingFolder = [this] { actionsRun.push_back("open"); },
      .openConversionTemplate = [this] { actionsRun.push_back("template"); },
      .refreshReportFileList = [this] { actionsRun.push_back("refresh"); },
      .startMerge = [this] { actionsRun.push_back("merge"); },
      .exportToFile = [this] { actionsRun.push_back("export"); },
  };
  window = std::make_unique<MainWindow>(actions);
  surface = std::make_shared<QtControlSurface>(window.get());
  // Closing the window releases any thread still waiting on the surface.
  window->SetOnClosed([this] {
    ++closedCount;
    surface->Shutdown();
  });
  InstallControlSurface(surface);
  window->show();
}

void WindowFixture::TearDown() {
  // The surface is uninstalled and shut down before the window is destroyed.
  InstallControlSurface(nullptr);
  surface->Shutdown();
  window.reset();
  surface.reset();
  ClearDialogAnswers();
}

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    // The time is checked before each round of events, so a condition that never holds gives false
    // soon after the limit.
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // The 1 ms pause keeps the loop from spinning while a worker thread prepares its next call.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace korvessa::testing
