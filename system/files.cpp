#include "system/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/charstep.h"
#include "core/largepages.h"
#include "system/nativepath.h"

namespace korvessa {
namespace {

std::mutex runDirectoryMutex;
Text runDirectory;

// ---- names and patterns ---------------------------------------------------

// Bytes of the character starting at s[i]: an escaped native byte (3), a GBK
// double-byte character (2) or a single byte (1); never past the end.
size_t CharLength(TextView s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t len = c == 0xFF ? 3 : FileNameCharWidth(s[i]);
  return std::min(len, s.size() - i);
}

char FoldAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameChar(TextView a, TextView b) {
  if (a.size() != b.size()) return false;
  if (a.size() == 1) return FoldAscii(a[0]) == FoldAscii(b[0]);
  return a == b;
}

// "*" matches any run of characters and "?" exactly one; letters match
// without regard to case, as the names of the original platform do.
bool MatchesPattern(TextView pattern, TextView name) {
  size_t p = 0, n = 0;
  size_t starP = TextView::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = ++p;
      starN = n;
      continue;
    }
    size_t nl = CharLength(name, n);
    if (p < pattern.size()) {
      size_t pl = CharLength(pattern, p);
      if ((pl == 1 && pattern[p] == '?') || SameChar(pattern.substr(p, pl), name.substr(n, nl))) {
        p += pl;
        n += nl;
        continue;
      }
    }
    if (starP == TextView::npos) return false;
    p = starP;
    starN += CharLength(name, starN);
    n = starN;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool HasWildcard(TextView name) {
  for (size_t i = 0; i < name.size(); i += CharLength(name, i)) {
    if (name[i] == '*' || name[i] == '?') return true;
  }
  return false;
}

// Splits at the last separator ("/" or "\" at a character start). The folder
// keeps its separator; without one the folder is empty (the current one).
void SplitLast(TextView path, TextView& folder, TextView& name) {
  size_t cut = 0;
  for (size_t i = 0; i < path.size(); i += CharLength(path, i)) {
    if (path[i] == '/' || path[i] == '\\') cut = i + 1;
  }
  folder = path.substr(0, cut);
  name = path.substr(cut);
}

bool IsDotEntry(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

DIR* OpenFolder(TextView folder) {
  if (folder.empty()) return opendir(".");
  auto native = NativePath(folder);
  if (!native) {
    errno = EINVAL;
    return nullptr;
  }
  return opendir(native->c_str());
}

// ---- errors -----------------------------------------------------------------

constexpr int kNotRegularFile = EINVAL;
constexpr std::string_view kNotRegularFileText = "not a regular file";
constexpr std::string_view kBadNameText = "not a valid file name";

bool Fail(FileError& error, int code, std::string_view message = {}) {
  error.code = code;
  if (!message.empty()) {
    error.message = std::string(message);
  } else {
    char buffer[256];
    // The GNU form returns the message, which need not be in the buffer.
    error.message = strerror_r(code, buffer, sizeof buffer);
  }
  return false;
}

bool FailNotRegular(FileError& error, mode_t mode) {
  if (S_ISDIR(mode)) return Fail(error, EISDIR);
  return Fail(error, kNotRegularFile, kNotRegularFileText);
}

// The native form of a path for a service that reports errors.
std::optional<std::string> NativeOrFail(TextView path, FileError& error) {
  if (path.empty()) {
    Fail(error, ENOENT);
    return std::nullopt;
  }
  auto native = NativePath(path);
  if (!native) Fail(error, EINVAL, kBadNameText);
  return native;
}

// ---- whole-file writing ---------------------------------------------------

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// A name in `folder` no other writer uses. It is hidden and ends in ".tmp",
// so a listing of reports never picks it up.
std::string TemporaryName(const std::string& folder) {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937_64 random{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  uint64_t bits = random() ^ (static_cast<uint64_t>(getpid()) << 32) ^ counter++;
  std::string tag;
  for (int k = 0; k < 12; ++k, bits >>= 4) tag += kHex[bits & 0xF];
  return folder + "/.korvessa-" + tag + ".tmp";
}

// The descriptor a name stands for: /dev/stdout, /dev/stderr, /dev/stdin,
// /dev/fd/N and /proc/self/fd/N (also with the process's own number for
// "self"); -1 for any other name.
int DescriptorOfName(std::string_view path) {
  if (path == "/dev/stdin") return 0;
  if (path == "/dev/stdout") return 1;
  if (path == "/dev/stderr") return 2;
  std::string_view number;
  const std::string own = "/proc/" + std::to_string(getpid()) + "/fd/";
  for (std::string_view prefix :
       {std::string_view("/dev/fd/"), std::string_view("/proc/self/fd/"),
        std::string_view("/proc/thread-self/fd/"), std::string_view(own)}) {
    if (path.substr(0, prefix.size()) == prefix) {
      number = path.substr(prefix.size());
      break;
    }
  }
  if (number.empty() || number.size() > 9) return -1;
  int fd = 0;
  for (char c : number) {
    if (c < '0' || c > '9') return -1;
    fd = fd * 10 + (c - '0');
  }
  return fd;
}

// The path a write goes to: a symbolic link is followed (also a broken one,
// whose target is then created), so the link itself stays.
// With `descriptor`, a hop that names an open descriptor (DescriptorOfName)
// ends the walk there: the name is set to -1 otherwise.
bool FollowLinks(std::string& target, FileError& error, int* descriptor = nullptr) {
  for (int hops = 0;; ++hops) {
    if (descriptor) {
      *descriptor = DescriptorOfName(target);
      if (*descriptor >= 0) return true;
    }
    struct stat st;
    if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    if (hops == 40) return Fail(error, ELOOP);
    std::string link(PATH_MAX, '\0');
    ssize_t n = readlink(target.c_str(), link.data(), link.size());
    if (n < 0) return Fail(error, errno);
    if (static_cast<size_t>(n) == link.size()) return Fail(error, ENAMETOOLONG);
    link.resize(static_cast<size_t>(n));
    if (link.empty() || link[0] == '/') {
      target = link;
    } else {
      size_t slash = target.rfind('/');
      target = slash == std::string::npos ? link : target.substr(0, slash + 1) + link;
    }
  }
}

// A temporary beside the target: an unnamed file (O_TMPFILE), which vanishes
// with the process if it dies before the file is linked into the folder, or
// where unnamed files are not to be had, a hidden named file, removed on
// every way out but being killed. -1 with `error` set when neither can be
// made; `named` gets the named file's path (empty for an unnamed one).
int OpenTemporary(const std::string& folder, std::string& named, FileError& error) {
  named.clear();
  // Linking an unnamed file goes through /proc.
  if (access("/proc/self/fd", X_OK) == 0) {
    int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    // File systems without unnamed files, and kernels that do not know the
    // flag (they open the folder itself and refuse to write it).
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      Fail(error, errno);
      return -1;
    }
  }
  for (int attempt = 0;; ++attempt) {
    named = TemporaryName(folder);
    int fd = open(named.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST || attempt == 100) {
      Fail(error, errno);
      named.clear();
      return -1;
    }
  }
}

// Puts a filled temporary in the target's place with rename, which is
// atomic. An unnamed file gets a new target's name directly; an existing
// target is replaced by a name given just before the rename, so only a kill
// between those two calls could leave that name behind.
bool PlaceTemporary(int fd, const std::string& named, const std::string& folder,
                    const std::string& target, bool exists, FileError& error) {
  if (!named.empty()) {
    if (rename(named.c_str(), target.c_str()) != 0) return Fail(error, errno);
    return true;
  }
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (!exists) {
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      return true;
    }
    // Created by someone else meanwhile: replaced like any existing file.
    if (errno != EEXIST) return Fail(error, errno);
  }
  for (int attempt = 0;; ++attempt) {
    const std::string temporary = TemporaryName(folder);
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      if (errno == EEXIST && attempt < 100) continue;
      return Fail(error, errno);
    }
    if (rename(temporary.c_str(), target.c_str()) != 0) {
      Fail(error, errno);
      unlink(temporary.c_str());
      return false;
    }
    return true;
  }
}

// Copies all of `from` (from its start) to `to` at its own offset.
bool CopyDescriptor(int from, int to, FileError& error) {
  std::vector<char> buffer(std::size_t{1} << 20);
  for (off_t offset = 0;;) {
    ssize_t n = pread(from, buffer.data(), buffer.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(error, errno);
    }
    if (n == 0) return true;
    if (!WriteAll(to, std::string_view(buffer.data(), static_cast<size_t>(n)))) {
      return Fail(error, errno);
    }
    offset += n;
  }
}

// ---- listing ----------------------------------------------------------------

// The kind of a directory entry; a link counts as what it points to, a broken
// link as an other entry.
EntryKind KindOfEntry(DIR* dir, const dirent* entry) {
  switch (entry->d_type) {
    case DT_REG:
      return kRegularFileEntry;
    case DT_DIR:
      return kFolderEntry;
    case DT_LNK:
    case DT_UNKNOWN:
      break;
    default:
      return kOtherEntry;
  }
  struct stat st;
  if (fstatat(dirfd(dir), entry->d_name, &st, 0) != 0) return kOtherEntry;
  if (S_ISREG(st.st_mode)) return kRegularFileEntry;
  if (S_ISDIR(st.st_mode)) return kFolderEntry;
  return kOtherEntry;
}

// The UTF-16 code units of a native name, each upper-cased on its own as the
// desktop file system's case table does (simple case mapping, code units
// outside the basic plane unchanged). Bytes that are not UTF-8 become
// U+DC80..U+DCFF.
std::u16string UpperCaseUnits(std::string_view name) {
  std::u16string units;
  units.reserve(name.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(name.data());
  const int32_t length = static_cast<int32_t>(name.size());
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) {
      for (int32_t k = start; k < i; ++k) units.push_back(static_cast<char16_t>(0xDC00 | bytes[k]));
      continue;
    }
    if (c > 0xFFFF) {
      units.push_back(static_cast<char16_t>(U16_LEAD(c)));
      units.push_back(static_cast<char16_t>(U16_TRAIL(c)));
      continue;
    }
    const UChar32 upper = U16_IS_SURROGATE(c) ? c : u_toupper(c);
    units.push_back(static_cast<char16_t>(upper <= 0xFFFF ? upper : c));
  }
  return units;
}

struct ListedName {
  std::u16string key;
  std::string native;
  Text name;
};

}  // namespace

struct FileSearchState {
  std::vector<Text> names;
  size_t next = 0;
};

namespace {
void DeleteFileSearchState(FileSearchState* state) { delete state; }
}  // namespace

// ---- run directory --------------------------------------------------------

Text RunDirectory() {
  std::lock_guard lock(runDirectoryMutex);
  return runDirectory;
}

void SetRunDirectory(TextView directory) {
  std::lock_guard lock(runDirectoryMutex);
  runDirectory = Text(directory);
}

void FixRunDirectory() {
  std::string exe(256, '\0');
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", exe.data(), exe.size());
    if (n < 0) {
      exe.clear();
      break;
    }
    if (static_cast<size_t>(n) < exe.size()) {
      exe.resize(static_cast<size_t>(n));
      break;
    }
    exe.resize(exe.size() * 2);
  }
  size_t slash = exe.rfind('/');
  if (slash == std::string::npos) {
    SetRunDirectory({});
    return;
  }
  std::string folder = exe.substr(0, slash);
  // A program in the root folder has the empty run directory; its working
  // folder "/name" then lies in the root, which is still right.
  if (chdir(folder.empty() ? "/" : folder.c_str()) != 0) {
    // The run directory stays the program's folder even when it cannot be
    // entered; every path built from it is absolute.
  }
  SetRunDirectory(GbkPathFromNative(folder));
}

// ---- files and folders ----------------------------------------------------

FileKind KindOfPath(TextView path) {
  if (path.empty()) return FileKind::kMissing;
  auto native = NativePath(path);
  if (!native) return FileKind::kMissing;
  struct stat st;
  if (stat(native->c_str(), &st) != 0) {
    return lstat(native->c_str(), &st) == 0 ? FileKind::kOther : FileKind::kMissing;
  }
  if (S_ISREG(st.st_mode)) return FileKind::kRegular;
  if (S_ISDIR(st.st_mode)) return FileKind::kFolder;
  return FileKind::kOther;
}

bool PathExists(TextView path) {
  if (path.empty()) return false;
  TextView folder, name;
  SplitLast(path, folder, name);
  if (HasWildcard(name)) {
    DIR* dir = OpenFolder(folder);
    if (!dir) return false;
    bool found = false;
    while (dirent* entry = readdir(dir)) {
      if (MatchesPattern(name, GbkPathFromNative(entry->d_name))) {
        found = true;
        break;
      }
    }
    closedir(dir);
    return found;
  }
  auto native = NativePath(path);
  if (!native) return false;
  struct stat st;
  return lstat(native->c_str(), &st) == 0;
}

bool CreateFolder(TextView path) {
  if (path.empty()) return false;
  auto native = NativePath(path);
  if (!native) return false;
  return mkdir(native->c_str(), 0777) == 0;
}

namespace {

// Closes a descriptor when it goes.
struct Closer {
  int fd = -1;
  ~Closer() {
    if (fd >= 0) close(fd);
  }
};

// Opens a regular file for reading; -1 with `error` set when the path names
// something else or cannot be opened.
int OpenRegularFile(TextView path, struct stat& st, FileError& error) {
  auto native = NativeOrFail(path, error);
  if (!native) return -1;
  // Non-blocking, so that opening a named pipe cannot hold the caller; the
  // file is only read once it is known to be a regular one.
  int fd = open(native->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    Fail(error, errno);
    return -1;
  }
  if (fstat(fd, &st) != 0) {
    Fail(error, errno);
  } else if (!S_ISREG(st.st_mode)) {
    FailNotRegular(error, st.st_mode);
  } else {
    return fd;
  }
  close(fd);
  return -1;
}

}  // namespace

namespace {

// Opens the regular file and makes `bytes` as long as the file's first `limit`
// bytes, without filling them: bytes already there are written over rather
// than filled in first, and when there is too little room they are not copied
// to the new room. Gives the open descriptor, or -1 with `bytes` empty when
// there is nothing to read: `ok` then says whether that is the file's whole
// content (an empty file) or a failure, which `error` describes.
int OpenToRead(TextView path, std::uintmax_t limit, ByteBlock& bytes, bool& ok, FileError& error) {
  ok = false;
  struct stat st;
  Closer closer{OpenRegularFile(path, st, error)};
  if (closer.fd < 0) {
    bytes.clear();
    return -1;
  }
  if (st.st_size <= 0 || limit == 0) {
    bytes.clear();
    ok = true;
    return -1;
  }
  const std::uintmax_t size = std::min(static_cast<std::uintmax_t>(st.st_size), limit);
  if (size > bytes.max_size()) {
    bytes.clear();
    Fail(error, EFBIG);
    return -1;
  }
  try {
    if (size > bytes.capacity()) bytes.clear();
    ReserveLargeBlock(bytes, static_cast<size_t>(size));
    bytes.resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    bytes = ByteBlock();
    Fail(error, ENOMEM);
    return -1;
  }
  ok = true;
  return std::exchange(closer.fd, -1);
}

// Bytes [offset, offset + size) of the file into `to`: all of them, or fewer
// where the file ends now that it has shrunk.
bool ReadFileAt(int fd, std::uint64_t offset, char* to, size_t size, size_t& got,
                FileError& error) {
  got = 0;
  while (got < size) {
    const ssize_t n = pread(fd, to + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(error, errno);
    if (n == 0) break;  // the file shrank meanwhile
    got += static_cast<size_t>(n);
  }
  return true;
}

// At most `limit` bytes from the start of the regular file, as ReadFile
// reads them.
bool ReadFileUpTo(TextView path, std::uintmax_t limit, ByteBlock& bytes, FileError& error) {
  bool ok = false;
  const Closer closer{OpenToRead(path, limit, bytes, ok, error)};
  if (closer.fd < 0) return ok;
  size_t got = 0;
  if (!ReadFileAt(closer.fd, 0, bytes.data(), bytes.size(), got, error)) {
    bytes.clear();
    return false;
  }
  bytes.resize(got);
  return true;
}

}  // namespace

ReadableFile::~ReadableFile() { close(fd_); }

bool ReadableFile::ReadAt(std::uint64_t offset, char* to, std::size_t size, std::size_t& got,
                          FileError& error) const {
  return ReadFileAt(fd_, offset, to, size, got, error);
}

bool OpenFileToRead(TextView path, std::unique_ptr<ReadableFile>& file, FileError& error) {
  file.reset();
  struct stat st;
  Closer closer{OpenRegularFile(path, st, error)};
  if (closer.fd < 0) return false;
  const std::uint64_t size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  file.reset(new ReadableFile(std::exchange(closer.fd, -1), size));
  return true;
}

bool ReadFile(TextView path, ByteBlock& bytes, FileError& error) {
  return ReadFileUpTo(path, UINTMAX_MAX, bytes, error);
}

bool ReadFile(TextView path, ByteBlock& bytes, std::string& reason) {
  FileError error;
  if (ReadFile(path, bytes, error)) return true;
  reason = std::move(error.message);
  return false;
}

ByteBlock ReadWholeFile(TextView path) {
  ByteBlock bytes;
  FileError ignored;
  ReadFile(path, bytes, ignored);
  return bytes;
}

bool WriteFile(TextView path, std::initializer_list<std::string_view> blocks, FileError& error) {
  OutputFile output;
  if (!output.OpenReplacement(path, error)) return false;
  for (std::string_view block : blocks) {
    if (!output.Write(block, error)) return false;
  }
  return output.Finish(error);
}

// ---- outputs ----------------------------------------------------------------

OutputFile::~OutputFile() { Abandon(); }

void OutputFile::Abandon() noexcept {
  if (scratch_ >= 0) close(scratch_);
  if (!scratchName_.empty()) unlink(scratchName_.c_str());
  if (fd_ >= 0) close(fd_);
  if (!temporary_.empty()) unlink(temporary_.c_str());
  fd_ = scratch_ = -1;
  temporary_.clear();
  scratchName_.clear();
  direct_ = false;
}

bool OutputFile::OpenReplacement(TextView path, FileError& error) {
  return Open(path, false, error);
}

bool OutputFile::OpenOutput(TextView path, FileError& error) { return Open(path, true, error); }

bool OutputFile::OpenStandardOutput(FileError& error) { return OpenDescriptor(1, error); }

bool OutputFile::OpenDescriptor(int fd, FileError& error) {
  Abandon();
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return Fail(error, errno);
  if ((flags & O_ACCMODE) == O_RDONLY) return Fail(error, EBADF);
  // A duplicate shares the open file description: its offset, and whether
  // it appends.
  fd_ = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (fd_ < 0) return Fail(error, errno);
  direct_ = true;
  return true;
}

bool OutputFile::Open(TextView path, bool directOutputs, FileError& error) {
  Abandon();
  auto native = NativeOrFail(path, error);
  if (!native) return false;
  std::string target = *native;
  int descriptor = -1;
  if (!FollowLinks(target, error, directOutputs ? &descriptor : nullptr)) return false;
  if (descriptor >= 0) return OpenDescriptor(descriptor, error);
  struct stat st;
  const bool exists = stat(target.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return Fail(error, errno);
  if (exists && directOutputs && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
    // A pipe's writer waits here for its reader, as every writer of one does.
    fd_ = open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) return Fail(error, errno);
    direct_ = true;
    return true;
  }
  if (exists && directOutputs && S_ISSOCK(st.st_mode)) {
    sockaddr_un address{};
    if (target.size() >= sizeof address.sun_path) return Fail(error, ENAMETOOLONG);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, target.c_str(), target.size() + 1);
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return Fail(error, errno);
    if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      Fail(error, errno);
      Abandon();
      return false;
    }
    direct_ = true;
    return true;
  }
  if (exists) {
    if (!S_ISREG(st.st_mode)) return FailNotRegular(error, st.st_mode);
    // A file marked read-only is not replaced, even by a user who could.
    if ((st.st_mode & 0222) == 0) return Fail(error, EACCES);
    if (access(target.c_str(), W_OK) != 0) return Fail(error, errno);
  }
  size_t slash = target.rfind('/');
  if (slash != std::string::npos && slash + 1 == target.size()) return Fail(error, EISDIR);
  std::string folder = slash == std::string::npos ? "." : target.substr(0, slash);
  if (folder.empty()) folder = "/";
  fd_ = OpenTemporary(folder, temporary_, error);
  if (fd_ < 0) return false;
  folder_ = std::move(folder);
  target_ = std::move(target);
  exists_ = exists;
  mode_ = exists ? st.st_mode & 07777 : 0;
  return true;
}

bool OutputFile::Write(std::string_view bytes, FileError& error) {
  if (fd_ < 0) return Fail(error, EBADF);
  if (!bytes.empty() && !WriteAll(fd_, bytes)) return Fail(error, errno);
  return true;
}

bool OutputFile::ContentPath(std::string& path, FileError& error) {
  if (fd_ < 0) return Fail(error, EBADF);
  if (!direct_) {
    path = temporary_.empty() ? "/proc/self/fd/" + std::to_string(fd_) : temporary_;
    return true;
  }
  // A descriptor written directly may not seek: the content is made in a
  // scratch file and copied through it when finished.
  if (scratch_ < 0) {
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder = tmp && *tmp ? tmp : "/tmp";
    scratch_ = OpenTemporary(folder, scratchName_, error);
    if (scratch_ < 0) return false;
  }
  path = scratchName_.empty() ? "/proc/self/fd/" + std::to_string(scratch_) : scratchName_;
  return true;
}

bool OutputFile::Finish(FileError& error) {
  if (fd_ < 0) return Fail(error, EBADF);
  bool ok = true;
  if (direct_) {
    if (scratch_ >= 0) ok = CopyDescriptor(scratch_, fd_, error);
    if (close(fd_) != 0 && ok && errno != EINTR) ok = Fail(error, errno);
    fd_ = -1;
  } else {
    // The mode is set and the data made durable before any name points at
    // it, or a crash could leave an empty file where the old one was.
    if (exists_ && fchmod(fd_, static_cast<mode_t>(mode_)) != 0) ok = Fail(error, errno);
    if (ok && fsync(fd_) != 0) ok = Fail(error, errno);
    if (ok && !temporary_.empty() && close(std::exchange(fd_, -1)) != 0) ok = Fail(error, errno);
    if (ok) ok = PlaceTemporary(fd_, temporary_, folder_, target_, exists_, error);
    if (ok) temporary_.clear();
  }
  Abandon();
  if (ok) error = FileError();
  return ok;
}

bool WriteWholeFile(TextView path, std::initializer_list<std::string_view> blocks) {
  FileError ignored;
  return WriteFile(path, blocks, ignored);
}

// ---- enumeration ----------------------------------------------------------

bool ListFolder(TextView folder, std::initializer_list<TextView> patterns, unsigned kinds,
                std::vector<Text>& names, FileError& error) {
  names.clear();
  DIR* dir = OpenFolder(folder);
  if (!dir) return Fail(error, errno);
  std::vector<ListedName> found;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir);
    if (!entry) {
      const int code = errno;
      if (code == 0) break;
      closedir(dir);
      return Fail(error, code);
    }
    if (IsDotEntry(entry->d_name)) continue;
    Text name = GbkPathFromNative(entry->d_name);
    bool matches = false;
    for (TextView pattern : patterns) matches = matches || MatchesPattern(pattern, name);
    if (!matches || (KindOfEntry(dir, entry) & kinds) == 0) continue;
    std::string native = entry->d_name;
    found.push_back(ListedName{UpperCaseUnits(native), std::move(native), std::move(name)});
  }
  closedir(dir);
  std::sort(found.begin(), found.end(), [](const ListedName& a, const ListedName& b) {
    return a.key != b.key ? a.key < b.key : a.native < b.native;
  });
  names.reserve(found.size());
  for (ListedName& entry : found) names.push_back(std::move(entry.name));
  error = FileError();
  return true;
}

FileSearch NoFileSearch() { return FileSearch(nullptr, &DeleteFileSearchState); }

Text NextFileName(TextView pattern, FileSearch& search) {
  if (!pattern.empty()) {
    search.reset();
    TextView folder, name;
    SplitLast(pattern, folder, name);
    auto state = std::make_unique<FileSearchState>();
    FileError ignored;
    if (!ListFolder(folder, {name}, kNonFolderEntries, state->names, ignored)) return {};
    search = FileSearch(state.release(), &DeleteFileSearchState);
  }
  if (!search) return {};
  if (search->next < search->names.size()) return std::move(search->names[search->next++]);
  search.reset();
  return {};
}

void EndFileSearch(FileSearch& search) { search.reset(); }

}  // namespace korvessa
