// Runs the tests inside a QApplication on the offscreen platform unless the
// environment names another one.
#include <gtest/gtest.h>

#include <QApplication>

#include "tests/app/tsan_suppressions.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
