#include "workflow/workingfolder.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "system/files.h"
#include "system/shell.h"
#include "tests/support/fakesurface.h"
#include "tests/support/tempfolder.h"
#include "workflow/actions.h"
#include "workflow/control_texts.h"
#include "workflow/folder_texts.h"
#include "workflow/reportfilelist.h"

namespace korvessa {
namespace {

constexpr TextView kBox = control_texts::kEditName;
const std::string kFolderName = "宝贝转换关键词存放";

class WorkingFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    SetRunDirectory(run.Gbk());
    InstallControlSurface(surface);
    SetDesktopOpenerForTesting([this](const std::vector<std::string>& c) { opened.push_back(c); });
    ReportFileListClear();
  }
  void TearDown() override {
    SetDesktopOpenerForTesting(nullptr);
    InstallControlSurface(nullptr);
    ReportFileListClear();
  }

  // The folder with the usual mix: reports, a hidden one, a read-only one, the
  // template and a workbook, and a sub-folder whose name ends in .txt.
  void FillFolder() {
    run.Folder(kFolderName);
    run.File(kFolderName + "/关键词1.txt", "1");
    run.File(kFolderName + "/KEYWORDS2.TXT", "2");
    run.File(kFolderName + "/.hidden.txt", "3");
    run.File(kFolderName + "/readonly.txt", "4");
    std::filesystem::permissions(run.Native(kFolderName + "/readonly.txt"),
                                 std::filesystem::perms::owner_read);
    run.File(kFolderName + "/Xls批量转txt模板.xls", "template");
    run.File(kFolderName + "/关键词1.xls", "workbook");
    run.Folder(kFolderName + "/x.txt");
  }

  Text Listed(const std::string& name) const {
    return ConcatText(run.Gbk(), folder_texts::kWorkingFolderSuffix, "\\", GbkPathFromNative(name));
  }

  static Text BoxTextOf(const TextList& list) {
    Text box;
    for (const Text& path : list) box += path + "\r\n";
    return box;
  }

  static std::set<Text> AsSet(const TextList& list) { return {list.begin(), list.end()}; }

  testing::TempFolder run;
  std::shared_ptr<testing::FakeSurface> surface = std::make_shared<testing::FakeSurface>();
  std::vector<std::vector<std::string>> opened;
};

TEST_F(WorkingFolder, PathJoinsRunDirectoryWithASlash) {
  SetRunDirectory("C:\\tools");
  EXPECT_EQ(WorkingFolderPath(), "C:\\tools/\xB1\xA6\xB1\xB4\xD7\xAA\xBB\xBB\xB9\xD8\xBC\xFC\xB4\xCA\xB4\xE6\xB7\xC5");
}

TEST_F(WorkingFolder, ListingShowsEachReportFileOnce) {
  FillFolder();
  RefreshReportFileList();
  TextList list = ReportFileListSnapshot();
  EXPECT_EQ(AsSet(list), (std::set<Text>{Listed("关键词1.txt"), Listed("KEYWORDS2.TXT"),
                                        Listed(".hidden.txt"), Listed("readonly.txt")}));
  EXPECT_EQ(list.size(), 4u);
  EXPECT_EQ(surface->texts[Text(kBox)], BoxTextOf(list));
  EXPECT_EQ(surface->pumps, 4);
  for (const Text& path : list) EXPECT_FALSE(ReadWholeFile(path).empty()) << path;

  RefreshReportFileList();
  EXPECT_EQ(ReportFileListSnapshot(), list);
  EXPECT_EQ(surface->texts[Text(kBox)], BoxTextOf(list));
}

TEST_F(WorkingFolder, MissingFolderEmptiesListAndBoxAndCreatesNothing) {
  FillFolder();
  RefreshReportFileList();
  ASSERT_FALSE(ReportFileListSnapshot().empty());
  std::filesystem::remove_all(run.Native(kFolderName));

  RefreshReportFileList();
  EXPECT_TRUE(ReportFileListSnapshot().empty());
  EXPECT_EQ(surface->texts[Text(kBox)], "");
  EXPECT_FALSE(std::filesystem::exists(run.Native(kFolderName)));
  EXPECT_TRUE(opened.empty());
}

TEST_F(WorkingFolder, FileNamedLikeTheFolderListsNothing) {
  run.File(kFolderName, "not a folder");
  RefreshReportFileList();
  EXPECT_TRUE(ReportFileListSnapshot().empty());
  EXPECT_EQ(surface->texts[Text(kBox)], "");
}

TEST_F(WorkingFolder, ClickDuringAListingLeavesEveryFileOnce) {
  FillFolder();
  // The second click arrives while the first listing pumps events, after a
  // new report has been dropped into the folder.
  bool clicked = false;
  surface->onPump = [&] {
    if (clicked) return;
    clicked = true;
    run.File(kFolderName + "/late.txt", "5");
    RefreshReportFileList();
  };
  RefreshReportFileList();
  TextList list = ReportFileListSnapshot();
  EXPECT_EQ(AsSet(list), (std::set<Text>{Listed("关键词1.txt"), Listed("KEYWORDS2.TXT"),
                                        Listed(".hidden.txt"), Listed("readonly.txt"),
                                        Listed("late.txt")}));
  EXPECT_EQ(list.size(), 5u);
  EXPECT_EQ(surface->texts[Text(kBox)], BoxTextOf(list));

  // The queued click is used up: a later listing runs once.
  surface->pumps = 0;
  RefreshReportFileList();
  EXPECT_EQ(surface->pumps, 5);
}

TEST_F(WorkingFolder, UnrepresentableNameIsListedAndReadable) {
  run.Folder(kFolderName);
  run.File(kFolderName + "/😀报告.txt", "emoji");
  RefreshReportFileList();
  TextList list = ReportFileListSnapshot();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(ReadWholeFile(list[0]), "emoji");
}

TEST_F(WorkingFolder, CollectFilesAppendsWithOrWithoutFolder) {
  FillFolder();
  Text folder = WorkingFolderPath();
  TextList target = {"kept"};
  EXPECT_EQ(CollectFiles(folder + "\\", "*.xls", target, false), 3);
  std::sort(target.begin() + 1, target.end());
  EXPECT_EQ(target, (TextList{"kept", GbkPathFromNative("Xls批量转txt模板.xls"),
                              GbkPathFromNative("关键词1.xls")}));
  TextList full;
  EXPECT_EQ(CollectFiles(folder, "*.xls", full, true), 2);
  for (const Text& path : full) EXPECT_EQ(path.rfind(folder + "\\", 0), 0u) << path;
  EXPECT_EQ(full[0].find("\\\\"), Text::npos);
}

TEST_F(WorkingFolder, CollectFilesAddsTheBackslashAfterATrailByte5C) {
  run.Folder("乗");
  run.File("乗/a.txt", "a");
  run.File("乗a.txt", "decoy");
  TextList found;
  EXPECT_EQ(CollectFiles(run.Gbk() + "/\x81\x5C", "*.txt", found, true), 1);
  EXPECT_EQ(found, TextList{run.Gbk() + "/\x81\x5C\\a.txt"});
}

TEST_F(WorkingFolder, OpenCreatesTheMissingFolderAndOpensIt) {
  OpenWorkingFolder();
  EXPECT_TRUE(std::filesystem::is_directory(run.Native(kFolderName)));
  EXPECT_EQ(opened, (std::vector<std::vector<std::string>>{{"xdg-open", run.Native(kFolderName)}}));
  OpenWorkingFolder();
  EXPECT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[1], opened[0]);
}

TEST_F(WorkingFolder, FileNamedLikeTheFolderCountsAsExisting) {
  run.File(kFolderName, "not a folder");
  OpenWorkingFolder();
  EXPECT_TRUE(std::filesystem::is_regular_file(run.Native(kFolderName)));
  EXPECT_EQ(testing::Contents(run.Native(kFolderName)), "not a folder");
  EXPECT_EQ(opened, (std::vector<std::vector<std::string>>{{"xdg-open", run.Native(kFolderName)}}));
}

TEST_F(WorkingFolder, FolderThatCannotBeCreatedIsStillHandedOn) {
  SetRunDirectory(run.Gbk() + "/missing");
  OpenWorkingFolder();
  EXPECT_FALSE(std::filesystem::exists(run.Native("missing")));
  EXPECT_EQ(opened.size(), 1u);
}

}  // namespace
}  // namespace korvessa
