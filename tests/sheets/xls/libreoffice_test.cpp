// A workbook as LibreOffice writes it from a UTF-8 CSV file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "sheets/workbookbiff.h"
#include "tests/support/cellsinks.h"

namespace {

using korvessa::testing::NumberValue;
using korvessa::testing::RecordingSink;
using korvessa::testing::TextValue;

// Reads the whole file as bytes; a file that cannot be opened gives an empty string, which the
// test treats as a failed conversion.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ReadBiffWorkbook, WorkbookWrittenByLibreOffice) {
  // The check goes through the shell, so machines without LibreOffice on the path skip the test
  // instead of failing it.
  if (std::system("command -v soffice >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "LibreOffice (soffice) is not installed";
  }
  std::string dirTemplate =
      (std::filesystem::temp_directory_path() / "korvessa-xls-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place, so afterwards dirTemplate holds the name of the
  // directory it created.
  ASSERT_NE(mkdtemp(dirTemplate.data()), nullptr);
  const std::filesystem::path dir = dirTemplate;
  {
    std::ofstream csv(dir / "report.csv", std::ios::binary);
    csv << "关键词,访客,支付转化率,支付金额,备注\n"
           "连衣裙,1234,3.45%,\"1,234.50\",\"a, b\"\n"
           ",,,,\n"
           "T恤 夏季,7,10.00%,99.9,\"say \"\"hi\"\"\"\n";
  }
  // A private profile, so that runs do not share LibreOffice's settings and
  // lock files; 44,34,76: comma, double quote, UTF-8.
  const std::string command = "cd '" + dir.string() +
                              "' && timeout 180 soffice -env:UserInstallation=file://" +
                              dir.string() +
                              "/profile --headless --norestore --infilter=CSV:44,34,76,1 "
                              "--convert-to 'xls:MS Excel 97' --outdir '" +
                              dir.string() + "' report.csv >/dev/null 2>&1";
  // The exit status is checked only after the output is read and the directory removed, so a
  // failed conversion still leaves no directory behind.
  const int status = std::system(command.c_str());
  const std::string bytes = ReadFile(dir / "report.xls");
  std::filesystem::remove_all(dir);
  ASSERT_EQ(status, 0);
  ASSERT_FALSE(bytes.empty());

  RecordingSink sink;
  ASSERT_EQ(korvessa::ReadBiffWorkbook(bytes, sink), korvessa::WorkbookError::kNone);
  EXPECT_EQ(sink.cells.at({0, 0}), TextValue(u"关键词"));
  EXPECT_EQ(sink.cells.at({0, 2}), TextValue(u"支付转化率"));
  EXPECT_EQ(sink.cells.at({1, 0}), TextValue(u"连衣裙"));
  EXPECT_EQ(sink.cells.at({1, 1}), NumberValue(1234));
  // The CSV's 3.45% arrives as the number 0.0345 with a percent format. The quoted 1,234.50 also
  // becomes a number, but its format is left unchecked.
  EXPECT_EQ(sink.cells.at({1, 2}), NumberValue(0.0345, u"0.00%"));
  EXPECT_TRUE(sink.cells.at({1, 3}).isNumber);
  EXPECT_EQ(sink.cells.at({1, 3}).number, 1234.5);
  EXPECT_EQ(sink.cells.at({1, 4}), TextValue(u"a, b"));
  // The all-empty third CSV row writes no cells at all.
  EXPECT_EQ(sink.cells.count({2, 0}), 0u);
  EXPECT_EQ(sink.cells.at({3, 0}), TextValue(u"T恤 夏季"));
  EXPECT_EQ(sink.cells.at({3, 1}), NumberValue(7));
  EXPECT_EQ(sink.cells.at({3, 2}), NumberValue(0.1, u"0.00%"));
  EXPECT_EQ(sink.cells.at({3, 3}), NumberValue(99.9));
  EXPECT_EQ(sink.cells.at({3, 4}), TextValue(u"say \"hi\""));
  // std::map orders keys by row, then column, so this lists the filled cells in that order.
  // Comparing the whole list also proves that no other cell was written.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> filled;
  for (const auto& [cell, value] : sink.cells) filled.push_back(cell);
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {
      {0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 0}, {1, 1}, {1, 2},
      {1, 3}, {1, 4}, {3, 0}, {3, 1}, {3, 2}, {3, 3}, {3, 4}};
  EXPECT_EQ(filled, expected);
}

}  // namespace
