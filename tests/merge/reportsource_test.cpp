#include "merge/reportsource.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "merge/merge.h"
#include "tests/support/mergebytes.h"
#include "tests/support/tempfolder.h"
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

// Files by index: text, a broken workbook, a file that cannot be opened,
// text; with `soundBefore`, files before it are all like the first.
ReportOpener Files(std::size_t soundBefore = 0) {
  return [soundBefore](std::size_t index, std::string& error) -> std::unique_ptr<ReportFile> {
    switch (index < soundBefore ? 0 : index) {
      case 0:
        return std::make_unique<testing::BytesReportFile>(OneLineReport("a"));
      case 1:
        return std::make_unique<testing::BytesReportFile>(std::string("PK\x03\x04", 4) + "broken");
      case 2:
        error = "Permission denied";
        return nullptr;
      default:
        return std::make_unique<testing::BytesReportFile>(OneLineReport("d"));
    }
  };
}

std::vector<std::string> Keywords(const KeywordTableModel& table) {
  std::vector<std::string> keywords;
  for (std::size_t row = 0; row < table.RowCount(); ++row)
    keywords.push_back(table.RowCells(row)[1]);
  return keywords;
}

TEST(ReportSource, SkipAddsNothingForFilesThatCannotBeRead) {
  ReportSource source(4, Files(), ReportErrors::kSkip);
  KeywordTableModel table;
  MergeSink sink;
  const MergeResult result = MergeReportFiles(source, table, sink);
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
    ReportSource source(4, Files(c.brokenFrom), ReportErrors::kStop);
    KeywordTableModel table;
    MergeSink sink;
    const MergeResult result = MergeReportFiles(source, table, sink);
    EXPECT_EQ(result.outcome, MergeOutcome::kReadFailed) << c.error;
    EXPECT_EQ(result.failedFile, c.failedFile) << c.error;
    EXPECT_EQ(source.Error(), c.error);
    EXPECT_EQ(Keywords(table), std::vector<std::string>{"a"}) << c.error;
  }
}

// Each kind of file gives the text the merge reads, whether it is read at
// once or partly in pieces, and whatever the reading window: a workbook and
// a Unicode text are read whole and converted, anything else is its bytes.
TEST(ReportSource, EachKindGivesTheTextTheMergeReads) {
  const std::string unicodeReport("\xFF\xFE\x73\x51\r\0\n\0", 8);  // 关\r\n
  std::string longUnicode("\xFF\xFE", 2);
  std::string longGbk;
  for (int i = 0; i < 40000; ++i) {
    longUnicode += std::string("\x73\x51x\0\r\0\n\0", 8);
    longGbk += "\xB9\xD8x\r\n";
  }
  const std::string workbook = testing::ZipOf(testing::OneSheetParts(
      testing::SheetXml("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>kw</t></is></c></row>")));
  const std::string other =
      xlstest::CompoundFile({{u"WordDocument", std::string(5000, 'w')}}).bytes;
  std::string longText;
  while (longText.size() < 300000) longText += OneLineReport("k");
  struct Case {
    std::string bytes;
    std::string text;  // what the merge reads
  } cases[] = {
      {OneLineReport("a"), OneLineReport("a")},
      {"", ""},
      {std::string("ab\0cd", 5), "ab"},
      {unicodeReport, "\xB9\xD8\r\n"},
      {longUnicode, longGbk},
      {std::string("\xEF\xBB\xBF", 3) + "x\r\n", "x\r\n"},
      {workbook, "kw\r\n"},
      // Another kind of compound file is read as text.
      {other, other.substr(0, other.find('\0'))},
      {longText, longText},
  };
  for (const std::size_t window : {kReportWindowBytes, std::size_t{1000}}) {
    for (const Case& c : cases) {
      ReportSource source(
          1,
          [&](std::size_t, std::string&) {
            return std::make_unique<testing::BytesReportFile>(c.bytes);
          },
          ReportErrors::kStop, window);
      std::string read;
      ReportPart part;
      for (std::size_t slot = 0; !part.fileEnd || read.empty(); slot ^= 1) {
        source.BeginPart(slot);
        ASSERT_TRUE(source.EndPart(slot, false, part)) << c.text.substr(0, 20);
        read += part.text;
        if (part.fileEnd) break;
      }
      EXPECT_EQ(read, c.text) << window;
    }
  }
}

// A file that another program cuts short, lengthens or writes over while the
// merge reads it (the conversion template still writing into the folder)
// gives a table or an error that names it, never a signal: files are read,
// not mapped.
TEST(ReportSource, FilesChangingWhileReadGiveATableOrAnError) {
  std::string rows;
  for (int r = 1; r <= 20000; ++r) {
    const std::string n = std::to_string(r);
    rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"inlineStr\"><is><t>k" + n +
            "</t></is></c><c r=\"B" + n + "\"><v>" + n + "</v></c></row>";
  }
  const std::string xlsx = testing::ZipOf(testing::OneSheetParts(testing::SheetXml(rows)));
  std::string cells;
  for (unsigned r = 0; r < 20000; ++r) {
    cells += xlstest::Label(r, 0, 0, u"k" + std::u16string(1, u'a' + r % 26)) +
             xlstest::Number(r, 1, 0, r);
  }
  const std::string xls =
      xlstest::CompoundFile({{u"Workbook", xlstest::WorkbookStream("", {{"S", 0, cells}}, "")}})
          .bytes;
  std::string text;
  while (text.size() < 3000000) text += OneLineReport("k" + std::to_string(text.size() % 977));
  testing::TempFolder folder;
  std::mt19937 rng(5);
  for (const std::string* bytes : {&xlsx, &xls, static_cast<const std::string*>(&text)}) {
    for (int round = 0; round < 12; ++round) {
      const std::string path = folder.Write("report.txt", *bytes);
      // Cut short, to nothing, or written over with other bytes of the same
      // length, a little after the merge has begun.
      const std::size_t cut = std::uniform_int_distribution<std::size_t>(0, bytes->size())(rng);
      const int delayMicroseconds = std::uniform_int_distribution<int>(0, 3000)(rng);
      std::thread other([&, round] {
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds));
        if (round % 3 == 2) {
          std::ofstream(path, std::ios::binary | std::ios::in)
              << std::string(bytes->size() / 2, 'x');
        } else {
          std::filesystem::resize_file(path, round % 3 == 0 ? cut : 0);
        }
      });
      ReportSource source(TextList{folder.Gbk() + "/report.txt"}, ReportErrors::kStop);
      KeywordTableModel table;
      MergeSink sink;
      const MergeResult result = MergeReportFiles(source, table, sink);
      other.join();
      if (result.outcome != MergeOutcome::kCompleted) {
        EXPECT_EQ(result.outcome, MergeOutcome::kReadFailed);
        EXPECT_FALSE(source.Error().empty());
      }
    }
  }
}

}  // namespace
}  // namespace korvessa
