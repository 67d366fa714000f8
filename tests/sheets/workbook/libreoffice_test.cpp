// Report workbooks that LibreOffice Calc wrote (make_reports.py), read
// directly, against the tab-separated text Calc saves of the same sheet.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/encoding.h"
#include "sheets/workbooktext.h"
#include "system/threads.h"
#include "tests/support/fakesurface.h"
#include "tests/support/runmerge.h"
#include "tests/support/tabcells.h"
#include "tests/support/tempfolder.h"
#include "workflow/actions.h"
#include "workflow/reportfilelist.h"

namespace korvessa::testing {
namespace {

using Grid = std::vector<std::vector<std::string>>;

// The reports folder comes from a build-time definition.
std::filesystem::path ReportsFolder() { return KORVESSA_LIBREOFFICE_REPORTS; }

// Decodes UTF-8 by its lead byte into code points, splits those above U+FFFF into surrogate pairs,
// then converts the UTF-16 to GBK. For example, C3 A9 gives (0x03<<6)|0x29 = U+00E9, and U+1F600
// becomes D83D DE00.
std::string Utf8ToGbk(std::string_view utf8) {
  std::u16string units;
  for (std::size_t i = 0; i < utf8.size();) {
    const unsigned char b = static_cast<unsigned char>(utf8[i]);
    const int length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? b : length == 2 ? b & 0x1F : length == 3 ? b & 0x0F : b & 0x07;
    // The bound on i + k keeps a sequence cut short at the end of the text from reading past it.
    for (int k = 1; k < length && i + k < utf8.size(); ++k) {
      c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    }
    i += static_cast<std::size_t>(length);
    if (c >= 0x10000) {
      units.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(c));
    }
  }
  return Utf16ToGbk(units, false);
}

// The cells written the way the tab-text save writes them.
std::string TabText(const Grid& grid) {
  std::string text;
  for (const auto& row : grid) {
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (c > 0) text.push_back('\t');
      const std::string& cell = row[c];
      // Only a cell holding a comma, quote, tab, CR or LF is quoted, with inner quotes doubled, so
      // a"b,c becomes "a""b,c".
      if (cell.find_first_of(",\"\t\r\n") == std::string::npos) {
        text.append(cell);
        continue;
      }
      text.push_back('"');
      for (char ch : cell) {
        if (ch == '"') text.push_back('"');
        text.push_back(ch);
      }
      text.push_back('"');
    }
    text.append("\r\n");
  }
  return text;
}

// Calc's text of the sheet, in GBK and quoted as the tab-text save quotes.
std::string CalcText() {
  // Passing Calc's save through cells rewrites it in GBK with this quoting, so it can be merged as
  // a report text.
  return TabText(TabCells(Utf8ToGbk(ReadFile(ReportsFolder() / "report.txt"))));
}

std::string Workbook(const char* name) { return ReadFile(ReportsFolder() / name); }

TEST(LibreOfficeReports, DirectReadingShowsTheCellsCalcShows) {
  const Grid expected = TabCells(Utf8ToGbk(ReadFile(ReportsFolder() / "report.txt")));
  ASSERT_GT(expected.size(), 10u);
  // report-velvet.xls: encrypted with the default password.
  for (const char* name : {"report.xls", "report.xlsx", "report-velvet.xls"}) {
    SCOPED_TRACE(name);
    const std::string bytes = Workbook(name);
    ASSERT_NE(DetectWorkbook(bytes), WorkbookKind::kNone);
    Text text;
    ASSERT_EQ(WorkbookToText(bytes, text), WorkbookError::kNone);
    EXPECT_EQ(TabCells(text), expected);
    // Lines end in CR LF, and a cell with a comma is quoted.
    EXPECT_EQ(text.find("\r\n"), text.find('\n') - 1);
    EXPECT_NE(text.find("\t\"1,234\"\t"), std::string::npos) << text;
    EXPECT_NE(text.find("\t3.45%\t"), std::string::npos);
  }
}

TEST(LibreOfficeReports, AnotherPasswordKeepsTheWorkbookClosed) {
  // Detection still recognizes the compound file, but a password other than the default makes
  // reading stop with kEncrypted.
  const std::string bytes = Workbook("report-secret.xls");
  ASSERT_EQ(DetectWorkbook(bytes), WorkbookKind::kCompoundFile);
  Text text;
  EXPECT_EQ(WorkbookToText(bytes, text), WorkbookError::kEncrypted);
}

TEST(LibreOfficeReports, KorvessaMergeMergesWorkbooksLikeTheirText) {
  TempFolder folder;
  const std::string text = CalcText();
  // Merging Calc's text of the sheet twice gives the reference output that every workbook input
  // below must match byte for byte.
  const Outcome fromText =
      RunMerge({folder.Write("text1.txt", text), folder.Write("text2.txt", text)});
  ASSERT_EQ(fromText.status, 0) << fromText.err;
  // The merge found the data lines: the keyword of the formula row adds up.
  ASSERT_NE(fromText.out.find("\t7404\t"), std::string::npos) << fromText.out;

  // Workbooks under their own names, under .txt names, and in a folder
  // (which skips the conversion template).
  const std::string xls = Workbook("report.xls");
  const std::string xlsx = Workbook("report.xlsx");
  const auto reports = folder.path() / "reports";
  std::filesystem::create_directory(reports);
  std::filesystem::copy_file(ReportsFolder() / "report.xls", reports / "a.xls");
  std::filesystem::copy_file(ReportsFolder() / "report.xlsx", reports / "b.XLSX");
  std::filesystem::copy_file(ReportsFolder() / "report.xls",
                             reports /
                                 "Xls\xE6\x89\xB9\xE9\x87\x8F\xE8\xBD\xAC"
                                 "txt\xE6\xA8\xA1\xE6\x9D\xBF.xls");
  // The three input sets are workbooks under their own extensions, workbook bytes under .txt
  // names, and the reports folder itself.
  for (const auto& inputs : std::vector<std::vector<std::string>>{
           {folder.Write("w.xls", xls), folder.Write("w.xlsx", xlsx)},
           {folder.Write("x1.txt", xls), folder.Write("x2.txt", xlsx)},
           {reports.string()}}) {
    SCOPED_TRACE(inputs[0]);
    const Outcome o = RunMerge(inputs);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, fromText.out);
  }
}

TEST(LibreOfficeReports, WindowMergesATxtThatIsAWorkbookLikeItsText) {
  TempFolder folder;
  const std::string text = CalcText();
  // Runs the window's merge action on a worker thread against a fake surface and returns the rows
  // it shows. The report list is cleared first, because the list is kept between calls.
  const auto rowsAfterMerge = [](const std::vector<std::string>& paths) {
    ReportFileListClear();
    for (const auto& p : paths) ReportFileListAppend(p);
    InstalledFake fake;
    EXPECT_TRUE(StartThread(MergeReports));
    EXPECT_TRUE(WaitForThreads(std::chrono::seconds(60)));
    return fake->rows();
  };
  const auto expected = rowsAfterMerge({folder.Write("t.txt", text)});
  ASSERT_GE(expected.size(), 4u);
  // A .txt path holding workbook bytes must give the same rows as the real text report.
  EXPECT_EQ(rowsAfterMerge({folder.Write("w1.txt", Workbook("report.xls"))}), expected);
  EXPECT_EQ(rowsAfterMerge({folder.Write("w2.txt", Workbook("report.xlsx"))}), expected);
}

}  // namespace
}  // namespace korvessa::testing
