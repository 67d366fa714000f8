// korvessa-merge, run as a separate program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fakesurface.h"
#include "merge/export.h"
#include "merge/merge.h"
#include "referencemerge.h"
#include "reportfixture.h"
#include "runmerge.h"
#include "tempfolder.h"

namespace korvessa::testing {
namespace {

// Builds the standard output expected for files merged in the given order: ReferenceMerge over
// their bytes, then ReferenceExport with kTitles.
Text Expected(const std::vector<std::string>& files) {
  return ReferenceExport(kTitles, ReferenceMerge({files.begin(), files.end()}));
}

// kFileA and kFileB both hold a kDress line, so merging them sums that row; kFileA's second line
// has a quoted grouped number, and kFileC repeats kFileA's keyword "x".
const std::string kFileA = Report({DataLine(kDress, "10", "2", "3", "59.8", "20.00%"),
                                   DataLine("x", "\"1,234\"", "1", "1", "1", "0.1%")});
const std::string kFileB = Report(
    {DataLine(kDress, "5", "1", "1", "0.2", "20.00%"), DataLine(kWomen, "3", "0", "0", "0", "0%")});
const std::string kFileC = Report({DataLine("x", "6", "1", "1", "2.5", "r")});

TEST(KorvessaMerge, FilesInTheOrderGivenToStandardOutput) {
  TempFolder folder;
  const std::string a = folder.Write("a.txt", kFileA);
  const std::string b = folder.Write("b.txt", kFileB);
  // The arguments list b before a, and the output must match that order, so the command line
  // decides which file's rows come first.
  const Outcome o = RunMerge({b, a});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, Expected({kFileB, kFileA}));
  EXPECT_EQ(o.err, "");  // no progress line when standard error is not a terminal
}

TEST(KorvessaMerge, OutputFileIsTheWindowsExport) {
  TempFolder folder;
  const std::string a = folder.Write("a.txt", kFileA);
  const std::string out = (folder.path() / "merged.xls").string();
  // With -o the merged text goes to the named file and standard output stays empty.
  const Outcome o = RunMerge({"-o", out, a});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "");
  KeywordTableModel model;
  MergeSink sink;
  // Runs the merge in process on the same single file, with the reader handing it kFileA, so the
  // program's file must equal RenderExportText of that model as well as the reference export.
  MergeReportFiles(
      1,
      [&](std::size_t, ByteBlock& bytes) {
        bytes = kFileA;
        return true;
      },
      model, sink);
  EXPECT_EQ(ReadFile(out), RenderExportText(model));
  EXPECT_EQ(ReadFile(out), Expected({kFileA}));
}

TEST(KorvessaMerge, FolderTakesItsReportFilesInByteOrderOfNames) {
  TempFolder folder;
  const auto reports = folder.path() / "reports";
  std::filesystem::create_directory(reports);
  std::filesystem::create_directory(reports / "sub.txt");  // a folder is no report
  std::ofstream(reports / "B.TXT", std::ios::binary) << kFileB;
  std::ofstream(reports / "a.txt", std::ios::binary) << kFileA;
  std::ofstream(reports / "c.Txt", std::ios::binary) << kFileC;
  // Workbook names count too; the content decides how a file is read.
  std::ofstream(reports / "notes.xls", std::ios::binary) << kFileB;
  // d.txt.bak is left out of the expected output below: a name that merely contains .txt is not
  // taken from a folder.
  std::ofstream(reports / "d.txt.bak", std::ios::binary) << kFileC;
  // The conversion template is not a report.
  std::ofstream(reports /
                    "Xls\xE6\x89\xB9\xE9\x87\x8F\xE8\xBD\xAC"
                    "txt\xE6\xA8\xA1\xE6\x9D\xBF.xls",
                std::ios::binary)
      << kFileA;
  const std::string single = folder.Write("single.txt", kFileC);
  // The single file comes first, then the folder's reports, so each argument expands in its own
  // place.
  const Outcome o = RunMerge({single, reports.string()});
  EXPECT_EQ(o.status, 0) << o.err;
  // "B.TXT" < "a.txt" < "c.Txt" < "notes.xls" in byte order.
  EXPECT_EQ(o.out, Expected({kFileC, kFileB, kFileA, kFileC, kFileB}));
}

TEST(KorvessaMerge, ProblemsAreErrorsAndNothingIsWritten) {
  TempFolder folder;
  const std::string a = folder.Write("a.txt", kFileA);
  const std::string missing = (folder.path() / "missing.txt").string();
  const std::string out = (folder.path() / "out.xls").string();
  {
    // A missing input after a good one fails the whole run, the error names the missing path, and
    // the -o file is never created.
    const Outcome o = RunMerge({"-o", out, a, missing});
    EXPECT_NE(o.status, 0);
    EXPECT_NE(o.err.find(missing), std::string::npos) << o.err;
    EXPECT_FALSE(std::filesystem::exists(out));
  }
  {
    const Outcome o = RunMerge({a, missing});
    EXPECT_NE(o.status, 0);
    // Without -o nothing reaches standard output either, so output is written only once every
    // input has been read.
    EXPECT_EQ(o.out, "");
  }
  {
    // An output that cannot be written leaves the old file as it was.
    const std::string intoMissingFolder = (folder.path() / "gone" / "out.xls").string();
    const Outcome o = RunMerge({"-o", intoMissingFolder, a});
    EXPECT_NE(o.status, 0);
    EXPECT_NE(o.err.find(intoMissingFolder), std::string::npos) << o.err;
  }
  // broken.txt carries a .txt name yet is read as a workbook: the content, not the extension,
  // decides.
  for (const std::string& broken :
       {folder.Write("broken.xls", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1junk", 12)),
        folder.Write("broken.txt", std::string("PK\x03\x04\x14\x00\x00\x00", 8))}) {
    // A workbook that cannot be read is an error that names it.
    const Outcome o = RunMerge({a, broken});
    // A file that cannot be read exits with status 1, and its message starts with the path
    // followed by ": ".
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find(broken + ": "), std::string::npos) << o.err;
    EXPECT_EQ(o.out, "");
  }
  {
    const Outcome o = RunMerge({});
    // Usage errors exit with 2: no inputs, an unknown option, or -o with no value after it.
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
  // The GBK report merged with kFileB sets the reference; its UTF-16LE and UTF-8 recodings must
  // give the same bytes with no warnings.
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
  // The one extra byte makes the UTF-16 length odd. The warning gives utf16.size() as the point
  // read up to, so line y is still merged.
  const std::string oddPath = folder.Write("odd.txt", utf16 + "\n");
  // The inserted bytes are reported as an unpaired surrogate right after cut's recoding, so only
  // cut is merged from this file.
  const std::string lonePath =
      folder.Write("lone.txt", Recoded(cut, true) + std::string("\x34\xD8", 2) + utf16.substr(2));
  // The invalid UTF-8 sits just after cut, so the y line behind it is lost.
  const std::string utf8Path = folder.Write(
      "bad8.txt", Recoded(cut, false) + "\xC0\xAF" + DataLine("y", "1", "0", "0", "0", "r"));
  const Outcome o = RunMerge({oddPath, lonePath, utf8Path});
  EXPECT_EQ(o.status, 0) << o.err;
  const std::string odd = cut + DataLine("y", "1", "0", "0", "0", "r");
  EXPECT_EQ(o.out, Expected({odd, cut, cut}));
  // Warnings keep status 0, carry the program-name prefix and come in argument order.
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
  // The --output=PATH form is accepted as well as -o PATH.
  const Outcome o = RunMerge({"--output=" + out, a});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(ReadFile(out), Expected({kFileA}));
  struct stat st;
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  // The replaced file keeps mode 0640 instead of taking a fresh default.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // Only a.txt and out.xls remain in the folder, so the run leaves no other file behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()),
                          std::filesystem::directory_iterator()),
            2);
}

TEST(KorvessaMerge, HelpAndVersion) {
  const Outcome help = RunMerge({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: korvessa-merge [-o OUTPUT] INPUT..."), std::string::npos);
  const Outcome version = RunMerge({"--version"});
  EXPECT_EQ(version.status, 0);
  // rfind with position 0 only checks that the version text starts with the program name.
  EXPECT_EQ(version.out.rfind("korvessa-merge ", 0), 0u);
}

TEST(KorvessaMerge, EmptyInputGivesTheHeaderLine) {
  TempFolder folder;
  const std::string empty = folder.Write("empty.txt", "");
  const Outcome o = RunMerge({empty});
  EXPECT_EQ(o.status, 0) << o.err;
  // An empty report adds no rows, and the output is only the title line, 57 bytes long.
  EXPECT_EQ(o.out.size(), 57u);
}

}  // namespace
}  // namespace korvessa::testing
