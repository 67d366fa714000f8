// The real window, offscreen: ③ lists the working folder's reports, ④ merges
// them on its own thread, ⑤ exports to a file chosen in the (answered) save
// dialog. The written bytes must be what the merge engine exports for the
// same files, which is also what korvessa-merge writes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "app/mainwindow.h"
#include "system/controls.h"
#include "system/files.h"
#include "system/nativepath.h"
#include "system/threads.h"
#include "system/ui/dialogseams.h"
#include "system/ui/qtcontrolsurface.h"
#include "tests/support/mergebytes.h"
#include "tests/support/referencemerge.h"
#include "tests/support/reportfixture.h"
#include "tests/support/tempfolder.h"
#include "merge/export.h"
#include "merge/merge.h"
#include "workflow/reportfilelist.h"
#include "workflow/workingfolder.h"

namespace korvessa::testing {
namespace {

bool PumpUntil(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(Window, ListMergeExportWritesTheEnginesExport) {
  TempFolder run;
  SetRunDirectory(GbkPathFromNative(run.path().string()));
  const auto folder = NativePath(WorkingFolderPath());
  ASSERT_TRUE(folder);
  std::filesystem::create_directory(*folder);
  std::string many = Report({});
  for (int i = 0; i < 20000; ++i) {
    many += DataLine(std::string(kDress) + std::to_string(i % 3000), std::to_string(i % 7),
                     std::to_string(i % 2), "1", std::to_string(i % 500) + ".5", "1.5%") +
            "\r\n";
  }
  const std::vector<std::string> reports = {
      Report({DataLine(kDress, "10", "2", "3", "59.8", "20.00%"),
              DataLine(kWomen, "\"1,234\"", "1", "1", "0.1", "0.08%")}),
      Report({DataLine(" " + std::string(kDress), "5", "1", "1", "0.2", "20.00%"), ""}), many};
  for (std::size_t i = 0; i < reports.size(); ++i) {
    std::ofstream(std::filesystem::path(*folder) / ("r" + std::to_string(i) + ".txt"),
                  std::ios::binary)
        << reports[i];
  }

  MainWindow window;
  auto surface = std::make_shared<QtControlSurface>(&window);
  InstallControlSurface(surface);
  window.show();
  auto button = [&](const char* name) {
    auto* b = window.findChild<QPushButton*>(QString::fromUtf8(name));
    EXPECT_NE(b, nullptr) << name;
    return b;
  };
  auto* label = window.findChild<QLabel*>(QString::fromUtf8("透明标签1"));
  ASSERT_NE(label, nullptr);

  button("按钮2")->click();  // ③
  const TextList listed = ReportFileListSnapshot();
  ASSERT_EQ(listed.size(), reports.size());
  button("按钮1")->click();  // ④
  ASSERT_TRUE(PumpUntil([&] { return label->text() == QString::fromUtf8("处理完毕"); }));
  ASSERT_TRUE(PumpUntil([] { return WaitForThreads(std::chrono::milliseconds(0)); }));

  const std::string out = (run.path() / "merged.xls").string();
  SetNextFileName(GbkPathFromNative(out));
  SetNextMessageAnswer(0);
  button("按钮4")->click();  // ⑤
  const auto shown = TakeShownMessages();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, "\xB5\xBC\xB3\xF6\xB3\xC9\xB9\xA6");  // 导出成功
  EXPECT_EQ(label->text(), QString::fromUtf8("整合完毕"));

  // The engine over the same files, in the listing's order.
  std::vector<ByteBlock> listedBytes;
  for (const Text& path : listed) listedBytes.push_back(ReadWholeFile(path));
  KeywordTableModel model;
  MergeBytes(listedBytes, model);
  const std::string written = ReadFile(out);
  EXPECT_EQ(written, RenderExportText(model));
  EXPECT_GT(model.RowCount(), 3000u);

  InstallControlSurface(nullptr);
  surface->Shutdown();
  ClearDialogAnswers();
}

}  // namespace
}  // namespace korvessa::testing

// Under ThreadSanitizer: the distribution's Qt is not built with it, so the
// synchronisation inside Qt's own threads (font loading, thread pool) is
// invisible to it and shows up as races within Qt. Races in our code are
// still reported.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libQt6Core.so\nrace:libQt6Gui.so\nrace:libQt6Widgets.so\n";
}

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
