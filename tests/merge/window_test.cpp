// The real window, offscreen: ③ lists the working folder's reports, ④ merges
// them on its own thread, ⑤ exports to a file chosen in the (answered) save
// dialog. The written bytes must be what the merge engine exports for the
// same files, which is also what korvessa-merge writes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "app/mainwindow.h"
#include "merge/export.h"
#include "merge/merge.h"
#include "system/controls.h"
#include "system/files.h"
#include "system/nativepath.h"
#include "system/threads.h"
#include "system/ui/dialogseams.h"
#include "system/ui/qtcontrolsurface.h"
#include "tests/support/fakesurface.h"
#include "tests/support/mergebytes.h"
#include "tests/support/referencemerge.h"
#include "tests/support/reportfixture.h"
#include "tests/support/runmerge.h"
#include "tests/support/tempfolder.h"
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

// ⑤ runs on a thread of its own and carries its dialog and message out on
// the window thread: events are handled until it has ended. The messages it
// showed.
std::vector<ShownMessage> ClickExportAndWait(QPushButton* button) {
  std::vector<ShownMessage> shown;
  button->click();
  const bool ended = PumpUntil([&] {
    for (ShownMessage& m : TakeShownMessages()) shown.push_back(std::move(m));
    return WaitForThreads(std::chrono::milliseconds(0));
  });
  EXPECT_TRUE(ended);
  for (ShownMessage& m : TakeShownMessages()) shown.push_back(std::move(m));
  return shown;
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
  // The merge never waits for the window thread: it ends while this thread
  // handles no event at all.
  ASSERT_TRUE(WaitForThreads(std::chrono::seconds(60)));
  EXPECT_NE(label->text(), QString::fromUtf8("处理完毕"));
  ASSERT_TRUE(PumpUntil([&] { return label->text() == QString::fromUtf8("处理完毕"); }));

  // ⑤ right away: every row is in the table once the label says so.
  const std::string out = (run.path() / "merged.xls").string();
  SetNextFileName(GbkPathFromNative(out));
  SetNextMessageAnswer(0);
  const auto shown = ClickExportAndWait(button("按钮4"));  // ⑤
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

// The window on a working folder, driven through its buttons.
class WindowOnFolder {
 public:
  WindowOnFolder() {
    SetRunDirectory(GbkPathFromNative(run.path().string()));
    folder = *NativePath(WorkingFolderPath());
    std::filesystem::create_directory(folder);
    surface = std::make_shared<QtControlSurface>(&window);
    InstallControlSurface(surface);
    window.show();
    label = window.findChild<QLabel*>(QString::fromUtf8("透明标签1"));
  }
  ~WindowOnFolder() {
    InstallControlSurface(nullptr);
    surface->Shutdown();
    ClearDialogAnswers();
  }

  void Click(const char* name) {
    auto* b = window.findChild<QPushButton*>(QString::fromUtf8(name));
    ASSERT_NE(b, nullptr) << name;
    b->click();
  }

  // ③, then ④ until the label says it is done.
  void ListAndMerge() {
    Click("按钮2");
    Click("按钮1");
    ASSERT_TRUE(PumpUntil([&] { return label->text() == QString::fromUtf8("处理完毕"); }));
    ASSERT_TRUE(PumpUntil([] { return WaitForThreads(std::chrono::milliseconds(0)); }));
  }

  // ⑤ into `out`.
  void Export(const std::string& out) {
    SetNextFileName(GbkPathFromNative(out));
    SetNextMessageAnswer(0);
    auto* b = window.findChild<QPushButton*>(QString::fromUtf8("按钮4"));
    ASSERT_NE(b, nullptr);
    const auto shown = ClickExportAndWait(b);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "\xB5\xBC\xB3\xF6\xB3\xC9\xB9\xA6");  // 导出成功
  }

  Text Listed(const std::string& name) const {
    return WorkingFolderPath() + "/" + GbkPathFromNative(name);
  }

  TempFolder run;
  std::string folder;
  MainWindow window;
  std::shared_ptr<QtControlSurface> surface;
  QLabel* label = nullptr;
};

// ③ lists the folder in the order the desktop file system lists it, and
// korvessa-merge takes a folder in that same order, so ④ ⑤ and korvessa-merge
// on the working folder write the same bytes.
TEST(Window, ExportIsWhatKorvessaMergeWritesForTheWorkingFolder) {
  WindowOnFolder w;
  ASSERT_NE(w.label, nullptr);
  // Upper-cased UTF-16 code units: "_" (0x5F) after the letters, 报 (U+62A5)
  // after ASCII. In byte order (or the order of the directory's hash) the
  // rows would come out otherwise.
  const std::vector<std::string> ordered = {"a.txt",     "B.txt",  "b2.TXT",
                                            "Z报表.txt", "_c.txt", "报表1.txt"};
  std::vector<ByteBlock> reports;
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    // A keyword of each file's own, and one all share whose row keeps the
    // rate text of the file read first.
    reports.push_back(Report({DataLine("k" + n, n, "1", "1", n + ".5", n + "%"),
                              DataLine(kDress, n, "1", "2", "3", n + ".00%")}));
  }
  for (std::size_t i = ordered.size(); i-- > 0;) {
    std::ofstream(std::filesystem::path(w.folder) / ordered[i], std::ios::binary) << reports[i];
  }
  // The conversion template beside them is no report for either.
  std::ofstream(std::filesystem::path(w.folder) / "Xls批量转txt模板.xls", std::ios::binary)
      << Report({DataLine("template", "1", "1", "1", "1", "1%")});

  w.ListAndMerge();
  TextList expectedList;
  for (const std::string& name : ordered) expectedList.push_back(w.Listed(name));
  EXPECT_EQ(ReportFileListSnapshot(), expectedList);
  const std::string windowOut = (w.run.path() / "window.xls").string();
  w.Export(windowOut);

  const std::string cliOut = (w.run.path() / "cli.xls").string();
  const Outcome o = RunMerge({"-o", cliOut, w.folder});
  ASSERT_EQ(o.status, 0) << o.err;
  const std::string written = ReadFile(windowOut);
  EXPECT_EQ(written, ReadFile(cliOut));
  EXPECT_EQ(written, ReferenceExport(kTitles, ReferenceMerge(reports)));
}

// A named pipe called like a report is listed by ③ (it is no folder), but
// reading it never waits for a writer: ④ merges the other files, and
// korvessa-merge stops with an error that names it.
TEST(Window, NamedPipeInTheFolderNeverHoldsTheMerge) {
  WindowOnFolder w;
  ASSERT_NE(w.label, nullptr);
  const ByteBlock report = Report({DataLine("k", "1", "1", "1", "1", "1%")});
  std::ofstream(std::filesystem::path(w.folder) / "a.txt", std::ios::binary) << report;
  const std::string pipe = w.folder + "/x.txt";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);

  w.ListAndMerge();
  EXPECT_EQ(ReportFileListSnapshot(), (TextList{w.Listed("a.txt"), w.Listed("x.txt")}));
  const std::string windowOut = (w.run.path() / "window.xls").string();
  w.Export(windowOut);
  EXPECT_EQ(ReadFile(windowOut), ReferenceExport(kTitles, ReferenceMerge({report})));

  const Outcome o = RunMerge({w.folder}, std::chrono::seconds(30));
  EXPECT_FALSE(o.timedOut);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "korvessa-merge: " + pipe + ": not a regular file\n");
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
