// korvessa-merge under an address-space limit (RLIMIT_AS, set in the child
// before it becomes the program): running short of memory at any step ends
// the run with "FILE: not enough memory" (or the step's name) and exit
// status 1, never with a signal, and leaves an existing output as it was.
//
// For each step an input is chosen whose memory peaks at that step; the
// set-up finds by bisection the smallest limit at which the program gets
// through, and the limits just below it must then fail at that step.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/support/reportfixture.h"
#include "tests/support/runmerge.h"
#include "tests/support/sanitized.h"
#include "tests/support/tempfolder.h"
#include "tests/support/xlsbuilder.h"
#include "tests/support/xlsxpackage.h"

namespace korvessa::testing {
namespace {

constexpr std::size_t kMegabyte = std::size_t{1} << 20;

Outcome RunLimited(const std::vector<std::string>& args, std::size_t limitBytes) {
  TempFolder capture;
  const std::string outPath = (capture.path() / "out").string();
  const std::string errPath = (capture.path() / "err").string();
  Outcome outcome;
  const pid_t pid = StartMerge(args, outPath, errPath, [limitBytes] {
    const rlimit limit = {limitBytes, limitBytes};
    setrlimit(RLIMIT_AS, &limit);
  });
  WaitForMerge(pid, std::chrono::seconds(120), outcome);
  outcome.out = ReadFile(outPath);
  outcome.err = ReadFile(errPath);
  return outcome;
}

// Keywords of 3 GBK characters, a number and `pad` letters: `distinct` of
// them.
std::string TextReport(int lines, int distinct, int salt, std::size_t pad = 0) {
  std::string report = Report({});
  for (int i = 0; i < lines; ++i) {
    const int k = (i * 7919 + salt) % distinct;
    report += DataLine("\xC1\xAC\xD2\xC2\xC8\xB9" + std::to_string(k) + "-" + std::to_string(salt) +
                           std::string(pad, 'x'),
                       std::to_string(i % 50), std::to_string(i % 3), "1",
                       std::to_string(i % 90) + ".5", "r") +
              "\r\n";
  }
  return report;
}

// Report workbooks of `lines` data lines, 14 columns: a keyword from a pool
// of shared strings and 13 numbers.
constexpr int kKeywords = 300;

std::vector<double> LineValues(std::mt19937& rng) {
  std::vector<double> values;
  for (int c = 0; c < 13; ++c) {
    values.push_back(c == 11 ? std::uniform_int_distribution<int>(0, 9999999)(rng) / 100.0
                             : std::uniform_int_distribution<int>(0, 5000)(rng));
  }
  return values;
}

std::string XlsReport(int lines) {
  using namespace xlstest;
  std::vector<std::u16string> strings;
  for (int k = 0; k < kKeywords; ++k)
    strings.push_back(u"\u8FDE\u8863" + std::u16string(1, static_cast<char16_t>(0x4E00 + k)));
  std::string records;
  std::mt19937 rng(7);
  for (int r = 0; r < lines; ++r) {
    records += LabelSst(static_cast<unsigned>(r), 0, 0, static_cast<std::uint32_t>(r % kKeywords));
    const std::vector<double> values = LineValues(rng);
    for (unsigned c = 0; c < values.size(); ++c) {
      records += Number(static_cast<unsigned>(r), c + 1, c == 11 ? 1 : 0, values[c]);
    }
  }
  Sheet sheet;
  sheet.records = records;
  return CompoundFile({{u"Workbook",
                        WorkbookStream(Window1(0) + Xf(0) + Xf(4), {sheet}, SimpleSst(strings))}})
      .bytes;
}

std::string XlsxReport(int lines) {
  std::string shared;
  for (int k = 0; k < kKeywords; ++k) shared += "<si><t>kw" + std::to_string(k) + "</t></si>";
  std::string rows;
  std::mt19937 rng(7);
  for (int r = 0; r < lines; ++r) {
    const std::string row = std::to_string(r + 1);
    rows += "<row r=\"" + row + "\"><c r=\"A" + row + "\" t=\"s\"><v>" +
            std::to_string(r % kKeywords) + "</v></c>";
    const std::vector<double> values = LineValues(rng);
    for (std::size_t c = 0; c < values.size(); ++c) {
      char buffer[64];
      std::snprintf(buffer, sizeof buffer, "%.17g", values[c]);
      rows += "<c r=\"" + std::string(1, static_cast<char>('B' + c)) + row + "\"" +
              (c == 11 ? " s=\"1\"" : "") + "><v>" + buffer + "</v></c>";
    }
    rows += "</row>";
  }
  const std::string styles =
      "<cellXfs count=\"2\"><xf numFmtId=\"0\"/><xf numFmtId=\"4\"/></cellXfs>";
  return ZipOf(OneSheetParts(SheetXml(rows), SharedStringsXml(shared), StylesXml(styles)));
}

struct StepCase {
  const char* step;
  // The inputs, written into the folder; their paths.
  std::vector<std::string> (*write)(TempFolder& folder);
  // What the message names at the limits just below the smallest that
  // suffices: an input (empty) or this step.
  const char* named;
};

const StepCase kSteps[] = {
    // Two long text reports of few keywords: the file buffers are the peak.
    {"text merge",
     [](TempFolder& folder) {
       return std::vector<std::string>{folder.Write("a.txt", TextReport(200000, 50, 1)),
                                       folder.Write("b.txt", TextReport(200000, 50, 2))};
     },
     ""},
    {".xlsx read",
     [](TempFolder& folder) {
       return std::vector<std::string>{folder.Write("r.xlsx", XlsxReport(60000))};
     },
     ""},
    {".xls read",
     [](TempFolder& folder) {
       return std::vector<std::string>{folder.Write("r.xls", XlsReport(60000))};
     },
     ""},
    // Short reports of long keywords all different: a large table from
    // small files, whose text is the largest block of the run by far.
    {"export",
     [](TempFolder& folder) {
       std::vector<std::string> paths;
       for (int f = 0; f < 10; ++f) {
         paths.push_back(
             folder.Write("r" + std::to_string(f) + ".txt", TextReport(10000, 10000, f, 200)));
       }
       return paths;
     },
     "export"},
};

TEST(KorvessaMergeOutOfMemory, EveryStepFailsAsAnOrdinaryError) {
#if defined(KORVESSA_TEST_SANITIZED)
  GTEST_SKIP() << "a sanitizer's shadow memory does not fit an address-space limit";
#else
  for (const StepCase& step : kSteps) {
    SCOPED_TRACE(step.step);
    TempFolder folder;
    const std::vector<std::string> inputs = step.write(folder);
    const std::string out = (folder.path() / "merged.xls").string();
    std::vector<std::string> args = {"-o", out};
    args.insert(args.end(), inputs.begin(), inputs.end());

    const Outcome unlimited = RunMerge(args);
    ASSERT_EQ(unlimited.status, 0) << unlimited.err;
    const std::string expected = ReadFile(out);
    ASSERT_FALSE(expected.empty());

    // The smallest limit at which the program starts at all (below it the
    // system cannot load it): the runs below are taken from there on.
    std::size_t low = 1;
    std::size_t high = 2048;
    while (high - low > 1) {
      const std::size_t middle = (low + high) / 2;
      (RunLimited({"--version"}, middle * kMegabyte).status == 0 ? high : low) = middle;
    }
    low = high;
    const std::size_t starts = low;

    // Every run: the right text, or exit 1 with the message, the old output
    // as it was and no file left beside it.
    std::string lastMessage;
    const auto run = [&](std::size_t megabytes) {
      folder.Write("merged.xls", "old");
      const Outcome o = RunLimited(args, megabytes * kMegabyte);
      EXPECT_EQ(o.signal, 0) << megabytes << " MB\n" << o.err;
      EXPECT_FALSE(o.timedOut) << megabytes << " MB";
      if (o.status == 0) {
        EXPECT_EQ(ReadFile(out), expected) << megabytes << " MB";
        return true;
      }
      EXPECT_EQ(o.status, 1) << megabytes << " MB\n" << o.err;
      EXPECT_TRUE(o.err.starts_with("korvessa-merge: ") && o.err.ends_with(": not enough memory\n"))
          << megabytes << " MB: " << o.err;
      EXPECT_EQ(ReadFile(out), "old") << megabytes << " MB";
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()),
                              std::filesystem::directory_iterator()),
                static_cast<std::ptrdiff_t>(inputs.size() + 1))
          << megabytes << " MB";
      lastMessage = o.err;
      return false;
    };

    // The smallest limit that suffices for the run.
    high = 2048;
    ASSERT_TRUE(run(high));
    ASSERT_FALSE(run(low)) << "the input is too small to run short of memory";
    while (high - low > 1) {
      const std::size_t middle = (low + high) / 2;
      (run(middle) ? high : low) = middle;
    }
    // Just below it the run fails at this step (the two threads do not
    // always take the same memory, so the limits around it may go either
    // way, but one of them fails).
    int failures = 0;
    for (std::size_t below = 1; below <= 16 && high - below >= starts; ++below) {
      lastMessage.clear();
      if (run(high - below)) continue;
      ++failures;
      if (std::string(step.named).empty()) {
        bool namesAnInput = false;
        for (const std::string& input : inputs) {
          namesAnInput |= lastMessage == "korvessa-merge: " + input + ": not enough memory\n";
        }
        EXPECT_TRUE(namesAnInput) << high - below << " MB: " << lastMessage;
      } else {
        EXPECT_EQ(lastMessage,
                  std::string("korvessa-merge: ") + step.named + ": not enough memory\n")
            << high - below << " MB";
      }
    }
    EXPECT_GT(failures, 0);
    std::printf("[ %s ] starts from %zu MB, gets through from %zu MB\n", step.step, starts, high);
    std::fflush(stdout);
  }
#endif
}

}  // namespace
}  // namespace korvessa::testing
