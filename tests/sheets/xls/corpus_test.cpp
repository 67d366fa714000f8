// Every input kept in the fuzzer's corpus, read again: the workbooks it was
// seeded with read completely, the rest end with a clean result.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "sheets/workbookbiff.h"
#include "tests/support/cellsinks.h"

namespace {

TEST(ReadBiffWorkbook, FuzzCorpusEndsCleanly) {
  const std::filesystem::path corpus = KORVESSA_XLS_CORPUS;
  std::size_t files = 0;
  for (const auto& item : std::filesystem::directory_iterator(corpus)) {
    const std::string name = item.path().filename().string();
    SCOPED_TRACE(name);
    std::ifstream in(item.path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    korvessa::testing::RecordingSink sink;
    const korvessa::WorkbookError result = korvessa::ReadBiffWorkbook(bytes, sink);
    for (const auto& [cell, value] : sink.cells) {
      EXPECT_LE(cell.first, 65535u);
      EXPECT_LE(cell.second, 255u);
    }
    // The seeds are named; what the fuzzer added is named by its hash.
    // built-velvet-*: encrypted with the default password; built-textformats-book.xls:
    // BIFF8 in a stream named Book.
    if (name.starts_with("libreoffice-") || name.starts_with("built-velvet-") ||
        name == "built-mini.xls" || name == "built-v4.xls" || name == "built-regular.xls" ||
        name == "built-textformats-book.xls") {
      EXPECT_EQ(result, korvessa::WorkbookError::kNone);
      EXPECT_GE(sink.cells.size(), 10u);
    }
    ++files;
  }
  EXPECT_GT(files, 0u);
}

}  // namespace
