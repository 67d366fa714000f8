// Files and folders.
//
// Paths are GBK texts and may use both "/" and "\" as separators; they are
// converted to the file system's encoding here, and names coming back are
// converted to GBK. The window's services (ReadWholeFile, WriteWholeFile,
// NextFileName) report no error text: failures show as false, the empty block
// or the end of an enumeration. They are thin forms of ReadFile, WriteFile and
// ListFolder, which say why they failed, so that the window and korvessa-merge
// follow the same rules:
//
// - Only regular files are read. A folder, named pipe, device or socket is an
//   error at once and never waited on. Files of any size that memory holds are
//   read, those over 2 GiB included.
// - A write replaces the file in one step: the new content is written to an
//   unnamed file in the target's folder and only then put in place, so a
//   failure, or the process being killed, leaves the old file as it was and
//   no temporary file behind.
// - A file marked read-only is not replaced, even by a user whom permissions
//   would let; a symbolic link is written through: the link stays and the file
//   it points to gets the new content.
// - Folders are listed in the order the desktop file system keeps them (see
//   ListFolder), the same on every machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.h"

namespace korvessa {

// The folder of the program file, without a trailing separator, fixed once at
// start by FixRunDirectory (which also makes it the current directory).
Text RunDirectory();
void FixRunDirectory();
// For tests and for callers that know better (the command-line program).
void SetRunDirectory(TextView directory);

// Why a file service failed: the system's error number (errno) and its
// message, or a phrase of ours where the system has none.
struct FileError {
  int code = 0;  // 0 while nothing failed
  std::string message;
};

// What a path names. A symbolic link counts as what it points to, a broken
// link as kOther.
enum class FileKind { kMissing, kRegular, kFolder, kOther };
FileKind KindOfPath(TextView path);

// True for an existing file or folder; a wildcard path is true when anything
// matches; the empty path is false.
bool PathExists(TextView path);
// Creates exactly one folder; false when it exists or its parent does not.
bool CreateFolder(TextView path);

// The whole regular file into `bytes`, in place of what it held (its capacity
// and its bytes are reused, which spares filling them first): as many bytes
// as the file held when it was opened, fewer when it shrinks meanwhile. On
// failure `bytes` is empty and `error` says why.
bool ReadFile(TextView path, ByteBlock& bytes, FileError& error);
// The same for callers that only pass the reason on (the merge's report
// source): `reason` gets the error's message.
bool ReadFile(TextView path, ByteBlock& bytes, std::string& reason);
// A regular file opened for reading at any offset, by several threads at
// once: a reader that shares the reading of a large file out in pieces.
class ReadableFile {
 public:
  ReadableFile(const ReadableFile&) = delete;
  ReadableFile& operator=(const ReadableFile&) = delete;
  ~ReadableFile();

  // The file's size when it was opened.
  std::uint64_t Size() const { return size_; }
  // Bytes [offset, offset + size) of the file into `to`: all of them, or
  // fewer (`got`) where the file now ends, when it has shrunk since it was
  // opened. May be called on several threads at once.
  bool ReadAt(std::uint64_t offset, char* to, std::size_t size, std::size_t& got,
              FileError& error) const;

 private:
  friend bool OpenFileToRead(TextView path, std::unique_ptr<ReadableFile>& file, FileError& error);
  ReadableFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  int fd_;
  std::uint64_t size_;
};

// Opens the regular file for ReadableFile's reads, refused as ReadFile
// refuses a path (only regular files; a named pipe is never waited on). The
// file is read with pread rather than mapped, so that one cut short by
// another program meanwhile reads as shorter, never stops the process.
bool OpenFileToRead(TextView path, std::unique_ptr<ReadableFile>& file, FileError& error);
// The whole file; the empty block when missing, unreadable, not a regular
// file or empty.
ByteBlock ReadWholeFile(TextView path);

// Creates or replaces the file with the blocks in order, in one step (see
// above). The replaced file's permissions are kept; a new file gets the usual
// ones (0666 less the umask). On failure an existing file keeps its old
// content and nothing is left behind.
bool WriteFile(TextView path, std::initializer_list<std::string_view> blocks, FileError& error);
bool WriteWholeFile(TextView path, std::initializer_list<std::string_view> blocks);

// An output being written, by WriteFile's rules or the command line's:
//
// - OpenReplacement: a regular file, replaced in one step when finished, as
//   WriteFile replaces it (read-only refused, a link written through, the
//   permissions kept); anything else is refused.
// - OpenOutput: the same for a regular file named in its own right. A
//   character device, a named pipe, a socket, or a name of a descriptor the
//   process has open (/dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N)
//   is written directly, in place and without a temporary: at the
//   descriptor's offset, appending where it appends. Opening a named pipe
//   waits for its reader. A folder is refused.
// - OpenStandardOutput: standard output, directly.
//
// An output not finished is abandoned when it goes: the temporary is
// removed and the target stays as it was.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  bool OpenReplacement(TextView path, FileError& error);
  bool OpenOutput(TextView path, FileError& error);
  bool OpenStandardOutput(FileError& error);

  // Written through a descriptor rather than replaced.
  bool Direct() const { return direct_; }
  // Appends bytes to the content.
  bool Write(std::string_view bytes, FileError& error);
  // A native path for a library that writes a whole file by name and may
  // seek in it: the content is written there (instead of through Write)
  // before Finish. Its own file for a replacement, a scratch file copied
  // through the descriptor for a direct output.
  bool ContentPath(std::string& path, FileError& error);
  // Puts the content in place; on failure an existing file keeps its old
  // content and nothing is left behind.
  bool Finish(FileError& error);

 private:
  bool Open(TextView path, bool directOutputs, FileError& error);
  bool OpenDescriptor(int fd, FileError& error);
  void Abandon() noexcept;

  int fd_ = -1;  // the temporary, or the descriptor written directly
  bool direct_ = false;
  std::string temporary_;  // a named temporary's path; empty for an unnamed one
  std::string folder_;
  std::string target_;
  bool exists_ = false;
  unsigned mode_ = 0;  // the replaced file's permissions
  int scratch_ = -1;   // ContentPath's file for a direct output
  std::string scratchName_;
};

// Which entries a listing takes; kOtherEntry stands for named pipes, devices,
// sockets and broken links.
enum EntryKind : unsigned {
  kRegularFileEntry = 1u << 0,
  kFolderEntry = 1u << 1,
  kOtherEntry = 1u << 2,
};
inline constexpr unsigned kNonFolderEntries = kRegularFileEntry | kOtherEntry;

// The names (without the folder part) of the entries of `folder` of the given
// `kinds` whose names match at least one of the `patterns` ("*" and "?" match
// without regard to letter case), "." and ".." never. The names are in the
// order the desktop file system lists a folder: compared as UTF-16 code units
// after upper-casing each unit (ordinal), ties broken by the bytes of the
// names. Bytes of a name that are not UTF-8 count as the units
// U+DC80..U+DCFF. False, with no names, when the folder cannot be read.
bool ListFolder(TextView folder, std::initializer_list<TextView> patterns, unsigned kinds,
                std::vector<Text>& names, FileError& error);

// An unfinished enumeration; starts empty and is always empty again when the
// enumeration has run out or EndFileSearch was called.
struct FileSearchState;
using FileSearch = std::unique_ptr<FileSearchState, void (*)(FileSearchState*)>;
FileSearch NoFileSearch();
// With a non-empty pattern ("folder\*.txt"; "*" and "?" match without regard
// to letter case) starts a new enumeration, otherwise continues the open one.
// Returns the next entry that is not a folder (name only, in ListFolder's
// order), or the empty text when finished.
Text NextFileName(TextView pattern, FileSearch& search);
void EndFileSearch(FileSearch& search);

}  // namespace korvessa
