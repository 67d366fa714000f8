// The merge as button ④ runs it: on its own thread, showing its work in the
// window's table, bar and label.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "merge/export.h"
#include "merge/merge.h"
#include "system/threads.h"
#include "tests/support/fakesurface.h"
#include "tests/support/mergebytes.h"
#include "tests/support/reportfixture.h"
#include "tests/support/tempfolder.h"
#include "workflow/actions.h"
#include "workflow/exporttable.h"
#include "workflow/reportfilelist.h"

namespace korvessa::testing {
namespace {

void ListFiles(const std::vector<std::string>& paths) {
  ReportFileListClear();
  for (const auto& p : paths) ReportFileListAppend(p);
}

// Runs ④ as the window does and waits for the run to end.
void ClickMergeAndWait() {
  ASSERT_TRUE(StartThread(MergeReports));
  ASSERT_TRUE(WaitForThreads(std::chrono::seconds(60)));
}

// A gate a test opens from its own thread.
class Gate {
 public:
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// Files are parsed on a second thread while the first adds up; the table
// must be the same as when one thread does both, stops included.
TEST(MergeReportFiles, ParsingOnASecondThreadGivesTheSameTable) {
  std::mt19937 rng(12);
  std::vector<std::string> files(3);
  for (auto& file : files) {
    file = Report({});
    for (int i = 0; i < 30000; ++i) {
      const int k = std::uniform_int_distribution<int>(0, 5000)(rng);
      const std::string keyword = (k % 3 == 0 ? " " : "") + std::string(kDress) + std::to_string(k);
      file += DataLine(keyword, std::to_string(k % 17), std::to_string(k % 3), "1",
                       std::to_string(k % 1000) + "." + std::to_string(k % 10), "1%") +
              (k % 101 == 0 ? "\r\n\r\n" : "\r\n");
    }
  }
  auto merge = [&](bool secondThread, std::size_t stopAfterSteps) {
    struct StopSink : MergeSink {
      std::size_t stepsLeft;
      bool LinesMerged(std::size_t, KeywordTableModel&) override { return stepsLeft-- > 0; }
    } sink;
    sink.stepsLeft = stopAfterSteps;
    KeywordTableModel table;
    MergeOptions options;
    options.secondThread = secondThread;
    const std::vector<ByteBlock> blocks(files.begin(), files.end());
    ReportSource source(blocks.size(), BytesOpener(blocks), ReportErrors::kStop);
    MergeReportFiles(source, table, sink, options);
    Rows rows;
    for (std::size_t r = 0; r < table.RowCount(); ++r) rows.push_back(table.RowCells(r));
    return rows;
  };
  const Rows oneThread = merge(false, SIZE_MAX);
  EXPECT_GT(oneThread.size(), 4000u);
  EXPECT_EQ(merge(true, SIZE_MAX), oneThread);
  // A stop during a file ends the parsing thread too.
  EXPECT_EQ(merge(true, 2), merge(false, 2));
}

// Files are read ahead on a thread of their own, in order, and never more
// than one beyond the file the sink has heard of last.
TEST(MergeReportFiles, FilesAreReadInOrderAndAtMostOneAhead) {
  std::string file = Report({});
  for (int i = 0; i < 3000; ++i)
    file += DataLine("k" + std::to_string(i), "1", "0", "0", "0", "r") + "\r\n";
  for (std::size_t stopAt : {1, 2, 5}) {
    SCOPED_TRACE(stopAt);
    struct StopSink : MergeSink {
      std::size_t stopAt = 0;
      std::atomic<std::size_t> heard = 0;
      bool FileStarted(std::size_t number, std::size_t) override {
        heard = number;
        return number < stopAt;
      }
    } sink;
    sink.stopAt = stopAt;
    std::mutex mutex;
    std::vector<std::size_t> reads;
    KeywordTableModel table;
    ReportSource source(
        10,
        [&](std::size_t i, std::string&) {
          {
            std::lock_guard lock(mutex);
            reads.push_back(i);
            // File i is opened only once the sink has heard of file i - 1.
            EXPECT_GE(sink.heard + 1, i);
          }
          return std::make_unique<BytesReportFile>(file);
        },
        ReportErrors::kStop);
    const MergeResult result = MergeReportFiles(source, table, sink);
    EXPECT_EQ(result.outcome, MergeOutcome::kStopped);
    ASSERT_FALSE(reads.empty());
    for (std::size_t k = 0; k < reads.size(); ++k) EXPECT_EQ(reads[k], k);
    EXPECT_LE(reads.size(), stopAt + 1);
  }
}

// An exception from the reader, thrown on the parsing thread, reaches the
// caller after the lines before it have been added; so does one from the
// sink while the parsing thread is busy.
TEST(MergeReportFiles, ExceptionsFromReaderAndSinkReachTheCaller) {
  const std::string file = Report({DataLine("a", "1", "0", "0", "0", "r")});
  for (const bool secondThread : {false, true}) {
    SCOPED_TRACE(secondThread);
    MergeOptions options;
    options.secondThread = secondThread;
    KeywordTableModel table;
    MergeSink sink;
    ReportSource throwingSource(
        3,
        [&](std::size_t i, std::string&) -> std::unique_ptr<ReportFile> {
          if (i == 2) throw std::runtime_error("reader");
          return std::make_unique<BytesReportFile>(file);
        },
        ReportErrors::kStop);
    EXPECT_THROW(MergeReportFiles(throwingSource, table, sink, options), std::runtime_error);
    EXPECT_EQ(table.RowCount(), 1u);

    struct ThrowingSink : MergeSink {
      bool LinesMerged(std::size_t, KeywordTableModel&) override {
        throw std::runtime_error("sink");
      }
    } throwing;
    KeywordTableModel other;
    ReportSource source(
        50, [&](std::size_t, std::string&) { return std::make_unique<BytesReportFile>(file); },
        ReportErrors::kStop);
    EXPECT_THROW(MergeReportFiles(source, other, throwing, options), std::runtime_error);
  }
}

TEST(MergeReportsAction, ShowsFileNumbersThenDoneAndFillsTheTable) {
  TempFolder folder;
  const std::vector<std::string> files = {
      Report({DataLine("a", "1", "0", "0", "0", "r"), DataLine("b", "2", "1", "1", "9.9", "s")}),
      Report({DataLine("a", "3", "1", "1", "0.1", "r")}),
      Report({DataLine("c", "4", "0", "0", "0", "r"), DataLine("b", "2", "1", "1", "0.1", "s")})};
  ListFiles({folder.Write("1.txt", files[0]), folder.Write("2.txt", files[1]),
             folder.Write("3.txt", files[2])});
  InstalledFake fake;
  // Rows of an earlier run are gone when a run starts.
  fake->SetRows({{"1", "old", "1", "1", "1", "1", "1"}});
  // The table is complete before the label says the run is done.
  Rows rowsWhenDone;
  fake->beforeSetText = [&](TextView, TextView text) {
    if (text == kMergeDone) rowsWhenDone = fake->rows();
  };
  ClickMergeAndWait();
  EXPECT_EQ(fake->labels(), (std::vector<Text>{"1/3", "2/3", "3/3", Text(kMergeDone)}));
  EXPECT_EQ(fake->rows(), MergedRows(files));
  EXPECT_EQ(rowsWhenDone, MergedRows(files));
  EXPECT_EQ(fake->tableCalls(), 1);
  EXPECT_EQ(fake->rows().size(), 3u);
  EXPECT_FALSE(fake->badUpdates());
  // The bar counts the last file's lines, headers included.
  EXPECT_EQ(fake->maximum(), 7);
  EXPECT_EQ(fake->position(), 7);
}

TEST(MergeReportsAction, EmptyListEmptiesTheTableAndLeavesTheBar) {
  ListFiles({});
  InstalledFake fake;
  fake->SetRows({{"1", "old", "1", "1", "1", "1", "1"}});
  ClickMergeAndWait();
  EXPECT_TRUE(fake->rows().empty());
  EXPECT_EQ(fake->labels(), (std::vector<Text>{Text(kMergeDone)}));
  EXPECT_EQ(fake->positionCalls(), 0);
  EXPECT_EQ(fake->maximum(), 100);
}

TEST(MergeReportsAction, MissingFileReadsAsEmptyAndTheRunGoesOn) {
  TempFolder folder;
  const std::string kept = Report({DataLine("a", "1", "0", "0", "0", "r")});
  ListFiles({(folder.path() / "gone.txt").string(), folder.Write("2.txt", kept)});
  InstalledFake fake;
  ClickMergeAndWait();
  EXPECT_EQ(fake->labels(), (std::vector<Text>{"1/2", "2/2", Text(kMergeDone)}));
  EXPECT_EQ(fake->rows(), MergedRows({kept}));
}

TEST(MergeReportsAction, UnicodeTextReportsMergeLikeTheirGbkTwins) {
  TempFolder folder;
  const std::string gbk = Report({DataLine(kDress, "10", "2", "3", "59.8", "20.00%"),
                                  DataLine(kWomen, "3", "0", "0", "0", "0%")});
  const std::string other = Report({DataLine(kDress, "5", "1", "1", "0.2", "20.00%")});
  ListFiles({folder.Write("gbk.txt", gbk), folder.Write("other.txt", other)});
  Rows twin;
  {
    InstalledFake fake;
    ClickMergeAndWait();
    twin = fake->rows();
  }
  ASSERT_EQ(twin, MergedRows({gbk, other}));
  for (const bool utf16 : {true, false}) {
    SCOPED_TRACE(utf16 ? "UTF-16LE" : "UTF-8");
    ListFiles({folder.Write("unicode.txt", Recoded(gbk, utf16)), folder.Write("other.txt", other)});
    InstalledFake fake;
    ClickMergeAndWait();
    EXPECT_EQ(fake->rows(), twin);
  }
}

TEST(MergeReportsAction, RowsReachTheTableInBatches) {
  TempFolder folder;
  std::string big = Report({});
  const int lines = 40000;
  for (int i = 0; i < lines; ++i) {
    big += DataLine("k" + std::to_string(i % 25000), "1", "0", "0", "0.5", "r") + "\r\n";
  }
  ListFiles({folder.Write("big.txt", big)});
  InstalledFake fake;
  ClickMergeAndWait();
  EXPECT_EQ(fake->rows(), MergedRows({big}));
  // At most one batch per progress step, one when the file is done and one at
  // the end; never one per line.
  EXPECT_LE(fake->updateCalls(), 2 + (lines + 5) / static_cast<int>(kMergeProgressLines));
}

TEST(MergeReportsAction, SecondClickDuringARunIsIgnored) {
  TempFolder folder;
  const std::vector<std::string> files = {Report({DataLine("a", "1", "0", "0", "0", "r")}),
                                          Report({DataLine("a", "2", "1", "1", "1", "r")})};
  ListFiles({folder.Write("1.txt", files[0]), folder.Write("2.txt", files[1])});
  InstalledFake fake;
  Gate entered, release;
  fake->beforeSetText = [&](TextView, TextView text) {
    if (text == "1/2") {
      entered.Open();
      release.Wait();
    }
  };
  ASSERT_TRUE(StartThread(MergeReports));
  entered.Wait();
  // The first run is held inside its first file: a second click returns at
  // once without touching the table.
  MergeReports();
  EXPECT_EQ(fake->clearCalls(), 1);
  release.Open();
  ASSERT_TRUE(WaitForThreads(std::chrono::seconds(60)));
  EXPECT_EQ(fake->labels(), (std::vector<Text>{"1/2", "2/2", Text(kMergeDone)}));
  EXPECT_EQ(fake->rows(), MergedRows(files));
  // Once the run has ended, ④ works again.
  ClickMergeAndWait();
  EXPECT_EQ(fake->clearCalls(), 2);
  EXPECT_EQ(fake->rows(), MergedRows(files));
}

TEST(MergeReportsAction, NewListingDuringARunDoesNotChangeIt) {
  TempFolder folder;
  const std::vector<std::string> files = {Report({DataLine("a", "1", "0", "0", "0", "r")}),
                                          Report({DataLine("b", "2", "1", "1", "1", "r")}),
                                          Report({DataLine("c", "3", "1", "1", "1", "r")})};
  ListFiles({folder.Write("1.txt", files[0]), folder.Write("2.txt", files[1]),
             folder.Write("3.txt", files[2])});
  InstalledFake fake;
  Gate entered, release;
  fake->beforeSetText = [&](TextView, TextView text) {
    if (text == "1/3") {
      entered.Open();
      release.Wait();
    }
  };
  ASSERT_TRUE(StartThread(MergeReports));
  entered.Wait();
  // ③ empties the list and finds one file.
  ListFiles({folder.Write("4.txt", Report({DataLine("z", "1", "0", "0", "0", "r")}))});
  release.Open();
  ASSERT_TRUE(WaitForThreads(std::chrono::seconds(60)));
  EXPECT_EQ(fake->labels(), (std::vector<Text>{"1/3", "2/3", "3/3", Text(kMergeDone)}));
  EXPECT_EQ(fake->rows(), MergedRows(files));
}

// A surface without a window thread of its own gets the merged table as
// copied rows, replacing what the view held.
TEST(MergeReportsAction, ASurfaceWithoutItsOwnThreadGetsTheTableCopied) {
  struct CopyingFake : FakeSurface {
    void PostListTable(TextView view, std::shared_ptr<const TableRows> table) override {
      ControlSurface::PostListTable(view, std::move(table));
    }
  };
  TempFolder folder;
  const std::vector<std::string> files = {
      Report({DataLine("a", "1", "0", "0", "0", "r"), DataLine("b", "2", "1", "1", "9.9", "s")}),
      Report({DataLine("a", "3", "1", "1", "0.1", "r")})};
  ListFiles({folder.Write("1.txt", files[0]), folder.Write("2.txt", files[1])});
  auto fake = std::make_shared<CopyingFake>();
  InstallControlSurface(fake);
  fake->SetRows({{"9", "stale", "", "", "", "", ""},
                 {"8", "stale", "", "", "", "", ""},
                 {"7", "stale", "", "", "", "", ""}});
  ClickMergeAndWait();
  InstallControlSurface(nullptr);
  EXPECT_EQ(fake->rows(), MergedRows(files));
  EXPECT_FALSE(fake->badUpdates());
}

TEST(MergeReportsAction, ExportOfTheMergedTableEqualsTheEnginesExport) {
  TempFolder folder;
  const std::vector<std::string> files = {
      Report({DataLine(kDress, "10", "2", "3", "59.8", "20.00%"),
              DataLine("x", "1", "0", "0", "0", "0%")}),
      Report({DataLine(kDress, "5", "1", "1", "0.2", "20.00%"),
              DataLine(kWomen, "\"1,234\"", "1", "1", "1", "r")})};
  ListFiles({folder.Write("1.txt", files[0]), folder.Write("2.txt", files[1])});
  InstalledFake fake;
  ClickMergeAndWait();
  KeywordTableModel model;
  MergeSink sink;
  const std::vector<ByteBlock> blocks(files.begin(), files.end());
  ReportSource source(blocks.size(), BytesOpener(blocks), ReportErrors::kStop);
  MergeReportFiles(source, model, sink);
  EXPECT_EQ(ExportTable(kTableName, kBarName, kLabelName), RenderExportText(model));
}

}  // namespace
}  // namespace korvessa::testing
