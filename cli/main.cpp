// korvessa-merge [-o OUTPUT] [--format=text|xlsx] INPUT...
//
// Merges report files the way button ④ does and writes the text button ⑤
// would export, for batch and scripted use. Unlike the window it reports
// problems: a missing or unreadable input or an output that cannot be written
// is an error on standard error, with a non-zero exit status and no output.
// So is running short of memory, at any step: "FILE: not enough memory" for
// the file being read or written, else the step's name.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "merge/export.h"
#include "merge/exportworkbook.h"
#include "merge/merge.h"
#include "merge/reportsource.h"
#include "merge/template_texts.h"
#include "sheets/workbooktext.h"
#include "system/files.h"
#include "system/nativepath.h"

namespace {

using namespace korvessa;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Ends the program once the text is written, leaving the table, the text and
// the buffers to the system, which takes back all of the memory at once:
// freeing them piece by piece first would only take time.
[[noreturn]] void Done() { std::exit(0); }

constexpr std::string_view kUsage =
    "Usage: korvessa-merge [-o OUTPUT] [--format=text|xlsx] INPUT...\n"
    "Merge keyword report files (GBK text, tab-separated, five header lines) by\n"
    "keyword and write the merged table as GBK tab-separated text, or as an\n"
    "Excel workbook (.xlsx).\n"
    "\n"
    "Report workbooks (.xls of Excel 97 and later, .xlsx) are read directly:\n"
    "their active worksheet is merged as its tab-separated text save would be,\n"
    "whatever the file is called. A report file that starts with a UTF-16LE or\n"
    "UTF-8 byte order mark (a spreadsheet's \"Unicode text\" save) is converted to\n"
    "GBK (\"?\" for characters GBK lacks); a damaged one is read up to the damage,\n"
    "with a warning.\n"
    "\n"
    "Each INPUT is a report file or a folder; a folder stands for its *.txt,\n"
    "*.xls and *.xlsx files (any letter case) without the conversion template\n"
    "\"Xls\xE6\x89\xB9\xE9\x87\x8F\xE8\xBD\xAC"
    "txt\xE6\xA8\xA1\xE6\x9D\xBF.xls\", in the order the window lists\n"
    "them: names compared letter by letter (UTF-16 code units) after\n"
    "upper-casing, ties by their bytes. Files are merged in the order given.\n"
    "\n"
    "  -o, --output OUTPUT  write to OUTPUT instead of standard output (\"-\" is\n"
    "                       standard output). A regular file is replaced in one\n"
    "                       step, a read-only one is refused and a link is\n"
    "                       written through; a device, a pipe, a socket or an\n"
    "                       open descriptor's name (/dev/stdout, /dev/fd/N) is\n"
    "                       written directly, appending where it appends\n"
    "      --format FORMAT  text: GBK tab-separated text (the default; name the\n"
    "                       file .xls or .txt); xlsx: an Excel workbook with\n"
    "                       typed cells, for Excel and LibreOffice Calc\n"
    "                       without an import dialog (the default for an\n"
    "                       OUTPUT ending in .xlsx)\n"
    "  -h, --help           show this help and exit\n"
    "      --version        show the version and exit\n"
    "\n"
    "Exit status: 0 on success, 1 when an input cannot be read, the output\n"
    "cannot be written or memory runs short (nothing is written then), 2 on a\n"
    "usage error.\n";

void Complain(std::string_view what, std::string_view detail) {
  std::string line = "korvessa-merge: ";
  line.append(what);
  if (!detail.empty()) line.append(": ").append(detail);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
}

constexpr std::string_view kOutOfMemory = "not enough memory";

// Says that memory ran short at `what` (a file as given, or a step) without
// taking any memory itself.
void ComplainOutOfMemory(std::string_view what) {
  char line[4096];
  const int n =
      std::snprintf(line, sizeof line, "korvessa-merge: %.*s: %.*s\n",
                    static_cast<int>(std::min<std::size_t>(what.size(), 3000)), what.data(),
                    static_cast<int>(kOutOfMemory.size()), kOutOfMemory.data());
  if (n > 0)
    std::fwrite(line, 1, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof line - 1),
                stderr);
}

int UsageError(std::string_view what) {
  Complain(what, {});
  std::fputs("Try 'korvessa-merge --help'.\n", stderr);
  return kExitUsage;
}

// Whether an output's name ends in ".xlsx", in any letter case.
bool EndsWithXlsx(std::string_view name) {
  constexpr std::string_view kExtension = ".xlsx";
  if (name.size() < kExtension.size()) return false;
  const std::string_view end = name.substr(name.size() - kExtension.size());
  for (std::size_t i = 0; i < end.size(); ++i) {
    const char c = end[i] >= 'A' && end[i] <= 'Z' ? static_cast<char>(end[i] - 'A' + 'a') : end[i];
    if (c != kExtension[i]) return false;
  }
  return true;
}

// The program's form of a path given on the command line, and back for
// messages; every native path has a GBK form that gives it back exactly.
Text FromArgument(std::string_view native) { return GbkPathFromNative(native); }
std::string Shown(TextView path) { return NativePath(path).value_or(std::string(path)); }

// Adds the report files an INPUT stands for: a folder its reports, anything
// else itself (whether it can be read shows when it is). False (after a
// message) when a folder cannot be listed.
bool CollectInput(std::string_view input, TextList& files) {
  const Text path = FromArgument(input);
  if (KindOfPath(path) != FileKind::kFolder) {
    files.push_back(path);
    return true;
  }
  std::vector<Text> names;
  FileError error;
  if (!ListFolder(path, {"*.txt", "*.xls", "*.xlsx"}, kNonFolderEntries, names, error)) {
    Complain(input, error.message);
    return false;
  }
  // The conversion template the window writes into the working folder is a
  // workbook, but not a report. Its name there starts with a separator.
  const TextView templateName = TextView(template_texts::kTemplateFileName).substr(1);
  const Text folder = !path.empty() && path.back() == '/' ? path : path + "/";
  for (const Text& name : names) {
    if (name != templateName) files.push_back(folder + name);
  }
  return true;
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
  // Lines are counted only for a terminal to show.
  bool CountsLines() const override { return on_; }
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

// What the program is doing, for the message when memory runs short: an
// input or the output as given, or the name of a step.
std::string_view step = "korvessa-merge";

int Run(int argc, char** argv) {
  // Views of the arguments, which live as long as the program.
  std::string_view output;
  bool toFile = false;
  std::string format;
  std::vector<std::string_view> inputs;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!options || arg.empty() || arg[0] != '-' || arg == "-") {
      inputs.push_back(arg);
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
      output = arg.substr(9);
      toFile = true;
    } else if (arg == "--format") {
      if (i + 1 >= argc) return UsageError("--format needs text or xlsx");
      format = argv[++i];
    } else if (arg.rfind("--format=", 0) == 0) {
      format = std::string(arg.substr(9));
    } else if (arg.rfind("-o", 0) == 0) {
      output = arg.substr(2);
      toFile = true;
    } else {
      return UsageError("unknown option " + std::string(arg));
    }
  }
  if (inputs.empty()) return UsageError("no input given");
  if (toFile && output.empty()) return UsageError("empty output file name");
  if (output == "-") toFile = false;
  if (format.empty()) format = toFile && EndsWithXlsx(output) ? "xlsx" : "text";
  if (format != "text" && format != "xlsx") {
    return UsageError("unknown format " + format + " (text or xlsx)");
  }
  const bool workbook = format == "xlsx";
  if (workbook && !toFile && isatty(STDOUT_FILENO) == 1) {
    return UsageError("a workbook is not written to a terminal; give -o FILE.xlsx");
  }

  TextList files;
  for (const auto& input : inputs) {
    step = input;
    if (!CollectInput(input, files)) return kExitFailure;
  }

  // The first file that cannot be read, or a workbook that cannot be, stops
  // the run.
  ReportSource source(files, ReportErrors::kStop);
  step = "merge";
  auto table = std::make_unique<KeywordTableModel>();
  TerminalProgress progress(isatty(STDERR_FILENO) == 1);
  const MergeResult result = MergeReportFiles(source, *table, progress);
  if (result.outcome == MergeOutcome::kOutOfMemory) {
    // The table's memory goes first, so that the message has some.
    table.reset();
    if (result.failedFile == kNoFile) {
      ComplainOutOfMemory(step);
    } else {
      try {
        ComplainOutOfMemory(Shown(files[result.failedFile]));
      } catch (const std::bad_alloc&) {
        ComplainOutOfMemory(files[result.failedFile]);
      }
    }
    return kExitFailure;
  }
  // Damaged files were merged as far as they go; the warnings follow the
  // progress line. A file read ahead of a failed one was never merged.
  for (const ReportSource::Warning& warning : source.Warnings()) {
    if (result.outcome == MergeOutcome::kCompleted || warning.index < result.failedFile) {
      Complain(Shown(files[warning.index]), warning.text);
    }
  }
  if (result.outcome != MergeOutcome::kCompleted) {
    Complain(Shown(files[result.failedFile]), source.Error());
    return kExitFailure;
  }

  FileError error;
  OutputFile out;
  const std::string_view shown = toFile ? output : std::string_view("standard output");
  // A file that cannot be written for want of memory is no fault of the
  // file: the run ends as out of memory.
  const auto failed = [&](std::string_view reason) {
    if (error.code == ENOMEM) throw std::bad_alloc();
    Complain(shown, reason);
    return kExitFailure;
  };
  if (toFile ? !out.OpenOutput(FromArgument(output), error) : !out.OpenStandardOutput(error)) {
    return failed(error.message);
  }
  step = "export";
  if (workbook) {
    std::string path;
    std::string reason;
    if (!out.ContentPath(path, error)) return failed(error.message);
    if (!WriteExportWorkbook(path, KeywordTableTitles(), *table, reason)) return failed(reason);
  } else {
    // The file buffers, spent, take the rendered text: memory already
    // entered costs less than fresh memory.
    std::vector<ByteBlock> spent;
    source.LeaveBuffers(spent);
    Text first = spent.empty() ? Text() : std::move(spent[0]);
    Text second = spent.size() < 2 ? Text() : std::move(spent[1]);
    RenderExport(*table, KeywordTableTitles(), first, second);
    // The table is rendered: its memory is the write's.
    table.reset();
    step = shown;
    if (!out.Write(first, error) || !out.Write(second, error)) return failed(error.message);
  }
  step = shown;
  if (!out.Finish(error)) return failed(error.message);
  Done();
}

}  // namespace

int main(int argc, char** argv) {
  // Nothing is written before the whole text is rendered, and a file is
  // replaced in one step: a run that stops here leaves every file as it was.
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    ComplainOutOfMemory(step);
    return kExitFailure;
  }
}
