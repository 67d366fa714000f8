#include "merge/reportsource.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "merge/merge.h"
#include "tests/support/xlsbuilder.h"
#include "tests/support/xlsxpackage.h"

namespace korvessa {
namespace {

TEST(ReportBytesAsText, OnlyWorkbookContentIsConverted) {
  ByteBlock report = "h1\r\nh2\r\n";
  EXPECT_EQ(ReportBytesAsText(report), WorkbookError::kNone);
  EXPECT_EQ(report, "h1\r\nh2\r\n");

  // A "Unicode text" save becomes GBK; what was damaged is told.
  ByteBlock unicode("\xFF\xFE\x73\x51\x2E\x95\r\0\n\0\x34\xD8", 12);  // 关键\r\n, half a pair
  UnicodeTextFile file;
  EXPECT_EQ(ReportBytesAsText(unicode, &file), WorkbookError::kNone);
  EXPECT_EQ(unicode, "\xB9\xD8\xBC\xFC\r\n");
  EXPECT_TRUE(file.unicode);
  EXPECT_EQ(file.damage, UnicodeTextDamage::kUnpairedSurrogate);
  EXPECT_EQ(file.damageOffset, 10u);
  EXPECT_EQ(UnicodeDamageText(file),
            "warning: UTF-16 text with an unpaired surrogate at byte 10; read up to there");

  // A sound compound file or zip package of another kind is read as text.
  for (const std::string& other :
       {xlstest::CompoundFile({{u"WordDocument", std::string(5000, 'w')}}).bytes,
        testing::ZipOf({{"readme.txt", "not a workbook"}})}) {
    ByteBlock bytes = other;
    EXPECT_EQ(ReportBytesAsText(bytes), WorkbookError::kNone);
    EXPECT_EQ(bytes, other);
  }

  // A workbook becomes the tab text of its sheet.
  ByteBlock workbook = testing::ZipOf(testing::OneSheetParts(
      testing::SheetXml("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>kw</t></is></c>"
                        "<c r=\"B1\"><v>12</v></c></row>")));
  EXPECT_EQ(ReportBytesAsText(workbook), WorkbookError::kNone);
  EXPECT_EQ(workbook, "kw\t12\r\n");

  // Signatures without a workbook behind them are errors, and the bytes are
  // not merged as text.
  for (std::string bytes : {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "rest",
                            std::string("PK\x03\x04", 4) + "rest"}) {
    EXPECT_NE(ReportBytesAsText(bytes), WorkbookError::kNone);
    EXPECT_EQ(bytes, "");
  }
}

// Report text with one data line for `keyword`.
std::string OneLineReport(const std::string& keyword) {
  return "h\r\nh\r\nh\r\nh\r\nh\r\n" + keyword + "\t\t\t\t\t\t1\t\t\t1\t1\t1\t1%\r\n";
}

// Files by index: text, a broken workbook, a file that cannot be read, text.
struct Files {
  std::vector<std::string> reads;
  bool Read(std::size_t index, ByteBlock& bytes, std::string& error) {
    reads.push_back(std::to_string(index));
    switch (index) {
      case 0:
        bytes = OneLineReport("a");
        return true;
      case 1:
        bytes = std::string("PK\x03\x04", 4) + "broken";
        return true;
      case 2:
        bytes = "partial";
        error = "Permission denied";
        return false;
      default:
        bytes = OneLineReport("d");
        return true;
    }
  }
};

std::vector<std::string> Keywords(const KeywordTableModel& table) {
  std::vector<std::string> keywords;
  for (std::size_t row = 0; row < table.RowCount(); ++row)
    keywords.push_back(table.RowCells(row)[1]);
  return keywords;
}

TEST(ReportSource, SkipAddsNothingForFilesThatCannotBeRead) {
  Files files;
  ReportSource source(
      [&](std::size_t i, ByteBlock& b, std::string& e) { return files.Read(i, b, e); },
      ReportErrors::kSkip);
  KeywordTableModel table;
  MergeSink sink;
  const MergeResult result = MergeReportFiles(4, source.Reader(), table, sink);
  EXPECT_EQ(result.outcome, MergeOutcome::kCompleted);
  EXPECT_EQ(Keywords(table), (std::vector<std::string>{"a", "d"}));
  EXPECT_EQ(source.Error(), "");
}

TEST(ReportSource, StopEndsTheRunAtTheFirstProblemAndSaysWhy) {
  struct Case {
    std::size_t brokenFrom;  // files before it are sound
    std::size_t failedFile;
    std::string error;
  } cases[] = {
      {1, 1, "damaged or incomplete workbook"},
      {2, 2, "Permission denied"},
  };
  for (const Case& c : cases) {
    Files files;
    ReportSource source([&](std::size_t i, ByteBlock& b,
                            std::string& e) { return files.Read(i < c.brokenFrom ? 0 : i, b, e); },
                        ReportErrors::kStop);
    KeywordTableModel table;
    MergeSink sink;
    const MergeResult result = MergeReportFiles(4, source.Reader(), table, sink);
    EXPECT_EQ(result.outcome, MergeOutcome::kReadFailed) << c.error;
    EXPECT_EQ(result.failedFile, c.failedFile) << c.error;
    EXPECT_EQ(source.Error(), c.error);
    EXPECT_EQ(Keywords(table), std::vector<std::string>{"a"}) << c.error;
  }
}

// Bytes held elsewhere (a mapped file) reach the merge without a copy unless
// they are converted: a workbook is read where it is held, a Unicode text is
// converted from a copy, and the holder is let go.
TEST(ReportSource, HeldBytesArePassedOnOrConvertedFromACopy) {
  const std::string unicodeReport("\xFF\xFE\x73\x51\r\0\n\0", 8);  // 关\r\n
  const std::string workbook = testing::ZipOf(testing::OneSheetParts(
      testing::SheetXml("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>kw</t></is></c></row>")));
  const std::string other =
      xlstest::CompoundFile({{u"WordDocument", std::string(5000, 'w')}}).bytes;
  struct Case {
    std::string held;
    bool stillHeld;
    std::string text;  // what the merge reads
  } cases[] = {
      {OneLineReport("a"), true, OneLineReport("a")},
      {"", true, ""},
      {unicodeReport, false, "\xB9\xD8\r\n"},
      {std::string("\xEF\xBB\xBF", 3) + "x\r\n", false, "x\r\n"},
      {workbook, false, "kw\r\n"},
      // Another kind of compound file is read as text, where it is.
      {other, true, other},
  };
  for (const Case& c : cases) {
    auto held = std::make_shared<const std::string>(c.held);
    ReportSource source(
        [&](std::size_t, ReportBytes& bytes, std::string&) {
          bytes.holder = held;
          bytes.held = *held;
          return true;
        },
        ReportErrors::kStop);
    ReportBytes bytes;
    bytes.own = "previous";
    ASSERT_TRUE(source.Read(0, bytes)) << c.text;
    EXPECT_EQ(bytes.View(), c.text);
    EXPECT_EQ(bytes.holder != nullptr, c.stillHeld) << c.text;
    if (c.stillHeld) {
      EXPECT_EQ(bytes.View().data(), held->data()) << c.text;
    }
    EXPECT_EQ(*held, c.held);
    // The same through the reader for owned bytes.
    ByteBlock copied;
    ASSERT_TRUE(source.Read(0, copied));
    EXPECT_EQ(copied, c.text);
  }
}

}  // namespace
}  // namespace korvessa
