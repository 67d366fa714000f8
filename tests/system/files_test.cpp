/*
 * Tests the file layer on a POSIX system, checking wildcard search with NextFileName, ListFolder
 * with kind masks, PathExists, CreateFolder, the readers (ReadFile, OpenFileToRead,
 * ReadWholeFile), the writers (WriteFile, WriteWholeFile) and the run directory. Every path handed
 * to these functions is in the program's GBK form, built from TempFolder::Gbk() with either
 * separator, while the checks look at the disk through native UTF-8 paths. A search is one
 * FileSearch handle: the first call gives a pattern, later calls pass an empty pattern to
 * continue, and an empty name ends it and sets the handle back to null. The write tests also
 * compare the folder's entries, so a failed or finished write must leave no extra file behind.
 */
#include "system/files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "system/nativepath.h"
#include "tests/support/tempfolder.h"

namespace korvessa {
namespace {

using testing::Contents;
using testing::TempFolder;

// Runs one search to its end with the handle protocol and collects the names, failing the test if
// a name comes twice or if the handle is not null once the empty name arrives, so a search run to
// the end needs no EndFileSearch.
std::set<Text> ListAll(TextView pattern) {
  std::set<Text> names;
  FileSearch search = NoFileSearch();
  for (Text name = NextFileName(pattern, search); !name.empty(); name = NextFileName({}, search)) {
    EXPECT_TRUE(names.insert(name).second) << "listed twice: " << name;
  }
  EXPECT_TRUE(search == nullptr);
  return names;
}

// GBK of 报告 and of 乗, whose second byte is the backslash byte 0x5C.
const Text kReportGbk = "\xB1\xA8\xB8\xE6";
// Its second byte equals the separator byte, so code that split or matched byte by byte would see
// a separator inside this name; the tests check that it is listed, counted by "?" as one character
// and opened.
const Text kTrailBackslashGbk = "\x81\x5C";

class Enumeration : public ::testing::Test {
 protected:
  // Of these, the six regular .txt files make up the expected "*.txt" result; folder.txt, the link
  // to it and a.txt.bak must stay out of it, and the hidden name starting with a dot must be in
  // it.
  void SetUp() override {
    dir.File("a.txt", "a");
    dir.File("B.TXT", "b");
    dir.File(".hidden.txt", "h");
    dir.File("readonly.txt", "r");
    // A read-only file is still listed; the TempFolder destructor sets every mode back to 0755 so
    // it can be removed.
    chmod(dir.Native("readonly.txt").c_str(), 0444);
    dir.Folder("folder.txt");
    // The link resolves to a folder, and the "*.txt" case leaves it out just like folder.txt, so
    // entries are judged by what they point to.
    std::filesystem::create_directory_symlink(dir.Native("folder.txt"), dir.Native("link.txt"));
    dir.File("Xls批量转txt模板.xls", "xls");
    dir.File("a.txt.bak");
    dir.File("报告.txt", "report");
    dir.File("乗.txt", "trail");
  }
  TempFolder dir;
};

TEST_F(Enumeration, PatternsMatchFilesOnlyWithoutRegardToCase) {
  const Text x = "x";
  struct Case {
    Text pattern;
    std::set<Text> names;
  } cases[] = {
      {"*.txt",
       {"a.txt", "B.TXT", ".hidden.txt", "readonly.txt", kReportGbk + ".txt",
        kTrailBackslashGbk + ".txt"}},
      {"*.TxT",
       {"a.txt", "B.TXT", ".hidden.txt", "readonly.txt", kReportGbk + ".txt",
        kTrailBackslashGbk + ".txt"}},
      {"?.txt", {"a.txt", "B.TXT", kTrailBackslashGbk + ".txt"}},
      {"??.txt", {kReportGbk + ".txt"}},
      {"*.xls", {"Xls\xC5\xFA\xC1\xBF\xD7\xAAtxt\xC4\xA3\xB0\xE5.xls"}},
      {"a.txt*", {"a.txt", "a.txt.bak"}},
      {"A.TXT", {"a.txt"}},
      {"*.doc", {}},
  };
  // Every pattern runs once after a backslash and once after a slash, and both must give the same
  // set.
  for (const Case& c : cases) {
    // Both separators, as the callers mix them.
    EXPECT_EQ(ListAll(dir.Gbk() + "\\" + c.pattern), c.names) << c.pattern;
    EXPECT_EQ(ListAll(dir.Gbk() + "/" + c.pattern), c.names) << c.pattern;
  }
}

// Each listed name, joined to the folder with a backslash, must open a non-empty file; the last
// check shows that the 0x5C inside the 乗 name is read as part of the character and not as a
// separator.
TEST_F(Enumeration, ListedNamesOpenWithTheBackslashForm) {
  for (const Text& name : ListAll(dir.Gbk() + "\\*.txt")) {
    EXPECT_FALSE(ReadWholeFile(dir.Gbk() + "\\" + name).empty()) << name;
  }
  EXPECT_EQ(ReadWholeFile(dir.Gbk() + "\\" + kTrailBackslashGbk + ".txt"), "trail");
}

// After two calls with a pattern, a third call with the same pattern starts afresh and still
// yields all six names; once the search ends, the handle is null and further calls give empty
// names. EndFileSearch nulls an open handle, and calling it again on null must be harmless.
TEST_F(Enumeration, NewPatternRestartsAndEndClosesTheSearch) {
  FileSearch search = NoFileSearch();
  Text first = NextFileName(dir.Gbk() + "\\*.txt", search);
  ASSERT_FALSE(first.empty());
  NextFileName({}, search);
  std::set<Text> again;
  for (Text name = NextFileName(dir.Gbk() + "\\*.txt", search); !name.empty();
       name = NextFileName({}, search)) {
    again.insert(name);
  }
  EXPECT_EQ(again.size(), 6u);
  EXPECT_TRUE(search == nullptr);
  EXPECT_EQ(NextFileName({}, search), "");

  NextFileName(dir.Gbk() + "\\*.txt", search);
  ASSERT_TRUE(search != nullptr);
  EndFileSearch(search);
  EXPECT_TRUE(search == nullptr);
  EndFileSearch(search);
}

// A folder that does not exist gives an empty name at once, leaves no open handle and is not
// created by the search.
TEST_F(Enumeration, MissingFolderFindsNothing) {
  FileSearch search = NoFileSearch();
  EXPECT_EQ(NextFileName(dir.Gbk() + "\\missing\\*.txt", search), "");
  EXPECT_TRUE(search == nullptr);
  EXPECT_FALSE(std::filesystem::exists(dir.Native("missing")));
}

TEST(ListFolder, DesktopOrderUpperCasedUnitsThenBytes) {
  TempFolder dir;
  // In the order the desktop file system lists them: UTF-16 code units after
  // upper-casing each, ties by the bytes. Byte order would differ ("_" and
  // "Z" before "a"; "\xC3\xA9" (é) before "\xC5\xBE" (ž) but also before "b").
  const std::vector<std::string> expected = {
      "A.txt",                 // "A.TXT", the same as a.txt: 'A' before 'a'
      "a.txt",                 //
      "B.txt",                 // '.' (0x2E) before '2'
      "b2.TXT",                //
      "Z报表.txt",             // 'Z' (0x5A) before '_' (0x5F)
      "_c.txt",                //
      "\xC3\xA9.txt",          // é: É U+00C9
      "\xC3\xBF.txt",          // ÿ: Ÿ U+0178
      "\xC5\xBE.txt",          // ž: Ž U+017D
      "报表1.txt",             // U+62A5
      "\xF0\x9F\x98\x80.txt",  // U+1F600: the units D83D DE00
      "\xFF.txt",              // not UTF-8: U+DCFF
      "（1.txt",               // （ U+FF08
  };
  // The files are made in reverse order, so the order of the result cannot come from the order in
  // which they were created.
  for (auto it = expected.rbegin(); it != expected.rend(); ++it) dir.File(*it, "x");
  std::vector<Text> names;
  FileError error;
  // The names come back in GBK form, sorted as the comment above describes, and not in byte order.
  ASSERT_TRUE(ListFolder(dir.Gbk(), {"*.txt"}, kNonFolderEntries, names, error)) << error.message;
  std::vector<Text> gbk;
  // The expected names go through the same conversion, so names that GBK cannot hold, such as the
  // byte 0xFF, are compared in their escaped form.
  for (const std::string& name : expected) gbk.push_back(GbkPathFromNative(name));
  EXPECT_EQ(names, gbk);

  // NextFileName goes the same way.
  std::vector<Text> stepped;
  FileSearch search = NoFileSearch();
  // An upper-case pattern and stepping one name at a time must give the same names in the same
  // order.
  for (Text name = NextFileName(dir.Gbk() + "\\*.TXT", search); !name.empty();
       name = NextFileName({}, search)) {
    stepped.push_back(name);
  }
  EXPECT_EQ(stepped, gbk);
}

// kRegularFileEntry keeps regular files and links that resolve to them. kNonFolderEntries adds the
// pipe and the broken link. kFolderEntry keeps the folder and the link to it. Several patterns
// give the union of their matches, and "*.xls" takes "book.XLS" without regard to case but not
// "book.xlsx".
TEST(ListFolder, KindsAndPatterns) {
  TempFolder dir;
  dir.File("file.txt");
  dir.File("book.XLS");
  dir.File("book.xlsx");
  dir.Folder("folder.txt");
  ASSERT_EQ(mkfifo(dir.Native("pipe.txt").c_str(), 0644), 0);
  std::filesystem::create_symlink(dir.Native("file.txt"), dir.Native("tofile.txt"));
  std::filesystem::create_directory_symlink(dir.Native("folder.txt"), dir.Native("tofolder.txt"));
  std::filesystem::create_symlink(dir.Native("nowhere"), dir.Native("broken.txt"));
  struct Case {
    std::initializer_list<TextView> patterns;
    unsigned kinds;
    std::vector<Text> names;
  } cases[] = {
      {{"*.txt"}, kRegularFileEntry, {"file.txt", "tofile.txt"}},
      {{"*.txt"}, kNonFolderEntries, {"broken.txt", "file.txt", "pipe.txt", "tofile.txt"}},
      {{"*.txt"}, kFolderEntry, {"folder.txt", "tofolder.txt"}},
      {{"*.txt", "*.xls", "*.xlsx"},
       kRegularFileEntry,
       {"book.XLS", "book.xlsx", "file.txt", "tofile.txt"}},
      {{"*.doc"}, kNonFolderEntries | kFolderEntry, {}},
  };
  for (const Case& c : cases) {
    // The vector starts with "stale", so a passing case shows that ListFolder replaces the content
    // rather than adding to it.
    std::vector<Text> names = {"stale"};
    FileError error;
    EXPECT_TRUE(ListFolder(dir.Gbk(), c.patterns, c.kinds, names, error));
    EXPECT_EQ(names, c.names) << c.kinds;
  }
  std::vector<Text> names;
  FileError error;
  // A failed listing returns false and reports the errno value: ENOENT for a missing folder,
  // ENOTDIR when the path names a file.
  EXPECT_FALSE(ListFolder(dir.Gbk() + "/missing", {"*"}, kNonFolderEntries, names, error));
  EXPECT_EQ(error.code, ENOENT);
  EXPECT_FALSE(ListFolder(dir.Gbk() + "/file.txt", {"*"}, kNonFolderEntries, names, error));
  EXPECT_EQ(error.code, ENOTDIR);
}

// A pattern exists when anything matches it, a path may mix both separators, an empty path does
// not exist, and the broken link counts as existing, so the link itself is checked and not its
// target.
TEST(PathExists, FilesFoldersAndWildcards) {
  TempFolder dir;
  dir.File("a.txt");
  dir.Folder("sub");
  dir.File("sub/b.txt");
  std::filesystem::create_symlink(dir.Native("nowhere"), dir.Native("broken"));
  struct Case {
    Text path;
    bool exists;
  } cases[] = {
      {dir.Gbk(), true},
      {dir.Gbk() + "/a.txt", true},
      {dir.Gbk() + "\\sub", true},
      {dir.Gbk() + "/sub\\b.txt", true},
      {dir.Gbk() + "\\*.txt", true},
      {dir.Gbk() + "\\sub\\?.TXT", true},
      {dir.Gbk() + "\\*.xls", false},
      {dir.Gbk() + "\\missing", false},
      {dir.Gbk() + "\\missing\\*", false},
      {dir.Gbk() + "\\broken", true},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(PathExists(c.path), c.exists) << c.path;
}

// Exactly one level is made: a second call on the same folder fails, and "x\y" fails without
// leaving "x" behind.
TEST(CreateFolder, ExactlyOneLevel) {
  TempFolder dir;
  EXPECT_TRUE(CreateFolder(dir.Gbk() + "/" + kReportGbk));
  EXPECT_TRUE(std::filesystem::is_directory(dir.Native("报告")));
  EXPECT_FALSE(CreateFolder(dir.Gbk() + "/" + kReportGbk));
  EXPECT_FALSE(CreateFolder(dir.Gbk() + "\\x\\y"));
  EXPECT_FALSE(std::filesystem::exists(dir.Native("x")));
  EXPECT_FALSE(CreateFolder(""));
}

TEST(ReadFile, RegularFilesOnlyAndWhyNot) {
  TempFolder dir;
  // A zero byte, CRLF and GBK bytes must all come back unchanged.
  const std::string bytes("a\0b\r\n\xB1\xA8", 7);
  dir.File("data.txt", bytes);
  dir.File("empty.txt");
  dir.Folder("folder");
  ASSERT_EQ(mkfifo(dir.Native("pipe.txt").c_str(), 0644), 0);
  std::filesystem::create_symlink(dir.Native("data.txt"), dir.Native("link.txt"));
  struct Case {
    Text path;
    bool read;
    std::string content;  // or the error message
  } cases[] = {
      {dir.Gbk() + "\\data.txt", true, bytes},
      {dir.Gbk() + "/link.txt", true, bytes},
      {dir.Gbk() + "\\empty.txt", true, ""},
      {dir.Gbk() + "\\missing.txt", false, "No such file or directory"},
      {dir.Gbk() + "\\folder", false, "Is a directory"},
      // Neither a named pipe without a writer nor a device holds the reader.
      {dir.Gbk() + "\\pipe.txt", false, "not a regular file"},
      {"/dev/zero", false, "not a regular file"},
      {"", false, "No such file or directory"},
  };
  // The block starts as "previous" and must be replaced by the content on success and cleared on
  // failure; error.code is non-zero exactly when the read fails, and the message is either the
  // system's text or "not a regular file".
  for (const Case& c : cases) {
    ByteBlock block = "previous";
    FileError error;
    EXPECT_EQ(ReadFile(c.path, block, error), c.read) << c.path;
    EXPECT_EQ(c.read ? block : error.message, c.content) << c.path;
    if (!c.read) {
      EXPECT_EQ(block, "") << c.path;
    }
    EXPECT_EQ(error.code != 0, !c.read) << c.path;
  }
}

// Pieces read on two threads at once give the bytes ReadFile gives; a file
// cut short meanwhile ends where it now ends; what cannot be opened is
// refused with ReadFile's reasons.
TEST(OpenFileToRead, PiecesOnTwoThreadsReadWhatReadFileReads) {
  TempFolder dir;
  std::string bytes;
  // About 100000 bytes of numbered lines, so a piece read into the wrong place would change the
  // result.
  for (int i = 0; bytes.size() < 100000; ++i) bytes += std::to_string(i) + "\t\xB1\xA8\r\n";
  dir.File("data.txt", bytes);
  dir.File("empty.txt");
  dir.Folder("folder");
  ASSERT_EQ(mkfifo(dir.Native("pipe.txt").c_str(), 0644), 0);
  const Text path = dir.Gbk() + "/data.txt";
  std::unique_ptr<ReadableFile> file;
  FileError error;
  ASSERT_TRUE(OpenFileToRead(path, file, error));
  ASSERT_EQ(file->Size(), bytes.size());
  ByteBlock block(bytes.size(), '?');
  std::vector<std::thread> readers;
  // Both threads share one open file: thread 0 reads the 7000-byte pieces at 0, 14000, 28000 and
  // so on, and thread 1 those at 7000, 21000 and so on. The min clips the last piece to the bytes
  // that remain, and ReadAt takes an explicit offset for every piece.
  for (std::size_t half : {0, 1}) {
    readers.emplace_back([&, half] {
      constexpr std::size_t kPiece = 7000;
      for (std::size_t at = half * kPiece; at < bytes.size(); at += 2 * kPiece) {
        const std::size_t size = std::min(kPiece, bytes.size() - at);
        std::size_t got = 0;
        FileError pieceError;
        EXPECT_TRUE(file->ReadAt(at, block.data() + at, size, got, pieceError));
        EXPECT_EQ(got, size);
      }
    });
  }
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(block, bytes);

  // Cut short after it was opened: a piece past the new end gets nothing,
  // one across it the bytes up to it.
  std::filesystem::resize_file(dir.Native("data.txt"), 5000);
  // got starts at 1, so the expected 0 shows that ReadAt set it.
  std::size_t got = 1;
  // The file now has 5000 bytes; a read at 6000 still succeeds but gets nothing.
  EXPECT_TRUE(file->ReadAt(6000, block.data() + 6000, 100, got, error));
  EXPECT_EQ(got, 0u);
  // From 4950, the 100 bytes asked for cross the end at 5000, so only 50 arrive.
  EXPECT_TRUE(file->ReadAt(4950, block.data() + 4950, 100, got, error));
  EXPECT_EQ(got, 50u);

  // Opening again into the same pointer replaces the earlier file.
  ASSERT_TRUE(OpenFileToRead(dir.Gbk() + "\\empty.txt", file, error));
  EXPECT_EQ(file->Size(), 0u);
  // Each path that ReadFile refuses must also be refused by OpenFileToRead, which leaves the
  // pointer null and reports the same code and message.
  for (const Text& refused : {dir.Gbk() + "/missing.txt", dir.Gbk() + "/folder",
                              dir.Gbk() + "/pipe.txt", Text("/dev/zero"), Text()}) {
    ByteBlock read;
    FileError readError;
    ASSERT_FALSE(ReadFile(refused, read, readError)) << refused;
    FileError openError;
    EXPECT_FALSE(OpenFileToRead(refused, file, openError)) << refused;
    EXPECT_EQ(file, nullptr) << refused;
    EXPECT_EQ(openError.code, readError.code) << refused;
    EXPECT_EQ(openError.message, readError.message) << refused;
  }
}

// Any failure gives an empty result, so a caller cannot tell an empty file from one that could not
// be read.
TEST(ReadWholeFile, ContentUnchangedOrEmpty) {
  TempFolder dir;
  const std::string bytes("a\0b\r\n\xB1\xA8", 7);
  dir.File("data.txt", bytes);
  dir.File("empty.txt");
  dir.Folder("folder");
  ASSERT_EQ(mkfifo(dir.Native("pipe.txt").c_str(), 0644), 0);
  EXPECT_EQ(ReadWholeFile(dir.Gbk() + "\\data.txt"), bytes);
  EXPECT_EQ(ReadWholeFile(dir.Gbk() + "\\empty.txt"), "");
  EXPECT_EQ(ReadWholeFile(dir.Gbk() + "\\missing.txt"), "");
  EXPECT_EQ(ReadWholeFile(dir.Gbk() + "\\folder"), "");
  // A named pipe with no writer must not hold the reader.
  EXPECT_EQ(ReadWholeFile(dir.Gbk() + "\\pipe.txt"), "");
  EXPECT_EQ(ReadWholeFile(""), "");
}

// Names in the folder other than the given ones: a failed or finished write
// must leave no temporary file behind.
std::set<std::string> Entries(const TempFolder& dir) {
  std::set<std::string> names;
  // Only the top level is listed, which is where a write would leave its temporary file.
  for (const auto& entry : std::filesystem::directory_iterator(dir.Native())) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// The blocks are joined in order and empty blocks add nothing; a zero byte survives; all-empty
// blocks still create a zero-length file; and afterwards only the two targets are in the folder.
TEST(WriteWholeFile, CreatesAndReplacesWithBlocksInOrder) {
  TempFolder dir;
  EXPECT_TRUE(WriteWholeFile(dir.Gbk() + "\\" + kReportGbk + ".xls", {"ab", "", "c"}));
  EXPECT_EQ(Contents(dir.Native("报告.xls")), "abc");
  EXPECT_TRUE(WriteWholeFile(dir.Gbk() + "/" + kReportGbk + ".xls", {std::string_view("\0z", 2)}));
  EXPECT_EQ(Contents(dir.Native("报告.xls")), std::string("\0z", 2));
  EXPECT_TRUE(WriteWholeFile(dir.Gbk() + "/empty", {"", ""}));
  EXPECT_TRUE(std::filesystem::exists(dir.Native("empty")));
  EXPECT_EQ(std::filesystem::file_size(dir.Native("empty")), 0u);
  EXPECT_EQ(Entries(dir), (std::set<std::string>{"报告.xls", "empty"}));
}

// Replacing a file keeps the mode it already had, 0640 here, instead of giving it the mode of a
// new file.
TEST(WriteWholeFile, ReplacingKeepsTheFilesPermissions) {
  TempFolder dir;
  dir.File("shared.txt", "old");
  chmod(dir.Native("shared.txt").c_str(), 0640);
  ASSERT_TRUE(WriteWholeFile(dir.Gbk() + "\\shared.txt", {"new"}));
  struct stat st;
  ASSERT_EQ(stat(dir.Native("shared.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Writing through a link changes the file it points to and leaves the link in place. The relative
// "../link.txt" resolves from the sub folder, so the chain leads to real.txt. The dangling link
// makes new.txt appear beside it.
TEST(WriteWholeFile, ThroughALinkReplacesTheLinkedFile) {
  TempFolder dir;
  dir.File("real.txt", "old");
  dir.Folder("sub");
  std::filesystem::create_symlink(dir.Native("real.txt"), dir.Native("link.txt"));
  // Relative, and to a link in another folder, and to a file not there yet.
  std::filesystem::create_symlink("../link.txt", dir.Native("sub/chain.txt"));
  std::filesystem::create_symlink("new.txt", dir.Native("dangling.txt"));
  ASSERT_TRUE(WriteWholeFile(dir.Gbk() + "\\link.txt", {"new"}));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.Native("link.txt")));
  EXPECT_EQ(Contents(dir.Native("real.txt")), "new");
  ASSERT_TRUE(WriteWholeFile(dir.Gbk() + "\\sub\\chain.txt", {"newer"}));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.Native("sub/chain.txt")));
  EXPECT_EQ(Contents(dir.Native("real.txt")), "newer");
  ASSERT_TRUE(WriteWholeFile(dir.Gbk() + "\\dangling.txt", {"created"}));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.Native("dangling.txt")));
  EXPECT_EQ(Contents(dir.Native("new.txt")), "created");
  EXPECT_EQ(Entries(dir),
            (std::set<std::string>{"real.txt", "sub", "link.txt", "dangling.txt", "new.txt"}));
}

TEST(WriteFile, NewFileGetsTheUsualPermissionsAndErrorsSayWhy) {
  TempFolder dir;
  // With the umask fixed at 022 during the call, the expected 0644 holds whatever umask the test
  // runner has; the old mask is restored right after.
  const mode_t mask = umask(022);
  FileError error;
  ASSERT_TRUE(WriteFile(dir.Gbk() + "/new.txt", {"x"}, error)) << error.message;
  umask(mask);
  struct stat st;
  ASSERT_EQ(stat(dir.Native("new.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(error.code, 0);

  dir.File("readonly.txt", "keep");
  chmod(dir.Native("readonly.txt").c_str(), 0444);
  // When a write fails, error.message holds the system's text for the reason.
  EXPECT_FALSE(WriteFile(dir.Gbk() + "/readonly.txt", {"new"}, error));
  EXPECT_EQ(error.message, "Permission denied");
  EXPECT_FALSE(WriteFile(dir.Gbk() + "/missing/out.txt", {"new"}, error));
  EXPECT_EQ(error.message, "No such file or directory");
  EXPECT_FALSE(WriteFile(dir.Gbk(), {"new"}, error));
  EXPECT_EQ(error.message, "Is a directory");
}

TEST(WriteWholeFile, FailuresTouchNothing) {
  TempFolder dir;
  dir.File("readonly.txt", "keep");
  chmod(dir.Native("readonly.txt").c_str(), 0444);
  dir.File("plain", "file");
  dir.Folder("folder");
  struct Case {
    Text path;
    const char* why;
  } cases[] = {
      {"", "empty path"},
      {dir.Gbk() + "\\missing\\out.txt", "folder missing"},
      // Checked even for a user whom permissions do not stop.
      {dir.Gbk() + "\\readonly.txt", "read-only target"},
      {dir.Gbk() + "\\plain\\out.txt", "parent is a file"},
      {dir.Gbk() + "\\folder", "target is a folder"},
      {dir.Gbk() + "\\\xFFZZ", "not a valid name"},
  };
  // The last name has an escape with invalid digits, so it has no native form; after all the
  // cases, the old files are unchanged and nothing new is in the folder.
  for (const Case& c : cases) EXPECT_FALSE(WriteWholeFile(c.path, {"new"})) << c.why;
  EXPECT_EQ(Contents(dir.Native("readonly.txt")), "keep");
  EXPECT_EQ(Contents(dir.Native("plain")), "file");
  EXPECT_EQ(Entries(dir), (std::set<std::string>{"readonly.txt", "plain", "folder"}));
}

TEST(WriteWholeFile, ImmutableTargetStaysUnchanged) {
  TempFolder dir;
  dir.File("locked.txt", "keep");
  std::string lock = "chattr +i '" + dir.Native("locked.txt") + "' 2>/dev/null";
  // Setting the immutable flag usually needs privileges, so the test is skipped where the command
  // fails.
  if (std::system(lock.c_str()) != 0) GTEST_SKIP() << "chattr +i is not available here";
  bool written = WriteWholeFile(dir.Gbk() + "\\locked.txt", {"new"});
  // The flag is cleared before the checks run, since TempFolder could not remove an immutable
  // file.
  std::system(("chattr -i '" + dir.Native("locked.txt") + "'").c_str());
  EXPECT_FALSE(written);
  EXPECT_EQ(Contents(dir.Native("locked.txt")), "keep");
  EXPECT_EQ(Entries(dir), std::set<std::string>{"locked.txt"});
}

// The write itself fails half way (as on a full disk): the old file survives
// whole and the partial data is gone.
TEST(WriteWholeFile, FailureWhileWritingKeepsTheOldFile) {
  TempFolder dir;
  dir.File("report.xls", "old content");
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // With SIGXFSZ ignored, going past the size limit makes the write fail instead of killing the
  // test process.
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 4096;
  // The 4096-byte limit is less than the 6000 bytes written, so the write fails part way through.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  bool written =
      WriteWholeFile(dir.Gbk() + "\\report.xls", {std::string(3000, 'x'), std::string(3000, 'y')});
  // The limit and the handler are put back before the checks, so later tests write without the
  // limit.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(written);
  EXPECT_EQ(Contents(dir.Native("report.xls")), "old content");
  EXPECT_EQ(Entries(dir), std::set<std::string>{"report.xls"});
}

TEST(RunDirectory, ProgramFolderWithoutTrailingSeparator) {
  auto before = std::filesystem::current_path();
  // FixRunDirectory also makes the program's folder the working directory, which the last check
  // shows; the test restores the old one afterwards.
  FixRunDirectory();
  Text run = RunDirectory();
  auto native = NativePath(run);
  ASSERT_TRUE(native.has_value());
  EXPECT_FALSE(run.empty());
  EXPECT_NE(run.back(), '/');
  EXPECT_TRUE(std::filesystem::exists(*native + "/" + program_invocation_short_name));
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(*native));
  std::filesystem::current_path(before);

  // SetRunDirectory keeps the text exactly as given, backslash included.
  SetRunDirectory("C:\\tools");
  EXPECT_EQ(RunDirectory(), "C:\\tools");
}

}  // namespace
}  // namespace korvessa
