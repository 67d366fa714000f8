/*
 * Copies one dropped report file into a folder. AddReportFile checks the source's kind and name,
 * makes the folder when needed, and looks for a file of that name already there: either the same
 * file, or one replaced only if the question says yes. It then reads the whole source and writes
 * it under its own name. The helpers compare suffixes in any letter case, take the name after the
 * last slash and compare files through their native paths.
 */
#include "app/reportdrop.h"

#include <filesystem>
#include <optional>
#include <string>

#include "core/text.h"
#include "system/files.h"
#include "system/nativepath.h"

namespace korvessa {
namespace {

// Only the text is lowered, so suffixes must be given in lower case: "A.XLS" matches ".xls".
bool EndsWithNoCase(TextView text, TextView suffix) {
  if (text.size() < suffix.size()) return false;
  const TextView end = text.substr(text.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char c = end[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

// The name after the last "/"; GBK second bytes are never "/".
TextView NameOf(TextView path) {
  const std::size_t slash = path.rfind('/');
  return slash == TextView::npos ? path : path.substr(slash + 1);
}

// Whether both paths name the same file.
bool SameFile(TextView a, TextView b) {
  const std::optional<std::string> first = NativePath(a);
  const std::optional<std::string> second = NativePath(b);
  // A path with no native form never counts as the same file.
  if (!first || !second) return false;
  std::error_code error;
  // With an error_code, equivalent reports failure as false instead of throwing.
  return std::filesystem::equivalent(*first, *second, error);
}

}  // namespace

bool IsReportFileName(TextView name) {
  return EndsWithNoCase(name, ".xls") || EndsWithNoCase(name, ".xlsx") ||
         EndsWithNoCase(name, ".txt");
}

DropOutcome AddReportFile(TextView source, TextView folder, const ReplaceQuestion& replace) {
  const FileKind kind = KindOfPath(source);
  // This comes before the name check, so a folder named "a.txt" still gives kFolder.
  if (kind == FileKind::kFolder) return DropOutcome::kFolder;
  const TextView name = NameOf(source);
  if (!IsReportFileName(name)) return DropOutcome::kNotAReport;
  // A report name whose path is missing or not a regular file.
  if (kind != FileKind::kRegular) return DropOutcome::kFailed;
  if (KindOfPath(folder) != FileKind::kFolder) CreateFolder(folder);
  const Text target = ConcatText(folder, "/", name);
  const FileKind there = KindOfPath(target);
  bool replacing = false;
  if (there != FileKind::kMissing) {
    if (SameFile(source, target)) return DropOutcome::kAlreadyThere;
    // Anything in the way that is not a regular file is kept without asking.
    if (there != FileKind::kRegular || !replace || !replace(name)) return DropOutcome::kSkipped;
    replacing = true;
  }
  ByteBlock bytes;
  FileError error;
  if (!ReadFile(source, bytes, error)) return DropOutcome::kFailed;
  // WriteFile writes an unnamed or hidden file in the folder and renames it
  // into place only when every byte is written.
  if (!WriteFile(target, {std::string_view(bytes.data(), bytes.size())}, error)) {
    return DropOutcome::kFailed;
  }
  return replacing ? DropOutcome::kReplaced : DropOutcome::kCopied;
}

}  // namespace korvessa
