/*
 * Tests how the working folder is located, listed and opened. The fixture points the run directory
 * at one temporary folder and HOME at another, installs a fake control surface, and records
 * desktop-open commands instead of launching anything. It resets these process-wide hooks and the
 * shared report list both before and after each test. Listing tests call RefreshReportFileList and
 * compare the shared snapshot with the text written into the edit box. Location tests vary the
 * writable check, the user-dirs file and the environment, then compare WorkingFolderPath.
 * InstalledProgram repeats the actions with an unwritable program folder that has a documents
 * folder beside it.
 */
#include "workflow/workingfolder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "system/files.h"
#include "system/shell.h"
#include "system/userfolders.h"
#include "tests/support/fakesurface.h"
#include "tests/support/scopedenvironment.h"
#include "tests/support/tempfolder.h"
#include "workflow/actions.h"
#include "workflow/control_texts.h"
#include "workflow/folder_texts.h"
#include "workflow/reportfilelist.h"

namespace korvessa {
namespace {

constexpr TextView kBox = control_texts::kEditName;
// UTF-8 name of the folder on disk; tests pass it through run.Native and GbkPathFromNative to get
// the form the program uses.
const std::string kFolderName = "宝贝转换关键词存放";

using testing::ScopedEnvironment;

class WorkingFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // nullptr restores the real writable check, so a test that replaced it cannot affect the next
    // one.
    SetFolderWritableCheckForTesting(nullptr);
    SetRunDirectory(run.Gbk());
    InstallControlSurface(surface);
    // The opener only records the command line, so opening the folder in tests starts no desktop
    // program and can be checked afterwards.
    SetDesktopOpenerForTesting([this](const std::vector<std::string>& c) { opened.push_back(c); });
    // The report list is process-wide and outlives a test, so each test starts and ends with it
    // empty.
    ReportFileListClear();
  }
  void TearDown() override {
    SetFolderWritableCheckForTesting(nullptr);
    SetDesktopOpenerForTesting(nullptr);
    // Uninstalling the surface and opener keeps later tests from writing into this fixture's
    // objects after they are destroyed.
    InstallControlSurface(nullptr);
    ReportFileListClear();
  }

  // The folder with the usual mix: reports, a hidden one, a read-only one, the
  // template and a workbook, and a sub-folder whose name ends in .txt.
  void FillFolder() {
    // Only the four .txt regular files count as reports. The hidden and read-only ones are
    // included, while the two .xls files and the directory named x.txt are not.
    run.Folder(kFolderName);
    run.File(kFolderName + "/关键词1.txt", "1");
    run.File(kFolderName + "/KEYWORDS2.TXT", "2");
    run.File(kFolderName + "/.hidden.txt", "3");
    run.File(kFolderName + "/readonly.txt", "4");
    // Owner-read only, to show that a read-only report is still listed and readable.
    std::filesystem::permissions(run.Native(kFolderName + "/readonly.txt"),
                                 std::filesystem::perms::owner_read);
    run.File(kFolderName + "/Xls批量转txt模板.xls", "template");
    run.File(kFolderName + "/关键词1.xls", "workbook");
    run.Folder(kFolderName + "/x.txt");
  }

  Text Listed(const std::string& name) const {
    // Expected form of a listed path: the run directory in GBK, the working-folder suffix, a '/',
    // then the file name converted to GBK.
    return ConcatText(run.Gbk(), folder_texts::kWorkingFolderSuffix, "/", GbkPathFromNative(name));
  }

  // Each path is followed by CRLF, so an empty list gives an empty box and {"a","b"} gives
  // "a\r\nb\r\n".
  static Text BoxTextOf(const TextList& list) {
    Text box;
    for (const Text& path : list) box += path + "\r\n";
    return box;
  }

  // The order of a directory listing is not fixed, so contents are compared as sets and duplicates
  // are checked through the size.
  static std::set<Text> AsSet(const TextList& list) { return {list.begin(), list.end()}; }

  testing::TempFolder run;
  // The user's folders live in a folder of the test's own, so that no test
  // looks at or writes into the real home folder.
  testing::TempFolder user;
  // HOME points into the test's folder. The XDG variables are given nullptr so that values from
  // the real environment cannot steer the lookup.
  ScopedEnvironment userHome{"HOME", user.Native().c_str()};
  ScopedEnvironment userConfig{"XDG_CONFIG_HOME", nullptr};
  ScopedEnvironment userDocuments{"XDG_DOCUMENTS_DIR", nullptr};
  std::shared_ptr<testing::FakeSurface> surface = std::make_shared<testing::FakeSurface>();
  std::vector<std::vector<std::string>> opened;
};

TEST_F(WorkingFolder, PathJoinsRunDirectoryWithASlash) {
  // C:\tools does not exist, so the real check would call it unwritable and move the working
  // folder among the user's folders; forcing true keeps it beside the run directory.
  SetFolderWritableCheckForTesting([](TextView) { return true; });
  SetRunDirectory("C:\\tools");
  // A '/' is added after the backslash-style run directory, followed by the folder name in the
  // program's encoding.
  EXPECT_EQ(WorkingFolderPath(),
            "C:\\tools/\xB1\xA6\xB1\xB4\xD7\xAA\xBB\xBB\xB9\xD8\xBC\xFC\xB4\xCA\xB4\xE6\xB7\xC5");
}

TEST_F(WorkingFolder, ListingShowsEachReportFileOnce) {
  FillFolder();
  RefreshReportFileList();
  TextList list = ReportFileListSnapshot();
  EXPECT_EQ(AsSet(list), (std::set<Text>{Listed("关键词1.txt"), Listed("KEYWORDS2.TXT"),
                                         Listed(".hidden.txt"), Listed("readonly.txt")}));
  EXPECT_EQ(list.size(), 4u);
  EXPECT_EQ(surface->texts[Text(kBox)], BoxTextOf(list));
  // Four pumps for four listed files here, and five for five files at the end of
  // ClickDuringAListing, so the listing pumps events once per file.
  EXPECT_EQ(surface->pumps, 4);
  for (const Text& path : list) EXPECT_FALSE(ReadWholeFile(path).empty()) << path;

  // A second refresh rebuilds the list and the box rather than appending to them, so nothing
  // appears twice.
  RefreshReportFileList();
  EXPECT_EQ(ReportFileListSnapshot(), list);
  EXPECT_EQ(surface->texts[Text(kBox)], BoxTextOf(list));
}

TEST_F(WorkingFolder, MissingFolderEmptiesListAndBoxAndCreatesNothing) {
  FillFolder();
  RefreshReportFileList();
  ASSERT_FALSE(ReportFileListSnapshot().empty());
  std::filesystem::remove_all(run.Native(kFolderName));

  // Once the folder is gone, refreshing clears both the list and the box. It neither recreates the
  // folder nor opens anything.
  RefreshReportFileList();
  EXPECT_TRUE(ReportFileListSnapshot().empty());
  EXPECT_EQ(surface->texts[Text(kBox)], "");
  EXPECT_FALSE(std::filesystem::exists(run.Native(kFolderName)));
  EXPECT_TRUE(opened.empty());
}

TEST_F(WorkingFolder, FileNamedLikeTheFolderListsNothing) {
  // A regular file holding the folder's name is not listed into, so the list and the box stay
  // empty.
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
  // The handler runs on the first pump only. It drops in late.txt and calls RefreshReportFileList
  // again, in the way a second click during the listing would.
  surface->onPump = [&] {
    if (clicked) return;
    clicked = true;
    run.File(kFolderName + "/late.txt", "5");
    RefreshReportFileList();
  };
  RefreshReportFileList();
  TextList list = ReportFileListSnapshot();
  EXPECT_EQ(AsSet(list),
            (std::set<Text>{Listed("关键词1.txt"), Listed("KEYWORDS2.TXT"), Listed(".hidden.txt"),
                            Listed("readonly.txt"), Listed("late.txt")}));
  // The nested refresh must not leave duplicates: the four original reports plus late.txt appear
  // once each.
  EXPECT_EQ(list.size(), 5u);
  EXPECT_EQ(surface->texts[Text(kBox)], BoxTextOf(list));

  // The queued click is used up: a later listing runs once.
  surface->pumps = 0;
  RefreshReportFileList();
  // Five pumps for five files means the listing ran once; a click still pending would have
  // triggered a second pass.
  EXPECT_EQ(surface->pumps, 5);
}

TEST_F(WorkingFolder, UnrepresentableNameIsListedAndReadable) {
  run.Folder(kFolderName);
  // The emoji has no GBK form. The listed path must still reach the file, as the read below shows.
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
  // CollectFiles returns the size of the target after appending. One kept entry plus the two .xls
  // files gives 3, and with withFolder false only bare names are added.
  EXPECT_EQ(CollectFiles(folder + "/", "*.xls", target, false), 3);
  // The first entry is skipped when sorting, so the check also shows that existing entries stay in
  // front and are not replaced.
  std::sort(target.begin() + 1, target.end());
  EXPECT_EQ(target, (TextList{"kept", GbkPathFromNative("Xls批量转txt模板.xls"),
                              GbkPathFromNative("关键词1.xls")}));
  TextList full;
  // With withFolder true, each name is prefixed with the folder. A folder given without a trailing
  // separator gets exactly one '/'.
  EXPECT_EQ(CollectFiles(folder, "*.xls", full, true), 2);
  for (const Text& path : full) EXPECT_EQ(path.rfind(folder + "/", 0), 0u) << path;
  EXPECT_EQ(full[0].find("//"), Text::npos);
  // A folder given with either separator at its end gets no second one.
  TextList withBackslash;
  EXPECT_EQ(CollectFiles(folder + "\\", "*.xls", withBackslash, true), 2);
  for (const Text& path : withBackslash) EXPECT_EQ(path.rfind(folder + "\\", 0), 0u) << path;
  EXPECT_EQ(withBackslash[0].find("\\/"), Text::npos);
}

TEST_F(WorkingFolder, CollectFilesAddsTheSlashAfterATrailByte5C) {
  // The folder's GBK name ends in byte 0x5C as the trail byte of a double-byte character.
  // CollectFiles must not read it as a trailing backslash; otherwise it would join without a slash
  // and search for 乗a.txt, the decoy.
  run.Folder("乗");
  run.File("乗/a.txt", "a");
  run.File("乗a.txt", "decoy");
  TextList found;
  EXPECT_EQ(CollectFiles(run.Gbk() + "/\x81\x5C", "*.txt", found, true), 1);
  EXPECT_EQ(found, TextList{run.Gbk() + "/\x81\x5C/a.txt"});
}

TEST_F(WorkingFolder, OpenCreatesTheMissingFolderAndOpensIt) {
  OpenWorkingFolder();
  EXPECT_TRUE(std::filesystem::is_directory(run.Native(kFolderName)));
  // The opener receives xdg-open and the native path. A second call on the now existing folder
  // opens it again with the same command.
  EXPECT_EQ(opened, (std::vector<std::vector<std::string>>{{"xdg-open", run.Native(kFolderName)}}));
  OpenWorkingFolder();
  EXPECT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[1], opened[0]);
}

TEST_F(WorkingFolder, FileNamedLikeTheFolderCountsAsExisting) {
  // A regular file with the folder's name counts as present: it is neither replaced nor rewritten,
  // and its path is still handed to the opener.
  run.File(kFolderName, "not a folder");
  OpenWorkingFolder();
  EXPECT_TRUE(std::filesystem::is_regular_file(run.Native(kFolderName)));
  EXPECT_EQ(testing::Contents(run.Native(kFolderName)), "not a folder");
  EXPECT_EQ(opened, (std::vector<std::vector<std::string>>{{"xdg-open", run.Native(kFolderName)}}));
}

TEST_F(WorkingFolder, FolderThatCannotBeCreatedIsStillHandedOn) {
  // Taken for writable, so that the working folder stays beside it.
  SetFolderWritableCheckForTesting([](TextView) { return true; });
  SetRunDirectory(run.Gbk() + "/missing");
  OpenWorkingFolder();
  // The parent does not exist, so no folder can be created, yet the opener is still called once.
  EXPECT_FALSE(std::filesystem::exists(run.Native("missing")));
  EXPECT_EQ(opened.size(), 1u);
}

// ---- where the working folder lies -------------------------------------

// The choice goes through WorkingFolderPath, which every action uses. A folder
// the user cannot write is simulated through the writable check: permission
// bits do not stop root, under whom the tests may run.
TEST_F(WorkingFolder, LiesBesideAWritableProgramFolderElseAmongTheUsersFolders) {
  // kReal uses the real check, which a folder made by the test passes; kYes and kNo force the
  // answer.
  enum Writable { kReal, kYes, kNo };
  const struct {
    const char* what;
    std::string programFolder;  // relative to the test's folder, or absolute
    Writable writable;
    const char* userDirs;              // line of ~/.config/user-dirs.dirs, or nullptr
    const char* documentsVariable;     // $XDG_DOCUMENTS_DIR below home, or nullptr
    std::vector<std::string> folders;  // made below home
    // "<program>" means the run directory itself, and an empty string means the home folder with
    // no documents folder.
    std::string
        expected;  // the working folder's parent below home; "<program>": the program's folder
  } cases[] = {
      {"writable program folder",
       "prog",
       kReal,
       "XDG_DOCUMENTS_DIR=\"$HOME/文档\"",
       nullptr,
       {"文档"},
       "<program>"},
      {"read-only program folder, documents folder",
       "prog",
       kNo,
       "XDG_DOCUMENTS_DIR=\"$HOME/文档\"",
       nullptr,
       {"文档"},
       "文档"},
      {"documents folder named but missing",
       "prog",
       kNo,
       "XDG_DOCUMENTS_DIR=\"$HOME/文档\"",
       nullptr,
       {},
       ""},
      {"no user folders at all", "prog", kNo, nullptr, nullptr, {}, ""},
      {"the variable when the file names none",
       "prog",
       kNo,
       "XDG_MUSIC_DIR=\"$HOME/Music\"",
       "Docs",
       {"Docs", "Music"},
       "Docs"},
      {"the file before the variable, later lines first",
       "prog",
       kNo,
       "XDG_DOCUMENTS_DIR=\"$HOME/Old\"\n  XDG_DOCUMENTS_DIR = \"$HOME/My \\\"Docs\\\"\"",
       "Docs",
       {"Old", "My \"Docs\"", "Docs"},
       "My \"Docs\""},
      {"a relative entry is no entry",
       "prog",
       kNo,
       "XDG_DOCUMENTS_DIR=\"Documents\"",
       nullptr,
       {"Documents"},
       ""},
      {"/usr is the package manager's even when writable",
       "/usr/bin",
       kYes,
       "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"",
       nullptr,
       {"Documents"},
       "Documents"},
      {"a folder merely named like /usr is not",
       "/usrlocal",
       kYes,
       nullptr,
       nullptr,
       {},
       "<program>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempFolder home;
    ScopedEnvironment homeVariable("HOME", home.Native().c_str());
    // The variable holds an absolute path below this case's home.
    std::string documents = c.documentsVariable ? home.Native(c.documentsVariable) : "";
    ScopedEnvironment documentsVariable("XDG_DOCUMENTS_DIR",
                                        c.documentsVariable ? documents.c_str() : nullptr);
    if (c.userDirs) {
      home.Folder(".config");
      home.File(".config/user-dirs.dirs", std::string("# written by a test\n") + c.userDirs + "\n");
    }
    for (const std::string& folder : c.folders) home.Folder(folder);
    // Absolute program folders such as /usr/bin are used as they stand and are not created;
    // relative ones are made inside the run folder.
    std::string program = c.programFolder[0] == '/' ? c.programFolder : run.Native(c.programFolder);
    if (c.programFolder[0] != '/') run.Folder(c.programFolder);
    SetRunDirectory(GbkPathFromNative(program));
    if (c.writable == kReal) {
      SetFolderWritableCheckForTesting(nullptr);
    } else {
      const bool writable = c.writable == kYes;
      SetFolderWritableCheckForTesting([writable](TextView) { return writable; });
    }
    std::string parent = c.expected == "<program>" ? program
                         : c.expected.empty()      ? home.Native()
                                                   : home.Native(c.expected);
    // Read by the cases: a later user-dirs line overrides an earlier one, escaped quotes are
    // unescaped, the file wins over the variable, a relative or missing entry falls back to home,
    // and /usr is refused even when writable.
    EXPECT_EQ(WorkingFolderPath(), GbkPathFromNative(parent + "/" + kFolderName));
  }
}

TEST_F(WorkingFolder, UserDirsComeFromXdgConfigHomeWhenAbsolute) {
  SetFolderWritableCheckForTesting([](TextView) { return false; });
  user.Folder(".config");
  user.File(".config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Home config\"\n");
  user.Folder("Home config");
  user.Folder("own/config");
  user.File("own/config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Own config\"\n");
  user.Folder("Own config");
  {
    ScopedEnvironment variable("XDG_CONFIG_HOME", user.Native("own/config").c_str());
    // An absolute XDG_CONFIG_HOME takes the user-dirs file from there instead of from
    // $HOME/.config.
    EXPECT_EQ(WorkingFolderPath(), GbkPathFromNative(user.Native("Own config/" + kFolderName)));
  }
  // A relative XDG_CONFIG_HOME is ignored, and $HOME/.config is read again.
  ScopedEnvironment relative("XDG_CONFIG_HOME", "own/config");
  EXPECT_EQ(WorkingFolderPath(), GbkPathFromNative(user.Native("Home config/" + kFolderName)));
}

TEST_F(WorkingFolder, FolderWritableFollowsThePermissions) {
  run.Folder("open");
  run.File("file");
  EXPECT_TRUE(FolderWritable(run.Gbk() + "/open"));
  EXPECT_FALSE(FolderWritable(run.Gbk() + "/missing"));
  // A missing path and a regular file both count as not writable.
  EXPECT_FALSE(FolderWritable(run.Gbk() + "/file"));
  if (geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root";
  run.Folder("closed");
  std::filesystem::permissions(run.Native("closed"), std::filesystem::perms::owner_read |
                                                         std::filesystem::perms::owner_exec);
  EXPECT_FALSE(FolderWritable(run.Gbk() + "/closed"));
  // Through the real check, a read-only program folder sends the working
  // folder to the home folder.
  SetRunDirectory(run.Gbk() + "/closed");
  // The fixture's home has no user-dirs file, so the working folder goes straight under HOME.
  EXPECT_EQ(WorkingFolderPath(), GbkPathFromNative(user.Native() + "/" + kFolderName));
}

// An installed program: its folder cannot be written, the user has a
// documents folder. Every action works in the working folder there.
class InstalledProgram : public WorkingFolder {
 protected:
  void SetUp() override {
    WorkingFolder::SetUp();
    // Every folder is reported unwritable, so the working folder moves to the documents folder
    // named in user-dirs.
    SetFolderWritableCheckForTesting([](TextView) { return false; });
    user.Folder(".config");
    user.File(".config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/文档\"\n");
    user.Folder("文档");
  }

  // Initialised at construction, before SetUp, which is possible because user is a base member and
  // already exists.
  std::string folder = user.Native("文档/" + kFolderName);
};

TEST_F(InstalledProgram, OpenMakesTheFolderAmongTheDocuments) {
  OpenWorkingFolder();
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_FALSE(std::filesystem::exists(run.Native(kFolderName)));
  EXPECT_EQ(opened, (std::vector<std::vector<std::string>>{{"xdg-open", folder}}));
}

TEST_F(InstalledProgram, ListingShowsDesktopPaths) {
  OpenWorkingFolder();
  std::ofstream(folder + "/r01.txt") << "report";
  RefreshReportFileList();
  const std::string shown = folder + "/r01.txt";
  EXPECT_EQ(ReportFileListSnapshot(), TextList{GbkPathFromNative(shown)});
  EXPECT_EQ(surface->texts[Text(kBox)], GbkPathFromNative(shown) + "\r\n");
  EXPECT_EQ(ReadWholeFile(ReportFileListSnapshot()[0]), "report");
}

TEST_F(InstalledProgram, SaveDialogStartsInTheWorkingFolder) {
  // Before the working folder exists, the dialog starts in its parent; once it has been created,
  // it starts inside it.
  EXPECT_EQ(SaveDialogStartFolder(), GbkPathFromNative(user.Native("文档")));
  OpenWorkingFolder();
  EXPECT_EQ(SaveDialogStartFolder(), GbkPathFromNative(folder));
  // Beside a writable program folder the dialog keeps the platform's default.
  SetFolderWritableCheckForTesting(nullptr);
  // An empty result leaves the start folder to the platform.
  EXPECT_EQ(SaveDialogStartFolder(), "");
}

}  // namespace
}  // namespace korvessa
