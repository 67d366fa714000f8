// The export as button ⑤ runs it, against a table held by a fake window.
#include "merge/export.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "sheets/workbooktext.h"
#include "system/threads.h"
#include "tests/support/fakesurface.h"
#include "tests/support/tempfolder.h"
#include "workflow/actions.h"

namespace korvessa::testing {
namespace {

// In the text export every title, like every cell, is followed by a tab, including the last one,
// and the line ends in CRLF.
std::string HeaderLine() {
  std::string line;
  for (const auto& t : kTitles) line += t + "\t";
  return line + "\r\n";
}

TEST(ExportToFile, EmptyTableGivesTheHeaderLineAlone) {
  TempFolder folder;
  const std::string path = (folder.path() / "out.xls").string();
  InstalledFake fake;
  fake->AnswerDialog(path);
  ExportToFile();
  const std::string written = ReadFile(path);
  EXPECT_EQ(written, HeaderLine());
  // The fixed byte count pins down the titles themselves, not just the line's layout.
  EXPECT_EQ(written.size(), 57u);
  // With no rows the bar's maximum is 0, and the run ends with one success message with icon 0.
  EXPECT_EQ(fake->maximum(), 0);
  EXPECT_EQ(fake->labels().back(), kExportDone);
  EXPECT_EQ(fake->messages(), (std::vector<std::pair<Text, int>>{{Text(kExportOk), 0}}));
}

TEST(ExportToFile, WritesEveryCellFollowedByATabAndEveryLineByCrLf) {
  TempFolder folder;
  const std::string path = (folder.path() / "out.xls").string();
  InstalledFake fake;
  // Each cell is written followed by a tab, and each row ends in CRLF. The labels count rows as
  // "i/n" before the done label.
  fake->SetRows({{"1", "K", "10", "2", "3", "59.8", "20"},
                 // A cell may hold a lone CR or LF; it is written unchanged.
                 {"2", "a\rb", "1\n", "", "", "", "3.45%"}});
  fake->AnswerDialog(path);
  ExportToFile();
  EXPECT_EQ(ReadFile(path),
            HeaderLine() + "1\tK\t10\t2\t3\t59.8\t20\t\r\n" + "2\ta\rb\t1\n\t\t\t\t3.45%\t\r\n");
  EXPECT_EQ(fake->labels(), (std::vector<Text>{"1/2", "2/2", Text(kExportDone)}));
  EXPECT_EQ(fake->maximum(), 2);
  EXPECT_EQ(fake->position(), 2);
}

// A view the user sorted exports its rows in the order shown, each with the
// row number the merge gave it.
TEST(ExportToFile, WritesTheRowsInTheOrderTheViewShows) {
  TempFolder folder;
  const std::string path = (folder.path() / "out.xls").string();
  InstalledFake fake;
  fake->SetRows({{"1", "a", "10", "1", "1", "5", "10"},
                 {"2", "b", "30", "1", "1", "9", "3.33"},
                 {"3", "c", "20", "0", "0", "0", "0"}});
  // The view shows model rows 1, 2, 0, so the file lists rows "2", "3", "1", each keeping its own
  // row number.
  fake->SetRowOrder({1, 2, 0});
  fake->AnswerDialog(path);
  ExportToFile();
  EXPECT_EQ(ReadFile(path), HeaderLine() + "2\tb\t30\t1\t1\t9\t3.33\t\r\n" +
                                "3\tc\t20\t0\t0\t0\t0\t\r\n" + "1\ta\t10\t1\t1\t5\t10\t\r\n");
  EXPECT_EQ(fake->labels().back(), kExportDone);
}

TEST(ExportToFile, CancelWritesNothingAndShowsNothing) {
  TempFolder folder;
  InstalledFake fake;
  fake->SetRows({{"1", "K", "10", "2", "3", "59.8", "20"}});
  // A nullopt answer stands for the cancelled dialog. The dialog still ran once, but no file
  // appears and no message is shown.
  fake->AnswerDialog(std::nullopt);
  ExportToFile();
  EXPECT_EQ(fake->dialogRuns(), 1);
  EXPECT_TRUE(fake->messages().empty());
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
  // The table was rendered before the dialog: bar full, label done.
  EXPECT_EQ(fake->labels().back(), kExportDone);
  EXPECT_EQ(fake->position(), 1);
  EXPECT_EQ(fake->maximum(), 1);
}

TEST(ExportToFile, ReplacesAnExistingFile) {
  TempFolder folder;
  // The old content is longer than the new, so an in-place overwrite would leave its tail behind.
  // An exact match shows the file was replaced whole.
  const std::string path = folder.Write("out.xls", "old content that is longer than the new one");
  InstalledFake fake;
  fake->AnswerDialog(path);
  ExportToFile();
  EXPECT_EQ(ReadFile(path), HeaderLine());
  EXPECT_EQ(fake->messages().size(), 1u);
}

// The failure is real: the file services refuse to replace a file marked
// read-only, whoever runs the test (root included), and a missing folder
// cannot be written into.
TEST(ExportToFile, FailedWriteIsReportedAndKeepsTheOldFile) {
  TempFolder folder;
  const std::string readOnly = folder.Write("locked.xls", "old");
  ASSERT_EQ(chmod(readOnly.c_str(), 0444), 0);
  const std::string missingFolder = (folder.path() / "gone" / "out.xls").string();
  // Both paths fail for real: one file is read-only and the other lies in a folder that does not
  // exist. Each must produce exactly one error message.
  for (const std::string& path : {readOnly, missingFolder}) {
    SCOPED_TRACE(path);
    InstalledFake fake;
    fake->SetRows({{"1", "K", "10", "2", "3", "59.8", "20"}});
    fake->AnswerDialog(path);
    ExportToFile();
    const auto messages = fake->messages();
    ASSERT_EQ(messages.size(), 1u);
    // rfind with start position 0 only matches at the beginning, so a result of 0 is a prefix
    // test.
    EXPECT_EQ(messages[0].first.rfind(kExportFailed, 0), 0u) << "starts with the failure";
    EXPECT_NE(messages[0].first.find(path), std::string::npos) << "names the file";
    EXPECT_EQ(messages[0].second, kMessageIconError);
  }
  EXPECT_EQ(ReadFile(readOnly), "old");
  EXPECT_FALSE(std::filesystem::exists(missingFolder));
  // Only the old file is left: no temporary file beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()),
                          std::filesystem::directory_iterator()),
            1);
}

// The dialog's second type, or a name ending in .xlsx whatever the type,
// writes a workbook (on a thread of its own); the first type with any other
// name writes the text.
TEST(ExportToFile, WorkbookForTheSecondTypeOrAnXlsxName) {
  // The workbook is chosen when the type index is 1, or when the name ends in .xlsx in any letter
  // case. Only index 0 with an .xls name gives text.
  struct Case {
    const char* name;
    int fileType;
    bool workbook;
  } cases[] = {
      {"out.xls", 0, false},
      {"out.xlsx", 1, true},
      {"out.xls", 1, true},
      {"out.XLSX", 0, true},
  };
  const std::vector<std::vector<Text>> rows = {{"1", "K", "10", "2", "3", "59.8", "20"},
                                               {"2", "00123", "1", "0", "0", "0", "8.33%"}};
  std::string header;
  // The workbook read back as text has tabs only between cells, unlike the text export's trailing
  // tab. The "00123" row checks that its leading zeros survive.
  for (const auto& t : kTitles) header += (header.empty() ? "" : "\t") + t;
  const std::string table =
      header + "\r\n1\tK\t10\t2\t3\t59.8\t20\r\n" + "2\t00123\t1\t0\t0\t0\t8.33%\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.fileType));
    TempFolder folder;
    const std::string path = (folder.path() / c.name).string();
    InstalledFake fake;
    fake->SetRows(rows);
    fake->AnswerDialog(path, c.fileType);
    ExportToFile();
    // The workbook is written on its own thread, so the file is read only after every thread has
    // ended.
    ASSERT_TRUE(WaitForThreads(std::chrono::seconds(60)));
    const std::string written = ReadFile(path);
    Text text;
    if (c.workbook) {
      ASSERT_EQ(WorkbookToText(written, text), WorkbookError::kNone);
      EXPECT_EQ(text, table);
    } else {
      EXPECT_EQ(written.substr(0, header.size()), header);
      // For the text case only the header prefix is compared, and the file must not look like a
      // workbook.
      EXPECT_EQ(DetectWorkbook(written), WorkbookKind::kNone);
    }
    EXPECT_EQ(fake->labels().back(), kExportDone);
    EXPECT_EQ(fake->position(), 2);
    EXPECT_EQ(fake->messages(), (std::vector<std::pair<Text, int>>{{Text(kExportOk), 0}}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()),
                            std::filesystem::directory_iterator()),
              1);
  }
}

TEST(ExportToFile, FailedWorkbookIsReportedAndKeepsTheOldFile) {
  TempFolder folder;
  const std::string readOnly = folder.Write("locked.xlsx", "old");
  ASSERT_EQ(chmod(readOnly.c_str(), 0444), 0);
  InstalledFake fake;
  fake->SetRows({{"1", "K", "10", "2", "3", "59.8", "20"}});
  // Type 1 selects the workbook writer on its own thread, so the failure path of that thread is
  // the one exercised.
  fake->AnswerDialog(readOnly, 1);
  ExportToFile();
  ASSERT_TRUE(WaitForThreads(std::chrono::seconds(60)));
  const auto messages = fake->messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].first.rfind(kExportFailed, 0), 0u);
  EXPECT_NE(messages[0].first.find(readOnly), std::string::npos);
  EXPECT_EQ(ReadFile(readOnly), "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(RenderExportText, ShortRowsGetEmptyCellsAndLongRowsAreCut) {
  const std::vector<std::vector<Text>> rows = {{"1"}, {}, {"x", "y", "z"}};
  // With two titles every row gets exactly two cells: {"1"} is padded with one empty cell, {}
  // becomes two empty cells, and {"x","y","z"} is cut to x and y.
  EXPECT_EQ(RenderExportText({"a", "b"}, TextRows(rows)), "a\tb\t\r\n1\t\t\r\n\t\t\r\nx\ty\t\r\n");
}

}  // namespace
}  // namespace korvessa::testing
