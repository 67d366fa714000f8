// korvessa-merge, run as a separate program.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "merge/export.h"
#include "merge/merge.h"
#include "sheets/workbooktext.h"
#include "system/files.h"
#include "system/nativepath.h"
#include "tests/support/fakesurface.h"
#include "tests/support/mergebytes.h"
#include "tests/support/referencemerge.h"
#include "tests/support/reportfixture.h"
#include "tests/support/runmerge.h"
#include "tests/support/tempfolder.h"

namespace korvessa::testing {
namespace {

Text Expected(const std::vector<std::string>& files) {
  return ReferenceExport(kTitles, ReferenceMerge({files.begin(), files.end()}));
}

const std::string kFileA = Report({DataLine(kDress, "10", "2", "3", "59.8", "20.00%"),
                                   DataLine("x", "\"1,234\"", "1", "1", "1", "0.1%")});
const std::string kFileB = Report(
    {DataLine(kDress, "5", "1", "1", "0.2", "20.00%"), DataLine(kWomen, "3", "0", "0", "0", "0%")});
const std::string kFileC = Report({DataLine("x", "6", "1", "1", "2.5", "r")});

TEST(KorvessaMerge, FilesInTheOrderGivenToStandardOutput) {
  TempFolder folder;
  const std::string a = folder.Write("a.txt", kFileA);
  const std::string b = folder.Write("b.txt", kFileB);
  const Outcome o = RunMerge({b, a});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, Expected({kFileB, kFileA}));
  EXPECT_EQ(o.err, "");  // no progress line when standard error is not a terminal
}

// Reports far longer than what is read of them when they are opened (the rest
// is read in pieces while the merge goes on), one of them with a Unicode
// byte order mark that is read whole and converted.
TEST(KorvessaMerge, LongReportsMergeAsShortOnes) {
  TempFolder folder;
  std::vector<std::string> reports(3, Report({}));
  for (int i = 0; i < 12000; ++i) {
    for (std::size_t f = 0; f < reports.size(); ++f) {
      reports[f] += DataLine("k" + std::to_string((i * 7 + f) % 40), std::to_string(i % 50),
                             std::to_string(i % 3), "1", std::to_string(i % 90) + ".5", "r") +
                    "\r\n";
    }
  }
  ASSERT_GT(reports[0].size(), 300000u);
  std::vector<std::string> paths;
  for (std::size_t f = 0; f < reports.size(); ++f) {
    paths.push_back(folder.Write("r" + std::to_string(f) + ".txt",
                                 f == 1 ? "\xEF\xBB\xBF" + reports[f] : reports[f]));
  }
  const Outcome o = RunMerge(paths);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, Expected(reports));
}

TEST(KorvessaMerge, OutputFileIsTheWindowsExport) {
  TempFolder folder;
  const std::string a = folder.Write("a.txt", kFileA);
  const std::string out = (folder.path() / "merged.xls").string();
  const Outcome o = RunMerge({"-o", out, a});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(ReadFile(out), MergedExportText({kFileA}));
  EXPECT_EQ(ReadFile(out), Expected({kFileA}));
}

// A report whose only keyword is `keyword`: the merged rows then follow the
// order in which the files were read.
std::string ReportOf(const std::string& keyword) {
  return Report({DataLine(keyword, "3", "1", "1", "2.5", "1%")});
}

TEST(KorvessaMerge, FolderTakesItsReportFilesInTheDesktopsOrder) {
  TempFolder folder;
  const auto reports = folder.path() / "reports";
  std::filesystem::create_directory(reports);
  std::filesystem::create_directory(reports / "sub.txt");  // a folder is no report
  // Listed as the desktop file system lists them: upper-cased UTF-16 code
  // units, so "_" (0x5F) after the letters and 报 (U+62A5) after ASCII; byte
  // order would give B, Z报表, _c, a, b2, notes, 报表1.
  const std::vector<std::string> ordered = {"a.txt",     "B.txt",  "b2.TXT",   "notes.xls",
                                            "Z报表.txt", "_c.txt", "报表1.txt"};
  std::vector<std::string> files;
  for (auto it = ordered.rbegin(); it != ordered.rend(); ++it) {
    // Workbook names count too; the content decides how a file is read.
    std::ofstream(reports / *it, std::ios::binary) << ReportOf("k" + *it);
  }
  for (const std::string& name : ordered) files.push_back(ReportOf("k" + name));
  std::ofstream(reports / "d.txt.bak", std::ios::binary) << kFileC;
  // The conversion template is not a report.
  std::ofstream(reports /
                    "Xls\xE6\x89\xB9\xE9\x87\x8F\xE8\xBD\xAC"
                    "txt\xE6\xA8\xA1\xE6\x9D\xBF.xls",
                std::ios::binary)
      << kFileA;
  const std::string single = folder.Write("single.txt", kFileC);
  files.insert(files.begin(), kFileC);
  const Outcome o = RunMerge({single, reports.string()});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, Expected(files));
}

TEST(KorvessaMerge, NamedPipeIsAnErrorNotAWait) {
  TempFolder folder;
  const auto reports = folder.path() / "reports";
  std::filesystem::create_directory(reports);
  std::ofstream(reports / "a.txt", std::ios::binary) << kFileA;
  const std::string pipe = (reports / "x.txt").string();
  ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
  for (const std::string& input : {reports.string(), pipe}) {
    const Outcome o = RunMerge({input}, std::chrono::seconds(30));
    EXPECT_FALSE(o.timedOut) << input;
    EXPECT_EQ(o.status, 1) << input;
    EXPECT_EQ(o.err, "korvessa-merge: " + pipe + ": not a regular file\n") << input;
    EXPECT_EQ(o.out, "") << input;
  }
}

TEST(KorvessaMerge, ProblemsAreErrorsAndNothingIsWritten) {
  TempFolder folder;
  const std::string a = folder.Write("a.txt", kFileA);
  const std::string missing = (folder.path() / "missing.txt").string();
  const std::string out = (folder.path() / "out.xls").string();
  {
    const Outcome o = RunMerge({"-o", out, a, missing});
    EXPECT_NE(o.status, 0);
    EXPECT_NE(o.err.find(missing), std::string::npos) << o.err;
    EXPECT_FALSE(std::filesystem::exists(out));
  }
  {
    const Outcome o = RunMerge({a, missing});
    EXPECT_NE(o.status, 0);
    EXPECT_EQ(o.out, "");
  }
  {
    // An output that cannot be written leaves the old file as it was.
    const std::string intoMissingFolder = (folder.path() / "gone" / "out.xls").string();
    const Outcome o = RunMerge({"-o", intoMissingFolder, a});
    EXPECT_NE(o.status, 0);
    EXPECT_NE(o.err.find(intoMissingFolder), std::string::npos) << o.err;
  }
  for (const std::string& broken :
       {folder.Write("broken.xls", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1junk", 12)),
        folder.Write("broken.txt", std::string("PK\x03\x04\x14\x00\x00\x00", 8))}) {
    // A workbook that cannot be read is an error that names it.
    const Outcome o = RunMerge({a, broken});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find(broken + ": "), std::string::npos) << o.err;
    EXPECT_EQ(o.out, "");
  }
  {
    const Outcome o = RunMerge({});
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find("--help"), std::string::npos);
  }
  {
    const Outcome o = RunMerge({"--bogus", a});
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
  }
  {
    const Outcome o = RunMerge({a, "-o"});
    EXPECT_EQ(o.status, 2);
  }
}

TEST(KorvessaMerge, UnicodeTextReportsMergeLikeTheirGbkTwins) {
  TempFolder folder;
  // Keywords with a full-width space and a full-width comma.
  const std::string gbk = Report({DataLine(kDress, "10", "2", "3", "59.8", "20.00%"),
                                  DataLine(std::string(kFullWidthSpace) + std::string(kWomen),
                                           "\"1,234\"", "1", "1", "1", "0.1%"),
                                  DataLine(std::string(kSummerDress) + std::string(kFullWidthComma),
                                           "6", "1", "1", "2.5", "r")});
  const Outcome twin = RunMerge({folder.Write("gbk.txt", gbk), folder.Write("b.txt", kFileB)});
  ASSERT_EQ(twin.status, 0) << twin.err;
  ASSERT_EQ(twin.out, Expected({gbk, kFileB}));
  for (const bool utf16 : {true, false}) {
    SCOPED_TRACE(utf16 ? "UTF-16LE" : "UTF-8");
    const Outcome o =
        RunMerge({folder.Write("unicode.txt", Recoded(gbk, utf16)), folder.Write("b.txt", kFileB)});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, twin.out);
    EXPECT_EQ(o.err, "");
  }

  // A damaged file is merged up to the damage, with a warning naming it.
  const std::string cut = Report({DataLine("x", "6", "1", "1", "2.5", "r")});
  const std::string utf16 = Recoded(cut + DataLine("y", "1", "0", "0", "0", "r"), true);
  const std::string oddPath = folder.Write("odd.txt", utf16 + "\n");
  const std::string lonePath =
      folder.Write("lone.txt", Recoded(cut, true) + std::string("\x34\xD8", 2) + utf16.substr(2));
  const std::string utf8Path = folder.Write(
      "bad8.txt", Recoded(cut, false) + "\xC0\xAF" + DataLine("y", "1", "0", "0", "0", "r"));
  const Outcome o = RunMerge({oddPath, lonePath, utf8Path});
  EXPECT_EQ(o.status, 0) << o.err;
  const std::string odd = cut + DataLine("y", "1", "0", "0", "0", "r");
  EXPECT_EQ(o.out, Expected({odd, cut, cut}));
  EXPECT_EQ(o.err, "korvessa-merge: " + oddPath +
                       ": warning: UTF-16 text with an odd number of bytes; read up to byte " +
                       std::to_string(utf16.size()) + "\n" + "korvessa-merge: " + lonePath +
                       ": warning: UTF-16 text with an unpaired surrogate at byte " +
                       std::to_string(Recoded(cut, true).size()) + "; read up to there\n" +
                       "korvessa-merge: " + utf8Path + ": warning: invalid UTF-8 at byte " +
                       std::to_string(Recoded(cut, false).size()) + "; read up to there\n");
}

TEST(KorvessaMerge, ReplacesAnExistingOutputKeepingItsPermissions) {
  TempFolder folder;
  const std::string a = folder.Write("a.txt", kFileA);
  const std::string out = folder.Write("out.xls", "old");
  ASSERT_EQ(chmod(out.c_str(), 0640), 0);
  const Outcome o = RunMerge({"--output=" + out, a});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(ReadFile(out), Expected({kFileA}));
  struct stat st;
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()),
                          std::filesystem::directory_iterator()),
            2);
}

// The window's export (WriteWholeFile) and korvessa-merge -o follow the same
// rules on an existing target.
TEST(KorvessaMerge, OutputFollowsTheWindowsWriteRules) {
  struct Case {
    const char* what;
    mode_t mode;       // of the existing file
    bool throughLink;  // the output is a link to it
    bool written;
  } cases[] = {
      {"plain file", 0644, false, true},
      {"read-only file", 0444, false, false},
      {"link to a file", 0640, true, true},
      {"link to a read-only file", 0444, true, false},
  };
  TempFolder inputs;
  const std::string a = inputs.Write("a.txt", kFileA);
  const Text merged = Expected({kFileA});
  for (const Case& c : cases) {
    for (const bool window : {true, false}) {
      const std::string label = std::string(c.what) + (window ? " (window)" : " (korvessa-merge)");
      TempFolder folder;
      const std::string real = folder.Write("real.xls", "old");
      ASSERT_EQ(chmod(real.c_str(), c.mode), 0);
      std::string target = real;
      if (c.throughLink) {
        target = (folder.path() / "link.xls").string();
        std::filesystem::create_symlink("real.xls", target);
      }
      bool ok = false;
      if (window) {
        ok = WriteWholeFile(GbkPathFromNative(target), {merged});
      } else {
        const Outcome o = RunMerge({"-o", target, a});
        ok = o.status == 0;
        if (!ok) {
          EXPECT_EQ(o.err, "korvessa-merge: " + target + ": Permission denied\n") << label;
        }
      }
      EXPECT_EQ(ok, c.written) << label;
      EXPECT_EQ(ReadFile(real), c.written ? merged : "old") << label;
      struct stat st;
      ASSERT_EQ(stat(real.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, c.mode) << label;
      if (c.throughLink) {
        EXPECT_TRUE(std::filesystem::is_symlink(target)) << label;
      }
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()),
                              std::filesystem::directory_iterator()),
                c.throughLink ? 2 : 1)
          << label;
      chmod(real.c_str(), 0644);
    }
  }
}

// Names in a folder.
std::set<std::string> Entries(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Whether the process has a file open in `folder` (the output being written).
bool WritesInto(pid_t pid, const std::string& folder) {
  std::error_code ignored;
  const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& fd : std::filesystem::directory_iterator(fds, ignored)) {
    const auto target = std::filesystem::read_symlink(fd.path(), ignored).string();
    if (target.rfind(folder + "/", 0) == 0) return true;
  }
  return false;
}

// Killed while it writes the output, korvessa-merge leaves the folder as it
// was: the old output whole and no temporary file. The process is ended once
// by the size limit (SIGXFSZ, part of the way into the output) and once by
// SIGKILL as soon as it is seen to have a file open in the output folder.
TEST(KorvessaMerge, KilledWhileWritingLeavesTheOutputFolderAsItWas) {
  TempFolder folder;
  const auto outFolder = folder.path() / "out";
  std::filesystem::create_directory(outFolder);
  const std::string out = (outFolder / "merged.xls").string();
  std::ofstream(out, std::ios::binary) << "old";
  std::ofstream(outFolder / "other.txt", std::ios::binary) << "kept";
  const std::set<std::string> before = Entries(outFolder);
  TempFolder capture;
  const std::string outPath = (capture.path() / "out").string();
  const std::string errPath = (capture.path() / "err").string();

  // Distinct keywords: every line is a row of the output.
  auto input = [&](std::size_t lines) {
    std::string text = Report({});
    for (std::size_t i = 0; i < lines; ++i) {
      text += DataLine("keyword" + std::to_string(i), "12", "3", "4", "56.7", "8.9%") + "\r\n";
    }
    return folder.Write("big.txt", text);
  };

  {
    const std::string big = input(100000);  // an output of several MB
    const pid_t pid = StartMerge({"-o", out, big}, outPath, errPath, [] {
      rlimit limit = {1 << 20, 1 << 20};
      setrlimit(RLIMIT_FSIZE, &limit);
      signal(SIGXFSZ, SIG_DFL);
    });
    Outcome o;
    WaitForMerge(pid, std::chrono::seconds(120), o);
    EXPECT_EQ(o.signal, SIGXFSZ);
    EXPECT_EQ(Entries(outFolder), before);
    EXPECT_EQ(ReadFile(out), "old");
  }

  bool caught = false;
  for (std::size_t lines = 400000; !caught && lines <= 3200000; lines *= 2) {
    const std::string big = input(lines);
    const pid_t pid = StartMerge({"-o", out, big}, outPath, errPath);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (WritesInto(pid, outFolder.string())) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        caught = true;
        break;
      }
    }
    if (!caught) {
      // Done before it was seen writing; a larger output takes longer.
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(errPath);
      ASSERT_EQ(chmod(out.c_str(), 0644), 0);
      std::ofstream(out, std::ios::binary | std::ios::trunc) << "old";
      continue;
    }
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(Entries(outFolder), before);
    EXPECT_EQ(ReadFile(out), "old");
  }
  EXPECT_TRUE(caught) << "korvessa-merge was never seen writing its output";
}

// Runs a shell command line in `folder`, with $M the program; its exit status.
int Shell(const TempFolder& folder, const std::string& line) {
  const std::string command =
      "cd '" + folder.path().string() + "' && M='" + KORVESSA_MERGE_PROGRAM + "' && " + line;
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The text a workbook holds, read back by the workbook reader.
std::string WorkbookText(const std::string& bytes) {
  Text text;
  if (WorkbookToText(bytes, text) != WorkbookError::kNone) return "(not a workbook)";
  return text;
}

// Outputs that are not regular files are written through their descriptor,
// in place: what was there before stays, and what comes after follows. A
// regular file named in its own right is replaced.
TEST(KorvessaMerge, OutputsThatAreNotRegularFilesAreWrittenInPlace) {
  struct Case {
    const char* what;
    const char* line;  // a shell command line run in the folder, $M the program
    const char* before;
    const char* result;  // the file that gets the output
    const char* head;    // what it holds before the output
    const char* tail;    // and after
  } cases[] = {
      {"regular file", "$M -o out.xls a.txt", "old", "out.xls", "", ""},
      {"'>>' file behind /dev/stdout",
       "{ echo head; $M -o /dev/stdout a.txt; echo tail; } >> out.xls", "old\n", "out.xls",
       "old\nhead\n", "tail\n"},
      {"'>' file behind /dev/stdout",
       "{ echo head; $M -o /dev/stdout a.txt; echo tail; } > out.xls", "old\n", "out.xls", "head\n",
       "tail\n"},
      {"'>>' file behind /dev/fd/3", "$M -o /dev/fd/3 a.txt 3>> out.xls", "old\n", "out.xls",
       "old\n", ""},
      {"'>>' file behind /proc/self/fd/1", "$M --output=/proc/self/fd/1 a.txt >> out.xls", "old\n",
       "out.xls", "old\n", ""},
      {"pipe", "$M -o /dev/stdout a.txt | cat > out.xls", "", "out.xls", "", ""},
      {"/dev/null", "$M -o /dev/null a.txt && echo done > out.xls", "", "out.xls", "done\n", ""},
      {"FIFO with a reader", "mkfifo fifo && { cat fifo > out.xls & $M -o fifo a.txt; wait; }", "",
       "out.xls", "", ""},
      {"-", "$M -o - a.txt > out.xls", "", "out.xls", "", ""},
  };
  const Text merged = Expected({kFileA});
  // The workbook written to a regular file, as the workbook reader reads it.
  TempFolder first;
  first.Write("a.txt", kFileA);
  ASSERT_EQ(Shell(first, "$M -o ref.xlsx a.txt"), 0);
  const std::string reference = WorkbookText(ReadFile(first.path() / "ref.xlsx"));
  ASSERT_NE(reference.find(std::string(kDress) + "\t10\t2\t3\t59.8\t20.00%"), std::string::npos)
      << reference;
  for (const Case& c : cases) {
    for (const char* format : {"text", "xlsx"}) {
      const bool workbook = std::string(format) == "xlsx";
      // The workbook through regular files, descriptors' names and a pipe;
      // the other cases take the same road through the descriptor.
      if (workbook && (&c - cases) > 5) continue;
      const std::string label = std::string(c.what) + ", " + format;
      TempFolder folder;
      folder.Write("a.txt", kFileA);
      if (*c.before) folder.Write("out.xls", c.before);
      std::string line = c.line;
      line.replace(line.find("$M") + 2, 0, std::string(" --format=") + format);
      ASSERT_EQ(Shell(folder, line), 0) << label;
      const std::string result = ReadFile(folder.path() / c.result);
      const std::string head = c.head;
      const std::string tail = c.tail;
      if (std::string(c.what) == "/dev/null") {
        EXPECT_EQ(result, "done\n") << label;
        continue;
      }
      ASSERT_GE(result.size(), head.size() + tail.size()) << label;
      EXPECT_EQ(result.substr(0, head.size()), head) << label;
      EXPECT_EQ(result.substr(result.size() - tail.size()), tail) << label;
      const std::string output =
          result.substr(head.size(), result.size() - head.size() - tail.size());
      if (workbook) {
        EXPECT_EQ(WorkbookText(output), reference) << label;
      } else {
        EXPECT_EQ(output, merged) << label;
      }
      EXPECT_FALSE(std::filesystem::exists(folder.path() / "-")) << label;
    }
  }
  // A folder is still an error, and so is a format the program does not know.
  EXPECT_EQ(Shell(first, "$M -o . a.txt 2> /dev/null"), 1);
  EXPECT_EQ(Shell(first, "$M --format=csv a.txt 2> /dev/null"), 2);
}

TEST(KorvessaMerge, HelpAndVersion) {
  const Outcome help = RunMerge({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: korvessa-merge [-o OUTPUT] [--format=text|xlsx] INPUT..."),
            std::string::npos);
  const Outcome version = RunMerge({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("korvessa-merge ", 0), 0u);
}

TEST(KorvessaMerge, EmptyInputGivesTheHeaderLine) {
  TempFolder folder;
  const std::string empty = folder.Write("empty.txt", "");
  const Outcome o = RunMerge({empty});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out.size(), 57u);
}

}  // namespace
}  // namespace korvessa::testing
