#include "system/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <random>

#include "core/charstep.h"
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
      if ((pl == 1 && pattern[p] == '?') ||
          SameChar(pattern.substr(p, pl), name.substr(n, nl))) {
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

// Whether a directory entry is a folder; a link counts as what it points to,
// a broken link as a file.
bool IsFolderEntry(DIR* dir, const dirent* entry) {
  if (entry->d_type == DT_DIR) return true;
  if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) return false;
  struct stat st;
  if (fstatat(dirfd(dir), entry->d_name, &st, 0) != 0) return false;
  return S_ISDIR(st.st_mode);
}

DIR* OpenFolder(TextView folder) {
  if (folder.empty()) return opendir(".");
  auto native = NativePath(folder);
  if (!native) return nullptr;
  return opendir(native->c_str());
}

// ---- whole-file writing ---------------------------------------------------

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// A new, empty file in `folder` with a name no other writer uses. It is hidden
// and ends in ".tmp", so a listing of "*.txt" never picks it up.
int CreateTemporary(const std::string& folder, std::string& name) {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937_64 random{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint64_t bits = random() ^ (static_cast<uint64_t>(getpid()) << 32) ^ counter++;
    std::string tag;
    for (int k = 0; k < 12; ++k, bits >>= 4) tag += kHex[bits & 0xF];
    name = folder + "/.korvessa-" + tag + ".tmp";
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return -1;
  }
  return -1;
}

}  // namespace

struct FileSearchState {
  DIR* dir = nullptr;
  Text namePattern;
  ~FileSearchState() {
    if (dir) closedir(dir);
  }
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

ByteBlock ReadWholeFile(TextView path) {
  if (path.empty()) return {};
  auto native = NativePath(path);
  if (!native) return {};
  // Non-blocking so that a named pipe cannot hold the caller; only regular
  // files are read.
  int fd = open(native->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return {};
  ByteBlock block;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size <= INT_MAX) {
    block.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < block.size()) {
      ssize_t n = read(fd, block.data() + got, block.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        got = 0;
        break;
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    block.resize(got);
  }
  close(fd);
  return block;
}

bool WriteWholeFile(TextView path, std::initializer_list<std::string_view> blocks) {
  if (path.empty()) return false;
  auto native = NativePath(path);
  if (!native) return false;
  std::string target = *native;
  struct stat st;
  // Writing through a link replaces the file it points to, not the link.
  if (lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* resolved = realpath(target.c_str(), nullptr)) {
      target = resolved;
      std::free(resolved);
    }
  }
  bool exists = stat(target.c_str(), &st) == 0;
  if (exists) {
    if (!S_ISREG(st.st_mode)) return false;
    // A file marked read-only is not replaced, even by a user who could.
    if ((st.st_mode & 0222) == 0 || access(target.c_str(), W_OK) != 0) return false;
  }
  size_t slash = target.rfind('/');
  std::string folder = slash == std::string::npos ? "." : target.substr(0, slash);
  if (folder.empty()) folder = "/";
  if (slash != std::string::npos && slash + 1 == target.size()) return false;

  std::string temporary;
  int fd = CreateTemporary(folder, temporary);
  if (fd < 0) return false;
  bool ok = true;
  if (exists && fchmod(fd, st.st_mode & 07777) != 0) ok = false;
  for (std::string_view block : blocks) {
    if (!ok) break;
    if (!block.empty()) ok = WriteAll(fd, block);
  }
  // The data must be on disk before the name points at it, or a crash could
  // leave an empty file where the old one was.
  if (ok && fsync(fd) != 0) ok = false;
  if (close(fd) != 0) ok = false;
  if (ok && rename(temporary.c_str(), target.c_str()) != 0) ok = false;
  if (!ok) unlink(temporary.c_str());
  return ok;
}

// ---- enumeration ----------------------------------------------------------

FileSearch NoFileSearch() { return FileSearch(nullptr, &DeleteFileSearchState); }

Text NextFileName(TextView pattern, FileSearch& search) {
  if (!pattern.empty()) {
    search.reset();
    TextView folder, name;
    SplitLast(pattern, folder, name);
    DIR* dir = OpenFolder(folder);
    if (!dir) return {};
    auto* state = new FileSearchState;
    state->dir = dir;
    state->namePattern = Text(name);
    search = FileSearch(state, &DeleteFileSearchState);
  }
  if (!search) return {};
  while (dirent* entry = readdir(search->dir)) {
    if (IsDotEntry(entry->d_name)) continue;
    Text name = GbkPathFromNative(entry->d_name);
    if (!MatchesPattern(search->namePattern, name)) continue;
    if (IsFolderEntry(search->dir, entry)) continue;
    return name;
  }
  search.reset();
  return {};
}

void EndFileSearch(FileSearch& search) { search.reset(); }

}  // namespace korvessa
