// A main window with recording button actions and its control surface
// installed, for tests of the window and of the control operations.
#pragma once

#include <gtest/gtest.h>

#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/mainwindow.h"
#include "core/text.h"
#include "system/ui/qtcontrolsurface.h"

namespace korvessa::testing {

// GBK names of the controls.
inline const Text kLabel =
    "\xCD\xB8\xC3\xF7\xB1\xEA\xC7\xA9"
    "1";  // 透明标签1
inline const Text kProgress =
    "\xBD\xF8\xB6\xC8\xCC\xF5"
    "1";  // 进度条1
inline const Text kEdit =
    "\xB1\xE0\xBC\xAD\xBF\xF2"
    "2";  // 编辑框2
inline const Text kTable =
    "\xB3\xAC\xBC\xB6\xC1\xD0\xB1\xED\xBF\xF2"
    "1";  // 超级列表框1
inline const Text kDialog =
    "\xCD\xA8\xD3\xC3\xB6\xD4\xBB\xB0\xBF\xF2"
    "1";  // 通用对话框1

class WindowFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The control with the given stored name (UTF-8 in the test source).
  template <typename W>
  W* Control(const char* utf8Name) const {
    return window->findChild<W*>(QString::fromUtf8(utf8Name));
  }

  std::unique_ptr<MainWindow> window;
  std::shared_ptr<QtControlSurface> surface;
  std::vector<std::string> actionsRun;  // "open", "template", "refresh", "merge", "export"
  int closedCount = 0;
};

// Handles the window thread's events until `done` holds or the time is up.
bool PumpUntil(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace korvessa::testing
