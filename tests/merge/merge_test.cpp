#include "merge/merge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "merge/export.h"
#include "merge/mergememory.h"
#include "merge/reportsource.h"
#include "merge/tablemodel.h"
#include "tests/support/mergebytes.h"
#include "tests/support/referencemerge.h"
#include "tests/support/reportfixture.h"

namespace korvessa::testing {
namespace {

// `hashBits` weakens the table's keyword hash for tests of keywords that
// meet in its index.
Rows MergeFiles(const std::vector<std::string>& files, std::uint64_t hashBits = ~0ULL) {
  KeywordTableModel table;
  table.WeakenHashForTesting(hashBits);
  const MergeResult result = MergeBytes(files, table);
  EXPECT_EQ(result.outcome, MergeOutcome::kCompleted);
  Rows rows;
  for (std::size_t r = 0; r < table.RowCount(); ++r) rows.push_back(table.RowCells(r));
  return rows;
}

struct MergeCase {
  const char* name;
  std::vector<std::string> files;
  Rows rows;
};

const std::string kDressS(kDress);
const std::string kWomenS(kWomen);
// 24 bytes, then keywords that go on after it.
const std::string kLongHead = kDressS + kDressS + kDressS + kDressS;

std::vector<MergeCase> Cases() {
  return {
      {"same keyword in two files is summed, rate recomputed without percent sign",
       {Report({DataLine(kDress, "10", "2", "3", "59.8", "20.00%")}),
        Report({DataLine(kDress, "5", "1", "1", "0.2", "20.00%")})},
       {{"1", kDressS, "15", "3", "4", "60", "20"}}},
      {"a keyword seen once keeps the report's own texts",
       {Report({DataLine(kDress, "012", "1", "1", "1,234.50", "3.45%"),
                DataLine(kWomen, "7", "0", "0", "0.00", "0.00%")})},
       {{"1", kDressS, "012", "1", "1", "1,234.50", "3.45%"},
        {"2", kWomenS, "7", "0", "0", "0.00", "0.00%"}}},
      {"sums print without stray digits",
       {Report(
           {DataLine("k", "1", "1", "1", "0.1", "x"), DataLine("k", "2", "1", "1", "0.2", "y")})},
       {{"1", "k", "3", "2", "2", "0.3", "66.67"}}},
      {"keywords differing in blanks merge into the first row and keep its text",
       {Report(
           {DataLine(kDress, "4", "1", "1", "1", "r"),
            DataLine(" " + kDressS + std::string(kFullWidthSpace) + " ", "4", "1", "1", "1", "r"),
            DataLine(std::string(kFullWidthSpace) + kDressS, "2", "0", "0", "0", "r")})},
       {{"1", kDressS, "10", "2", "2", "2", "20"}}},
      {"a new row keeps the blanks around its keyword",
       {Report({DataLine(" " + std::string(kFullWidthSpace) + " " + kDressS + " ", "1", "0", "0",
                         "0", "r"),
                DataLine(kDress, "2", "1", "1", "1", "r")})},
       {{"1", " " + std::string(kFullWidthSpace) + " " + kDressS + " ", "3", "1", "1", "1",
         "33.33"}}},
      {"blanks inside a keyword and tabs around it are kept apart",
       {Report({DataLine("a b", "1", "0", "0", "0", "r"), DataLine("ab", "1", "0", "0", "0", "r"),
                DataLine("a\xA1\xA1"
                         "b",
                         "1", "0", "0", "0", "r")})},
       {{"1", "a b", "1", "0", "0", "0", "r"},
        {"2", "ab", "1", "0", "0", "0", "r"},
        {"3",
         "a\xA1\xA1"
         "b",
         "1", "0", "0", "0", "r"}}},
      {"letter case matters",
       {Report(
           {DataLine("ABC", "1", "0", "0", "0", "r"), DataLine("abc", "2", "0", "0", "0", "r")})},
       {{"1", "ABC", "1", "0", "0", "0", "r"}, {"2", "abc", "2", "0", "0", "0", "r"}}},
      {"text after a zero byte is ignored",
       {Report({DataLine("a", "1", "0", "0", "0", "r")}) + std::string("\0", 1) +
        DataLine("b", "1", "0", "0", "0", "r") + "\r\n"},
       {{"1", "a", "1", "0", "0", "0", "r"}}},
      {"a zero byte inside a line cuts it there",
       {Report({}) + "kw\t1\t2" + std::string("\0", 1) + "\t3\r\n"},
       {{"1", "kw", "", "", "", "", ""}}},
      {"lines ended by LF alone make one line: nothing merged",
       {"h1\nh2\nh3\nh4\nh5\n" + DataLine("a", "1", "1", "1", "1", "r") + "\n"},
       {}},
      {"a lone CR does not end a line",
       {Report({DataLine("a", "1", "1", "1", "1", "r") + "\r" +
                DataLine("b", "2", "1", "1", "1", "s")})},
       {{"1", "a", "1", "1", "1", "1", "r"}}},
      {"a file of five lines or fewer contributes nothing",
       {"h1\r\nh2\r\nh3\r\nh4\r\n" + DataLine("a", "1", "1", "1", "1", "r"),
        "h1\r\nh2\r\nh3\r\nh4\r\nh5\r\n"},
       {}},
      {"every file's header lines are skipped",
       {Report({DataLine("a", "1", "0", "0", "0", "r")}),
        "h1\r\n" + DataLine("a", "100", "0", "0", "0", "r") + "\r\nh3\r\nh4\r\nh5\r\n" +
            DataLine("a", "1", "0", "0", "0", "r")},
       {{"1", "a", "2", "0", "0", "0", "0"}}},
      {"the last line needs no CR LF",
       {Report({}) + DataLine("a", "3", "1", "1", "1", "r")},
       {{"1", "a", "3", "1", "1", "1", "r"}}},
      {"CR LF CR LF at the end gives an empty line that adds nothing",
       {Report({DataLine("a", "4", "1", "1", "1", "r")}) + "\r\n"},
       {{"1", "a", "4", "1", "1", "1", "r"}}},
      {"an empty line inside a file adds nothing",
       {Report(
           {DataLine("a", "4", "1", "1", "1", "r"), "", DataLine("b", "1", "1", "1", "1", "r")})},
       {{"1", "a", "4", "1", "1", "1", "r"}, {"2", "b", "1", "1", "1", "1", "r"}}},
      {"fields a short line lacks are empty, nothing carries over",
       {Report({DataLine("a", "4", "1", "1", "1", "25%"),
                "b\t1\t1\t1\t1\t1\t9\t1\t1\t2\t3\t4",      // 12 fields: no rate
                "c\t1\t1\t1\t1\t1\t9\t1\t1\t2\t3\t4\t",    // trailing tab: still 12
                "d\t1\t1\t1\t1\t1\t9\t1\t1\t2\t3\t4\t\t",  // empty 13th field
                "e"})},
       {{"1", "a", "4", "1", "1", "1", "25%"},
        {"2", "b", "9", "2", "3", "4", ""},
        {"3", "c", "9", "2", "3", "4", ""},
        {"4", "d", "9", "2", "3", "4", ""},
        {"5", "e", "", "", "", "", ""}}},
      {"a short line merged into a row counts its missing numbers as 0",
       {Report({DataLine("a", "4", "1", "1", "1", "25%"), "a\t1\t1\t1\t1\t1\t6"})},
       {{"1", "a", "10", "1", "1", "1", "10"}}},
      {"an empty cell in a new row counts as 0 later",
       {Report({"a", DataLine("a", "5", "1", "2", "3.5", "r")})},
       {{"1", "a", "5", "1", "2", "3.5", "20"}}},
      {"quoted and grouped numbers read as written",
       {Report(
           {DataLine("a", "\"1,234\"", "\"1\"", "1", "\"12,345.67\"", "r"),
            DataLine("a", "1,234", "1", "1" + std::string(kFullWidthComma) + "000", "0.33", "r"),
            DataLine("b", "\"2,000\"", "\"1\"", "1", "1", "r")})},
       {{"1", "a", "2468", "2", "1001", "12346", "0.08"},
        {"2", "b", "\"2,000\"", "\"1\"", "1", "1", "r"}}},
      {"zero visitors: no buyers gives -1.#IND, buyers give 1.#INF",
       {Report({DataLine("a", "0", "0", "0", "0", "0%"), DataLine("a", "", "0", "0", "0", "0%"),
                DataLine("b", "0", "1", "1", "5", "x"), DataLine("b", "0", "0", "0", "0", "x")})},
       {{"1", "a", "0", "0", "0", "0", "-1.#IND"}, {"2", "b", "0", "1", "1", "5", "1.#INF"}}},
      {"a sum beyond the double range prints as 1.#INF and reads back as 1",
       {Report({DataLine("a", "1", "0", "0", "0", "r"), DataLine("a", "1", "1e400", "0", "0", "r"),
                DataLine("b", "1", "1e400", "0", "0", "r"),
                DataLine("b", "3", "0", "0", "0", "r")})},
       {{"1", "a", "2", "1.#INF", "0", "0", "50"}, {"2", "b", "4", "1.#INF", "0", "0", "25"}}},
      {"every sum is kept to 13 significant digits",
       {Report({DataLine("a", "1", "0", "0", "1234567890123.45", "r"),
                DataLine("a", "1", "0", "0", "0.04", "r"),
                DataLine("a", "1", "0", "0", "0.04", "r")})},
       {{"1", "a", "3", "0", "0", "1234567890123", "0"}}},
      {"sums beyond 13 digits switch to the exponent form",
       {Report({DataLine("a", "9999999999999", "0", "0", "0", "r"),
                DataLine("a", "1", "0", "0", "0", "r")})},
       {{"1", "a", "1e+013", "0", "0", "0", "0"}}},
      {"a tab that is the second byte of a double-byte character separates nothing",
       {Report({"x\xB0\tk\t2\t3\t4\t5\t6\t7\t8\t9\t10\t11\t12\t13"})},
       {{"1", "x\xB0\tk", "7", "10", "11", "12", "13"}}},
      {"from 10^11 on, every sum is rounded to 13 digits again",
       {Report(
           {DataLine("a", "1", "0", "0", "99999999999.98", "r"),
            DataLine("a", "1", "0", "0", "0.02", "r"), DataLine("a", "1", "0", "0", "0.06", "r"),
            DataLine("a", "1", "0", "0", "0.06", "r"), DataLine("a", "1", "0", "0", "0.06", "r")})},
       {{"1", "a", "5", "0", "0", "100000000000.3", "0"}}},
      {"long keywords that share their first bytes are told apart",
       {Report({DataLine(kLongHead + "x", "1", "0", "0", "0", "r"),
                DataLine(kLongHead + "y", "2", "0", "0", "0", "r"),
                DataLine(kLongHead, "3", "0", "0", "0", "r"),
                DataLine(" " + kLongHead + "x ", "4", "1", "1", "1", "r"),
                DataLine(kLongHead + "xx", "5", "0", "0", "0", "r")})},
       {{"1", kLongHead + "x", "5", "1", "1", "1", "20"},
        {"2", kLongHead + "y", "2", "0", "0", "0", "r"},
        {"3", kLongHead, "3", "0", "0", "0", "r"},
        {"4", kLongHead + "xx", "5", "0", "0", "0", "r"}}},
      {"negative and exponent numbers take the general path",
       {Report({DataLine("a", "-2", "1e1", "1", "-0.5", "r"),
                DataLine("a", "4", "2D1", "1", "0.25", "r")})},
       {{"1", "a", "2", "30", "2", "-0.25", "1500"}}},
  };
}

TEST(MergeReportFiles, FollowsTheRulesForEachCase) {
  for (const MergeCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    const Rows rows = MergeFiles(c.files);
    EXPECT_EQ(rows, c.rows);
    std::vector<ByteBlock> blocks(c.files.begin(), c.files.end());
    EXPECT_EQ(rows, ReferenceMerge(blocks)) << "differs from the literal algorithm";
  }
}

// With a hash that gives every keyword the same few values, only the
// keyword bytes tell rows apart: long keywords sharing their head, lengths,
// blanks and lead bytes.
TEST(MergeReportFiles, KeywordsThatMeetInTheIndexAreToldApartByTheirBytes) {
  for (const std::uint64_t hashBits : {0ULL, 3ULL}) {
    for (const MergeCase& c : Cases()) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(MergeFiles(c.files, hashBits), c.rows);
    }
  }
  std::vector<std::string> files = {Report({})};
  for (int k = 0; k < 300; ++k) {
    const std::string key = (k % 2 == 0 ? kLongHead : std::string()) + std::string(k % 7, 'x') +
                            std::to_string(k % 100);
    files[0] += DataLine(key, std::to_string(k), "1", "1", "1", "r") + "\r\n";
  }
  EXPECT_EQ(MergeFiles(files, 0), MergeFiles(files));
  // Keywords of every length up to past the heads kept for comparing, each
  // also with one byte changed at every place: all told apart, and each
  // added into its own row when it comes again.
  std::string report = Report({});
  std::size_t distinct = 0;
  for (int round = 0; round < 2; ++round) {
    for (std::size_t n = 1; n <= 30; ++n) {
      const std::string base(n, 'a');
      for (std::size_t at = 0; at <= n; ++at) {
        std::string key = base;
        if (at < n) key[at] = 'b';
        report += DataLine(key, "1", "1", "1", "1", "r") + "\r\n";
        if (round == 0) ++distinct;
      }
    }
  }
  const Rows rows = MergeFiles({report}, 0);
  EXPECT_EQ(rows.size(), distinct);
  for (const auto& row : rows) EXPECT_EQ(row[2], "2") << row[1];
}

TEST(MergeReportFiles, RowNumbersFollowFirstAppearanceAcrossFiles) {
  const Rows rows = MergeFiles(
      {Report({DataLine("b", "1", "0", "0", "0", "r"), DataLine("a", "1", "0", "0", "0", "r")}),
       Report({DataLine("c", "1", "0", "0", "0", "r"), DataLine("b", "1", "0", "0", "0", "r")})});
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ((std::vector<std::string>{rows[0][0], rows[0][1], rows[1][0], rows[1][1], rows[2][0],
                                      rows[2][1]}),
            (std::vector<std::string>{"1", "b", "2", "a", "3", "c"}));
}

TEST(MergeReportFiles, UnreadableFileEndsTheRunAndNamesIt) {
  KeywordTableModel table;
  MergeSink sink;
  ReportSource source(
      3,
      [](std::size_t i, std::string& error) -> std::unique_ptr<ReportFile> {
        if (i == 1) {
          error = "Permission denied";
          return nullptr;
        }
        return std::make_unique<BytesReportFile>(Report({DataLine("a", "1", "0", "0", "0", "r")}));
      },
      ReportErrors::kStop);
  const MergeResult result = MergeReportFiles(source, table, sink);
  EXPECT_EQ(result.outcome, MergeOutcome::kReadFailed);
  EXPECT_EQ(result.failedFile, 1u);
  EXPECT_EQ(source.Error(), "Permission denied");
  EXPECT_EQ(table.RowCount(), 1u);
}

TEST(MergeReportFiles, SinkCanStopTheRun) {
  struct StopAfterFirstFile : MergeSink {
    bool FileStarted(std::size_t number, std::size_t) override { return number == 1; }
  } sink;
  KeywordTableModel table;
  const std::vector<ByteBlock> files = {Report({DataLine("a", "1", "0", "0", "0", "r")}),
                                        Report({DataLine("b", "1", "0", "0", "0", "r")})};
  ReportSource source(files.size(), BytesOpener(files), ReportErrors::kStop);
  const MergeResult result = MergeReportFiles(source, table, sink);
  EXPECT_EQ(result.outcome, MergeOutcome::kStopped);
  EXPECT_EQ(table.RowCount(), 1u);
}

// With and without the lines counted first: a sink that does not count them
// hears of nothing else less, and the run adds the same.
TEST(MergeReportFiles, SinkSeesFilesLinesAndProgress) {
  struct Recorder : MergeSink {
    explicit Recorder(bool counts) : counts(counts) {}
    bool counts;
    std::vector<std::string> events;
    bool FileStarted(std::size_t n, std::size_t count) override {
      events.push_back("file " + std::to_string(n) + "/" + std::to_string(count));
      return true;
    }
    bool FileLinesCounted(std::size_t lines) override {
      events.push_back("lines " + std::to_string(lines));
      return true;
    }
    bool CountsLines() const override { return counts; }
    bool LinesMerged(std::size_t done, KeywordTableModel&) override {
      events.push_back("done " + std::to_string(done));
      return true;
    }
    void Finished(KeywordTableModel& table, const MergeResult&) override {
      events.push_back("finished " + std::to_string(table.RowCount()));
    }
  };
  std::string big = "h\r\nh\r\nh\r\nh\r\nh\r\n";
  for (int i = 0; i < 10000; ++i) big += "k" + std::to_string(i % 7) + "\t1\r\n";
  // A zero byte ends a file's text whether or not its lines are counted.
  big += std::string("zero\0\r\nafter\r\n", 15);
  const std::vector<ByteBlock> files = {Report({DataLine("a", "1", "0", "0", "0", "r")}), "", big};
  // Read whole, or in windows: the sink hears the same.
  for (const auto& [counts, window] :
       {std::pair{true, kReportWindowBytes}, std::pair{false, kReportWindowBytes},
        std::pair{true, std::size_t{1000}}, std::pair{false, std::size_t{1000}}}) {
    SCOPED_TRACE(window);
    Recorder sink(counts);
    KeywordTableModel table;
    ReportSource source(files.size(), BytesOpener(files), ReportErrors::kStop, window);
    MergeReportFiles(source, table, sink);
    std::vector<std::string> expected = {"file 1/3",  "lines 6",    "done 6",    "file 2/3",
                                         "lines 0",   "done 0",     "file 3/3",  "lines 10006",
                                         "done step", "done 10006", "finished 9"};
    if (!counts) std::erase_if(expected, [](const std::string& e) { return e[0] == 'l'; });
    // Within a file, progress comes in steps of about kMergeProgressLines.
    ASSERT_EQ(sink.events.size(), expected.size()) << counts;
    const std::size_t stepAt = counts ? 8 : 5;
    const std::string step = sink.events[stepAt];
    EXPECT_EQ(step.rfind("done ", 0), 0u);
    const std::size_t stepLines = std::stoul(step.substr(5));
    EXPECT_GE(stepLines, kMergeProgressLines);
    EXPECT_LT(stepLines, kMergeProgressLines + 100);
    sink.events[stepAt] = "done step";
    EXPECT_EQ(sink.events, expected) << counts;
    EXPECT_EQ(table.RowCells(table.RowCount() - 1)[1], "zero") << counts;
  }
}

// Reports of many lines, each read in several pieces.
std::vector<std::string> LargeReports(std::size_t count) {
  std::mt19937 rng(31);
  std::vector<std::string> files;
  for (std::size_t f = 0; f < count; ++f) {
    std::string file = Report({});
    while (file.size() < 700000) {
      const int k = std::uniform_int_distribution<int>(0, 3000)(rng);
      const int v = std::uniform_int_distribution<int>(0, 999)(rng);
      file += DataLine(kDressS + std::to_string(k), std::to_string(v), std::to_string(v % 9),
                       std::to_string(v % 5), std::to_string(v) + ".25", "r") +
              "\r\n";
    }
    files.push_back(std::move(file));
  }
  return files;
}

// Files are read in pieces by either thread, and large texts in windows that
// end with a whole line (a window smaller than a line grows until one ends);
// the run adds what the literal algorithm adds with the files read whole.
TEST(MergeReportFiles, PiecesAndWindowsAddWhatWholeFilesAdd) {
  std::vector<std::string> files = LargeReports(5);
  // A text ends at its first zero byte, wherever the pieces read by either
  // thread put it: in the start read at once, in a piece, or in two pieces.
  files[1][500] = '\0';
  files[2][300000] = '\0';
  files[3][600000] = '\0';
  files[3][200000] = '\0';
  files[4][262144] = '\0';
  // CR LFs that are the second byte of a double-byte character and a line
  // feed, which no window may end at.
  files[0].insert(100000, "\xB1\r\n\xB1\xB1\r\nx\t1\r\n\xB1\r\n");
  const std::vector<ByteBlock> blocks(files.begin(), files.end());
  const Text expected = ReferenceExport(KeywordTableTitles(), ReferenceMerge(blocks));
  // A sink that shows no line counts spares the run its pass to count them.
  struct QuietSink : MergeSink {
    bool CountsLines() const override { return false; }
  };
  for (const bool secondThread : {false, true}) {
    for (const std::size_t window :
         {kReportWindowBytes, std::size_t{1} << 16, std::size_t{4099}, std::size_t{10}}) {
      SCOPED_TRACE(std::to_string(secondThread) + " " + std::to_string(window));
      MergeOptions options;
      options.secondThread = secondThread;
      KeywordTableModel table;
      QuietSink sink;
      ReportSource source(files.size(), BytesOpener(blocks), ReportErrors::kStop, window);
      const MergeResult result = MergeReportFiles(source, table, sink, options);
      EXPECT_EQ(result.outcome, MergeOutcome::kCompleted);
      EXPECT_EQ(RenderExportText(table), expected);
      // Counting the lines first reads the same texts.
      EXPECT_EQ(MergedExportText(blocks, options, window), expected);
    }
  }
}

// A window ends after the last CR LF whose CR starts a character: bytes of
// 0x80 and more pair up from the last byte below 0x80.
TEST(LastLineEnd, EndsAfterTheLastCrLfAtACharacterStart) {
  const struct {
    std::string text;
    std::size_t end;
  } cases[] = {
      {"", 0},
      {"abc", 0},
      {"a\r\nb", 3},
      {"a\r\nb\r\n", 6},
      {"\r\n", 2},
      {"a\r\n\xB1\r\n", 3},             // the second CR is a trail byte
      {"a\r\n\xB1\xB1\r\n", 7},         // two high bytes make one character
      {"\xB1\xB1\xB1\r\n\xB1\r\n", 0},  // odd runs: both CRs are trail bytes
      {"x\xB1\r\xB1\xB1\r\n", 7},       // a CR as a trail byte, then a character
      {"a\r\r\n", 4},
      {"a\n\r", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(LastLineEnd(c.text), c.end) << c.text;
}

// The source leaves its file buffers to the caller: emptied, with the room
// of the files they held, one per file held at a time.
TEST(MergeReportFiles, SourceLeavesItsSpentBuffers) {
  const std::vector<std::string> files = LargeReports(3);
  const std::vector<ByteBlock> blocks(files.begin(), files.end());
  std::size_t largest = 0;
  for (const std::string& file : files) largest = std::max(largest, file.size());
  for (const bool secondThread : {false, true}) {
    KeywordTableModel table;
    MergeSink sink;
    MergeOptions options;
    options.secondThread = secondThread;
    ReportSource source(files.size(), BytesOpener(blocks), ReportErrors::kStop);
    const MergeResult result = MergeReportFiles(source, table, sink, options);
    EXPECT_EQ(result.outcome, MergeOutcome::kCompleted);
    std::vector<ByteBlock> spent;
    source.LeaveBuffers(spent);
    ASSERT_EQ(spent.size(), secondThread ? 2u : 1u);
    for (std::size_t k = 0; k < spent.size(); ++k) {
      EXPECT_TRUE(spent[k].empty());
      // Buffer k held file k, and with one thread every file.
      EXPECT_GE(spent[k].capacity(), secondThread ? files[k].size() : largest);
    }
  }
}

// A piece that cannot be read ends the run at its file, or (with the skip
// rule) makes the file add nothing, or, read in windows, nothing more than
// the windows before it; a file cut short ends where it ends; an exception
// reaches the caller.
TEST(MergeReportFiles, PiecesThatCannotBeReadOrEndEarly) {
  const std::vector<std::string> files = LargeReports(3);
  const std::size_t brokenAt = files[1].size() / 2;
  auto exportOf = [](const std::vector<std::string>& some) {
    KeywordTableModel table;
    MergeBytes({some.begin(), some.end()}, table);
    return RenderExportText(table);
  };
  // File 1 read through a file that fails, ends or throws at brokenAt.
  auto opener = [&](std::size_t failAt, std::size_t endAt, std::size_t throwAt) {
    return [&, failAt, endAt, throwAt](std::size_t i, std::string&) {
      constexpr std::size_t kNever = BytesReportFile::kNever;
      return std::make_unique<BytesReportFile>(files[i], i == 1 ? failAt : kNever,
                                               i == 1 ? endAt : kNever, i == 1 ? throwAt : kNever);
    };
  };
  constexpr std::size_t kNever = BytesReportFile::kNever;
  // The lines of file 1 that its windows before brokenAt hold.
  const std::size_t window = 100000;
  const std::size_t merged = LastLineEnd(TextView(files[1]).substr(0, brokenAt / window * window));
  for (const bool secondThread : {false, true}) {
    SCOPED_TRACE(secondThread);
    MergeOptions options;
    options.secondThread = secondThread;
    for (const ReportErrors rule : {ReportErrors::kStop, ReportErrors::kSkip}) {
      for (const std::size_t windowBytes : {kReportWindowBytes, window}) {
        ReportSource source(files.size(), opener(brokenAt, kNever, kNever), rule, windowBytes);
        KeywordTableModel table;
        MergeSink sink;
        const MergeResult result = MergeReportFiles(source, table, sink, options);
        const std::string before =
            windowBytes == window ? files[1].substr(0, merged) : std::string();
        if (rule == ReportErrors::kStop) {
          EXPECT_EQ(result.outcome, MergeOutcome::kReadFailed);
          EXPECT_EQ(result.failedFile, 1u);
          EXPECT_EQ(source.Error(), "Input/output error");
          EXPECT_EQ(RenderExportText(table), exportOf({files[0], before}));
        } else {
          EXPECT_EQ(result.outcome, MergeOutcome::kCompleted);
          EXPECT_EQ(RenderExportText(table), exportOf({files[0], before, files[2]}));
        }
      }
    }
    // Cut short in the middle of a line: the text ends there.
    for (const std::size_t windowBytes : {kReportWindowBytes, window}) {
      ReportSource source(files.size(), opener(kNever, brokenAt, kNever), ReportErrors::kStop,
                          windowBytes);
      KeywordTableModel table;
      MergeSink sink;
      MergeReportFiles(source, table, sink, options);
      EXPECT_EQ(RenderExportText(table),
                exportOf({files[0], files[1].substr(0, brokenAt), files[2]}));
    }
    ReportSource source(files.size(), opener(kNever, kNever, brokenAt), ReportErrors::kStop);
    KeywordTableModel table;
    MergeSink sink;
    EXPECT_THROW(MergeReportFiles(source, table, sink, options), std::runtime_error);
  }
}

// Tens of thousands of keywords, short and long, many sharing long heads:
// the index grows several times while rows keep their numbers and sums.
TEST(MergeReportFiles, ManyKeywordsKeepTheirRowsAndSums) {
  std::mt19937 rng(77);
  struct Expected {
    std::size_t row;
    std::string keyword, visitors, buyers;
    long long visitorSum = 0, buyerSum = 0;
    int lines = 0;
  };
  std::map<std::string, Expected> byKey;
  std::vector<std::string> order;
  std::vector<std::string> files(3, Report({}));
  for (auto& file : files) {
    for (int i = 0; i < 60000; ++i) {
      const int k = std::uniform_int_distribution<int>(0, 40000)(rng);
      const std::string key = (k % 4 == 0 ? kLongHead : std::string()) + std::to_string(k);
      const int v = std::uniform_int_distribution<int>(0, 99)(rng);
      const int b = v % 7;
      file += DataLine(key, std::to_string(v), std::to_string(b), "0", "0", "r") + "\r\n";
      auto [it, added] = byKey.try_emplace(key);
      Expected& e = it->second;
      if (added) {
        e = {order.size(), key, std::to_string(v), std::to_string(b)};
        order.push_back(key);
      }
      e.visitorSum += v;
      e.buyerSum += b;
      ++e.lines;
    }
  }
  const Rows rows = MergeFiles(files);
  ASSERT_EQ(rows.size(), order.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const Expected& e = byKey.at(order[r]);
    const bool merged = e.lines > 1;
    const Text rate =
        merged ? NumberToText(RoundNumber(
                     static_cast<double>(e.buyerSum) / static_cast<double>(e.visitorSum) * 100, 2))
               : Text("r");
    const std::vector<Text> expected = {std::to_string(r + 1),
                                        e.keyword,
                                        merged ? std::to_string(e.visitorSum) : e.visitors,
                                        merged ? std::to_string(e.buyerSum) : e.buyers,
                                        "0",
                                        "0",
                                        rate};
    ASSERT_EQ(rows[r], expected) << "row " << r;
  }
}

// Texts longer than 65,535 bytes keep their places: a keyword that long, one
// after as many blanks, and a long number text, merged and not, as the
// literal algorithm has them. A weak hash makes the index grow with the
// long keywords in it and look them up among others.
TEST(MergeReportFiles, RowsWithVeryLongTextsAgreeWithTheLiteralAlgorithm) {
  const std::string longKey(70000, 'k');
  const std::string blanks(66000, ' ');
  const std::string longNumber = std::string(65999, '0') + "12.5";
  std::vector<std::string> files(2, Report({}));
  for (int i = 0; i < 3000; ++i) {
    files[0] += DataLine("w" + std::to_string(i), "1", "1", "1", "1", "r") + "\r\n";
  }
  files[0] += DataLine(longKey, "3", "1", "0", "0", "a") + "\r\n";
  files[0] += DataLine(blanks + "kw", longNumber, "2", "0", "0", "b") + "\r\n";
  files[0] += DataLine("short", longNumber, "2", "0", "0", "c") + "\r\n";
  files[1] += DataLine(longKey + " ", "4", "1", "0", "0", "d") + "\r\n";
  files[1] += DataLine("kw", "1", "1", "0", "0", "e") + "\r\n";
  for (int i = 0; i < 3000; i += 7) {
    files[1] += DataLine("w" + std::to_string(i), "2", "0", "1", "1", "r") + "\r\n";
  }
  const std::vector<ByteBlock> blocks(files.begin(), files.end());
  const Rows expected = ReferenceMerge(blocks);
  EXPECT_EQ(MergeFiles(files), expected);
  EXPECT_EQ(MergeFiles(files, 0xFF), expected);
  // Exported too: rows longer than the export writes at once among short ones.
  KeywordTableModel table;
  ASSERT_EQ(MergeBytes(files, table).outcome, MergeOutcome::kCompleted);
  EXPECT_TRUE(RenderExportText(table) == ReferenceExport(KeywordTableTitles(), expected));
}

// Blocks made ready on one thread while another takes them: each block is
// taken once, whole, and what was made ready and not taken is freed (the
// sanitizers see leaks, double frees and races).
TEST(SpareBlock, BlocksMadeReadyOnOneThreadAreTakenOnAnother) {
  constexpr std::size_t kBytes = (std::size_t{2} << 20) + 4096;
  SpareBlock spare(kBytes, 64);
  std::atomic<bool> done = false;
  std::thread preparing([&] {
    while (!done.load()) spare.Prepare();
  });
  std::vector<void*> taken;
  for (int i = 0; i < 40; ++i) {
    void* block = spare.Take();
    std::memset(block, i, kBytes);
    taken.push_back(block);
  }
  done = true;
  preparing.join();
  std::sort(taken.begin(), taken.end());
  EXPECT_EQ(std::adjacent_find(taken.begin(), taken.end()), taken.end());
  for (std::size_t i = 0; i < taken.size(); ++i) FreeLargeArray(taken[i], kBytes, 64);
  spare.Prepare();
}

// A table large enough to be rendered in two halves at once gives the text
// its rows give one by one, in order.
TEST(RenderExportText, LargeTableGivesItsRowsInOrder) {
  std::vector<std::string> files(2, Report({}));
  for (int i = 0; i < 70000; ++i) {
    // Every third keyword comes again in the second file; some numbers are
    // not plain decimals.
    const std::string amount = i % 5 == 0 ? "1,000" : std::to_string(i % 977) + ".5";
    files[0] +=
        DataLine("kw" + std::to_string(i), std::to_string(i % 89), "1", "2", amount, "x") + "\r\n";
    if (i % 3 == 0) {
      files[1] += DataLine("kw" + std::to_string(i), "7", "0", "1", "0.25", "y") + "\r\n";
    }
  }
  KeywordTableModel table;
  ASSERT_EQ(MergeBytes(files, table).outcome, MergeOutcome::kCompleted);
  ASSERT_EQ(table.RowCount(), 70000u);
  Text expected;
  for (const Text& title : KeywordTableTitles()) expected += title + "\t";
  expected += "\r\n";
  for (std::size_t r = 0; r < table.RowCount(); ++r) {
    for (const Text& cell : table.RowCells(r)) expected += cell + "\t";
    expected += "\r\n";
  }
  EXPECT_TRUE(RenderExportText(table) == expected);
  // In two parts, the second starting with a row.
  Text first;
  Text second;
  RenderExport(table, KeywordTableTitles(), first, second);
  EXPECT_TRUE(first + second == expected);
  EXPECT_EQ(second.substr(0, 6), "35001\t");
}

// Random reports built from pieces that hit the rules' edges: GBK words, both
// kinds of blanks, quotes and commas, decimals that do not add up exactly in
// binary, huge and negative numbers, lone CR and LF, lead bytes in front of
// separators, empty and short lines.
std::string RandomReport(std::mt19937& rng) {
  static const std::vector<std::string> keywords = {std::string(kDress),
                                                    " " + std::string(kDress),
                                                    std::string(kDress) + "\xA1\xA1",
                                                    std::string(kWomen),
                                                    "abc",
                                                    "ABC",
                                                    "abc ",
                                                    "",
                                                    " ",
                                                    "\xA1\xA1",
                                                    "x\xB0",
                                                    "\xB0",
                                                    "k\r",
                                                    "\"q\""};
  static const std::vector<std::string> numbers = {
      "0", "1", "7", "12", "0.1", "0.2", "0.33", "59.8", "1,234", "\"1,234\"", "\"5\"",
      "1\xA3\xAC"
      "000",
      "-3", "1e3", "2.675", "1234567890123.45", "9999999999999", "0.04", "", "abc", "3.45%",
      "\xA3\xB3\xA3\xB4", "1.005", "99999999999.99",
      // About the most hundredths kept in
      // 32 bits: 4294967295.
      "42949672", "42949673", "99999999", "0.0001", "-0", "1e400", "-1e400"};
  auto pick = [&](const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng)];
  };
  std::string text;
  const int lines = std::uniform_int_distribution<int>(0, 14)(rng);
  for (int j = 0; j < lines; ++j) {
    const int kind = std::uniform_int_distribution<int>(0, 9)(rng);
    if (kind == 0) {
      // empty line
    } else if (kind == 1) {
      text += pick(keywords) + "\t" + pick(numbers);
    } else {
      const int fields = kind == 2 ? std::uniform_int_distribution<int>(1, 15)(rng) : 14;
      for (int f = 1; f <= fields; ++f) {
        if (f > 1) text += (kind == 3 && f == 5) ? "\xB0\t" : "\t";
        text += f == 1 ? pick(keywords) : pick(numbers);
      }
    }
    const int end = std::uniform_int_distribution<int>(0, 19)(rng);
    text += end == 0 ? "\n" : end == 1 ? "\r" : end == 2 ? "\t\r\n" : "\r\n";
  }
  if (std::uniform_int_distribution<int>(0, 9)(rng) == 0 && !text.empty()) text.pop_back();
  return text;
}

TEST(MergeReportFiles, AgreesWithTheLiteralAlgorithmOnRandomReports) {
  std::mt19937 rng(20240611);
  for (int round = 0; round < 400; ++round) {
    std::vector<std::string> files(std::uniform_int_distribution<int>(1, 4)(rng));
    for (auto& f : files) f = RandomReport(rng);
    const std::vector<ByteBlock> blocks(files.begin(), files.end());
    ASSERT_EQ(MergeFiles(files), ReferenceMerge(blocks)) << "round " << round;
  }
}

}  // namespace
}  // namespace korvessa::testing
