// korvessa-merge [-o OUTPUT] INPUT...
//
// Merges report files the way button ④ does and writes the text button ⑤
// would export, for batch and scripted use. Unlike the window it reports
// problems: a missing or unreadable input or an output that cannot be written
// is an error on standard error, with a non-zero exit status and no output.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/encoding.h"
#include "merge/export.h"
#include "merge/merge.h"
#include "merge/template_texts.h"
#include "sheets/workbooktext.h"
#include "system/nativepath.h"

namespace {

using namespace korvessa;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr std::string_view kUsage =
    "Usage: korvessa-merge [-o OUTPUT] INPUT...\n"
    "Merge keyword report files (GBK text, tab-separated, five header lines) by\n"
    "keyword and write the merged table as GBK tab-separated text.\n"
    "\n"
    "Report workbooks (.xls of Excel 97 and later, .xlsx) are read directly:\n"
    "their active worksheet is merged as its tab-separated text save would be,\n"
    "whatever the file is called. A report file that starts with a UTF-16LE or\n"
    "UTF-8 byte order mark (a spreadsheet's \"Unicode text\" save) is converted to\n"
    "GBK (\"?\" for characters GBK lacks); a damaged one is read up to the damage,\n"
    "with a warning.\n"
    "\n"
    "Each INPUT is a report file or a folder; a folder stands for its *.txt,\n"
    "*.xls and *.xlsx files (any letter case) in byte order of their names,\n"
    "without the conversion template \"Xls\xE6\x89\xB9\xE9\x87\x8F\xE8\xBD\xAC"
    "txt\xE6\xA8\xA1\xE6\x9D\xBF.xls\". Files are merged in the order given.\n"
    "\n"
    "  -o, --output OUTPUT  write to OUTPUT (replaced in one step) instead of\n"
    "                       standard output\n"
    "  -h, --help           show this help and exit\n"
    "      --version        show the version and exit\n"
    "\n"
    "Exit status: 0 on success, 1 when an input cannot be read or the output\n"
    "cannot be written (nothing is written then), 2 on a usage error.\n";

void Complain(std::string_view what, std::string_view detail) {
  std::string line = "korvessa-merge: ";
  line.append(what);
  if (!detail.empty()) line.append(": ").append(detail);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// What a damaged Unicode report file lost.
std::string DamageText(const UnicodeTextFile& file) {
  const std::string at = std::to_string(file.damageOffset);
  switch (file.damage) {
    case UnicodeTextDamage::kNone:
      break;
    case UnicodeTextDamage::kOddByteCount:
      return "warning: UTF-16 text with an odd number of bytes; read up to byte " + at;
    case UnicodeTextDamage::kUnpairedSurrogate:
      return "warning: UTF-16 text with an unpaired surrogate at byte " + at + "; read up to there";
    case UnicodeTextDamage::kInvalidUtf8:
      return "warning: invalid UTF-8 at byte " + at + "; read up to there";
  }
  return {};
}

int UsageError(std::string_view what) {
  Complain(what, {});
  std::fputs("Try 'korvessa-merge --help'.\n", stderr);
  return kExitUsage;
}

bool EndsWithNoCase(std::string_view name, std::string_view ending) {
  if (name.size() < ending.size()) return false;
  const std::string_view tail = name.substr(name.size() - ending.size());
  for (std::size_t i = 0; i < tail.size(); ++i) {
    const char c = tail[i] >= 'A' && tail[i] <= 'Z' ? static_cast<char>(tail[i] | 0x20) : tail[i];
    if (c != ending[i]) return false;
  }
  return true;
}

bool IsReportName(std::string_view name) {
  if (EndsWithNoCase(name, ".txt")) return true;
  if (!EndsWithNoCase(name, ".xls") && !EndsWithNoCase(name, ".xlsx")) return false;
  // The conversion template the window writes into the working folder is a
  // workbook, but not a report. Its GBK name there starts with a separator.
  return "/" + GbkPathFromNative(name) != template_texts::kTemplateFileName;
}

std::string Join(const std::string& folder, const std::string& name) {
  return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Adds the report files an INPUT stands for; false (after a message) when it
// cannot be used.
bool CollectInput(const std::string& input, std::vector<std::string>& files) {
  struct stat st;
  if (stat(input.c_str(), &st) != 0) {
    Complain(input, std::strerror(errno));
    return false;
  }
  if (S_ISREG(st.st_mode)) {
    if (access(input.c_str(), R_OK) != 0) {
      Complain(input, std::strerror(errno));
      return false;
    }
    files.push_back(input);
    return true;
  }
  if (!S_ISDIR(st.st_mode)) {
    Complain(input, "not a file or folder");
    return false;
  }
  DIR* dir = opendir(input.c_str());
  if (dir == nullptr) {
    Complain(input, std::strerror(errno));
    return false;
  }
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (!IsReportName(name)) continue;
    struct stat entrySt;
    // Sub-folders are not reports, even when their names end in .txt.
    if (stat(Join(input, name).c_str(), &entrySt) == 0 && S_ISDIR(entrySt.st_mode)) continue;
    names.push_back(name);
  }
  closedir(dir);
  // std::string compares its bytes as unsigned values: byte order.
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    const std::string path = Join(input, name);
    if (access(path.c_str(), R_OK) != 0) {
      Complain(path, std::strerror(errno));
      return false;
    }
    files.push_back(path);
  }
  return true;
}

// Reads a whole file; on failure `error` says why.
bool ReadFile(const std::string& path, ByteBlock& bytes, std::string& error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = S_ISREG(st.st_mode) ? std::strerror(errno) : "not a file";
    close(fd);
    return false;
  }
  bytes.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  for (;;) {
    if (got == bytes.size()) bytes.resize(got + 65536);  // the file may have grown
    const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::strerror(errno);
      close(fd);
      return false;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  close(fd);
  return true;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Writes the file beside its final name and moves it into place, so readers
// never see half a file and a failure leaves an existing file as it was.
bool WriteOutput(const std::string& path, std::string_view text, std::string& error) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temporary = Join(folder, "." + name + ".XXXXXX");
  const int fd = mkstemp(temporary.data());
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  // The new file gets the old file's permissions, or the usual ones.
  struct stat st;
  mode_t mode = 0;
  if (stat(path.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  bool ok = fchmod(fd, mode) == 0 && WriteAll(fd, text) && fsync(fd) == 0;
  if (!ok) error = std::strerror(errno);
  if (close(fd) != 0 && ok) {
    ok = false;
    error = std::strerror(errno);
  }
  if (ok && rename(temporary.c_str(), path.c_str()) != 0) {
    ok = false;
    error = std::strerror(errno);
  }
  if (!ok) unlink(temporary.c_str());
  return ok;
}

// Shows "file i/n, lines j/m" on one terminal line, at most ten times a second.
class TerminalProgress : public MergeSink {
 public:
  explicit TerminalProgress(bool on) : on_(on) {}

  bool FileStarted(std::size_t number, std::size_t count) override {
    number_ = number;
    count_ = count;
    lines_ = 0;
    Show(0, false);
    return true;
  }
  bool FileLinesCounted(std::size_t lines) override {
    lines_ = lines;
    return true;
  }
  bool LinesMerged(std::size_t done, KeywordTableModel&) override {
    Show(done, false);
    return true;
  }
  void Finished(KeywordTableModel&, const MergeResult&) override {
    if (on_ && shown_) std::fputs("\r\033[K", stderr);
  }

 private:
  void Show(std::size_t done, bool force) {
    if (!on_) return;
    const auto now = std::chrono::steady_clock::now();
    if (!force && shown_ && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    shown_ = true;
    std::fprintf(stderr, "\r\033[Kkorvessa-merge: file %zu/%zu, line %zu/%zu", number_, count_,
                 done, lines_);
    std::fflush(stderr);
  }

  bool on_;
  bool shown_ = false;
  std::size_t number_ = 0;
  std::size_t count_ = 0;
  std::size_t lines_ = 0;
  std::chrono::steady_clock::time_point last_;
};

int Run(int argc, char** argv) {
  std::string output;
  bool toFile = false;
  std::vector<std::string> inputs;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!options || arg.empty() || arg[0] != '-' || arg == "-") {
      inputs.emplace_back(arg);
    } else if (arg == "--") {
      options = false;
    } else if (arg == "-h" || arg == "--help") {
      std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
      return 0;
    } else if (arg == "--version") {
      std::printf("korvessa-merge %s\n", KORVESSA_VERSION);
      return 0;
    } else if (arg == "-o" || arg == "--output") {
      if (i + 1 >= argc) return UsageError(std::string(arg) + " needs a file name");
      output = argv[++i];
      toFile = true;
    } else if (arg.rfind("--output=", 0) == 0) {
      output = std::string(arg.substr(9));
      toFile = true;
    } else if (arg.rfind("-o", 0) == 0) {
      output = std::string(arg.substr(2));
      toFile = true;
    } else {
      return UsageError("unknown option " + std::string(arg));
    }
  }
  if (inputs.empty()) return UsageError("no input given");
  if (toFile && output.empty()) return UsageError("empty output file name");

  std::vector<std::string> files;
  for (const auto& input : inputs) {
    if (!CollectInput(input, files)) return kExitFailure;
  }

  std::string readError;
  // Damaged files are merged as far as they go; the warnings follow the
  // progress line.
  std::mutex warningsLock;
  std::vector<std::pair<std::size_t, std::string>> warnings;
  KeywordTableModel table;
  TerminalProgress progress(isatty(STDERR_FILENO) == 1);
  const MergeResult result = MergeReportFiles(
      files.size(),
      [&](std::size_t index, ByteBlock& bytes) {
        if (!ReadFile(files[index], bytes, readError)) return false;
        UnicodeTextFile unicode;
        const WorkbookError error = ReportBytesAsText(bytes, &unicode);
        if (unicode.damage != UnicodeTextDamage::kNone) {
          const std::lock_guard<std::mutex> lock(warningsLock);
          warnings.emplace_back(index, DamageText(unicode));
        }
        if (error == WorkbookError::kNone) return true;
        readError = WorkbookErrorText(error);
        return false;
      },
      table, progress);
  {
    const std::lock_guard<std::mutex> lock(warningsLock);
    for (const auto& [index, warning] : warnings) {
      // A file read ahead of a failed one was never merged.
      if (result.outcome == MergeOutcome::kCompleted || index < result.failedFile) {
        Complain(files[index], warning);
      }
    }
  }
  if (result.outcome != MergeOutcome::kCompleted) {
    Complain(files[result.failedFile], readError);
    return kExitFailure;
  }

  const Text text = RenderExportText(table);
  std::string writeError;
  if (toFile) {
    if (!WriteOutput(output, text, writeError)) {
      Complain(output, writeError);
      return kExitFailure;
    }
    return 0;
  }
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    Complain("standard output", std::strerror(errno));
    return kExitFailure;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return Run(argc, argv); }
