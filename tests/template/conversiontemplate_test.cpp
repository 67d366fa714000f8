/*
 * Tests the conversion template: the bytes built into the program equal the generated workbook,
 * and OpenConversionTemplate writes them only when the file is missing from an existing working
 * folder, then asks the desktop to open that path on every press. The fixture sets the run
 * directory to a temporary folder and records each open request. A file already there is never
 * replaced, and a missing working folder is never created.
 */
#include "workflow/conversiontemplate.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "assets/conversiontemplate.h"
#include "system/files.h"
#include "system/shell.h"
#include "tests/support/scopedenvironment.h"
#include "tests/support/tempfolder.h"
#include "workflow/actions.h"
#include "workflow/workingfolder.h"

namespace korvessa {
namespace {

using testing::Contents;

const std::string kFolder = "宝贝转换关键词存放";
const std::string kTemplate = kFolder + "/Xls批量转txt模板.xls";

// The embedded bytes must match the workbook file named by KORVESSA_TEMPLATE_XLS, start with those
// fixed eight bytes and fill a whole number of 512-byte blocks.
TEST(ConversionTemplateBytes, AreTheGeneratedWorkbook) {
  std::string_view bytes = ConversionTemplateBytes();
  EXPECT_EQ(bytes, Contents(KORVESSA_TEMPLATE_XLS));
  EXPECT_EQ(bytes.substr(0, 8), std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));
  EXPECT_EQ(bytes.size() % 512, 0u);
}

class OpenConversionTemplateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetRunDirectory(run.Gbk());
    SetDesktopOpenerForTesting([this](const std::vector<std::string>& c) { opened.push_back(c); });
  }
  void TearDown() override { SetDesktopOpenerForTesting(nullptr); }

  // Each press hands exactly the template's path to the desktop's opener.
  void ExpectOpenedTimes(size_t times) {
    ASSERT_EQ(opened.size(), times);
    // The last element of each recorded command must be the template's native path.
    for (const auto& command : opened) EXPECT_EQ(command.back(), run.Native(kTemplate));
  }

  static timespec ModificationTime(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    return st.st_mtim;
  }

  testing::TempFolder run;
  std::vector<std::vector<std::string>> opened;
};

TEST_F(OpenConversionTemplateTest, FirstPressWritesTheTemplateAndOpensIt) {
  run.Folder(kFolder);
  OpenConversionTemplate();
  EXPECT_EQ(Contents(run.Native(kTemplate)), ConversionTemplateBytes());
  EXPECT_EQ(ConversionTemplatePath(), ConcatText(run.Gbk(), GbkPathFromNative("/" + kTemplate)));
  ExpectOpenedTimes(1);
}

TEST_F(OpenConversionTemplateTest, LaterPressLeavesTheFileUntouched) {
  run.Folder(kFolder);
  OpenConversionTemplate();
  // Back-date the file so that any rewrite would show in its time.
  const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  // The file is back-dated to a fixed time, and the later checks show that the second press did
  // not rewrite it.
  ASSERT_EQ(utimensat(AT_FDCWD, run.Native(kTemplate).c_str(), old, 0), 0);
  OpenConversionTemplate();
  timespec after = ModificationTime(run.Native(kTemplate));
  EXPECT_EQ(after.tv_sec, 1000000000);
  EXPECT_EQ(after.tv_nsec, 0);
  EXPECT_EQ(Contents(run.Native(kTemplate)), ConversionTemplateBytes());
  ExpectOpenedTimes(2);
}

TEST_F(OpenConversionTemplateTest, AnExistingFileOfThatNameIsOpenedNotReplaced) {
  // Even an empty file, or one that starts like a workbook, is kept as it is and simply opened.
  for (const std::string content : {"", "a workbook the user changed", "\xD0\xCF\x11\xE0"}) {
    SCOPED_TRACE(content.size());
    opened.clear();
    run.Folder(kFolder);
    run.File(kTemplate, content);
    OpenConversionTemplate();
    EXPECT_EQ(Contents(run.Native(kTemplate)), content);
    ExpectOpenedTimes(1);
  }
}

TEST_F(OpenConversionTemplateTest, MissingWorkingFolderCreatesNothing) {
  OpenConversionTemplate();
  // No working folder and no template are created, yet one open request is still made.
  EXPECT_TRUE(std::filesystem::is_empty(run.Native()));
  // The open request still names the (missing) file; the desktop reports
  // nothing for it and neither does the program.
  ExpectOpenedTimes(1);
}

TEST_F(OpenConversionTemplateTest, InstalledProgramWritesIntoTheWorkingFolderAmongTheDocuments) {
  testing::TempFolder home;
  testing::ScopedEnvironment homeVariable("HOME", home.Native().c_str());
  testing::ScopedEnvironment config("XDG_CONFIG_HOME", nullptr);
  testing::ScopedEnvironment documents("XDG_DOCUMENTS_DIR", home.Native("Documents").c_str());
  home.Folder("Documents/" + kFolder);
  // The run folder is made to seem unwritable, so the template goes into the working folder under
  // the documents folder named by XDG_DOCUMENTS_DIR; the check is put back right after the press.
  SetFolderWritableCheckForTesting([](TextView) { return false; });
  OpenConversionTemplate();
  SetFolderWritableCheckForTesting(nullptr);
  EXPECT_EQ(Contents(home.Native("Documents/" + kTemplate)), ConversionTemplateBytes());
  EXPECT_TRUE(std::filesystem::is_empty(run.Native()));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].back(), home.Native("Documents/" + kTemplate));
}

}  // namespace
}  // namespace korvessa
