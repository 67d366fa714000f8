/*
 * Keeps process-wide queues of scripted answers for the message box and the file dialog, plus
 * records of the requests they answered, all behind one mutex. The SetNext functions push to the
 * back of a queue. TakeFileDialogAnswer and TakeMessageAnswer pop from the front and append the
 * request to a record, which the Take...Runs and Take...Messages functions hand back and empty.
 * fileNames and fileTypes are always pushed and popped together, so their entries pair up by
 * position.
 */
#include "system/ui/dialogseams.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "core/charstep.h"

namespace korvessa {
namespace {

struct Seams {
  std::mutex mutex;
  std::deque<std::optional<Text>> fileNames;  // nothing: cancel
  std::deque<int> fileTypes;
  std::deque<int> messageAnswers;
  std::vector<ShownMessage> shownMessages;
  std::vector<FileDialogSettings> dialogRuns;
};

Seams& TheSeams() {
  static Seams* seams = new Seams;  // never destroyed: threads may outlive exit
  return *seams;
}

}  // namespace

void SetNextFileName(TextView path, int fileType) {
  Seams& s = TheSeams();
  std::lock_guard lock(s.mutex);
  s.fileNames.emplace_back(Text(path));
  s.fileTypes.push_back(fileType);
}

void SetNextFileDialogCancel() {
  Seams& s = TheSeams();
  std::lock_guard lock(s.mutex);
  s.fileNames.emplace_back(std::nullopt);
  s.fileTypes.push_back(-1);
}

void SetNextMessageAnswer(int button) {
  Seams& s = TheSeams();
  std::lock_guard lock(s.mutex);
  s.messageAnswers.push_back(button);
}

std::vector<ShownMessage> TakeShownMessages() {
  Seams& s = TheSeams();
  std::lock_guard lock(s.mutex);
  return std::exchange(s.shownMessages, {});
}

std::vector<FileDialogSettings> TakeFileDialogRuns() {
  Seams& s = TheSeams();
  std::lock_guard lock(s.mutex);
  return std::exchange(s.dialogRuns, {});
}

void ClearDialogAnswers() {
  Seams& s = TheSeams();
  std::lock_guard lock(s.mutex);
  s.fileNames.clear();
  s.fileTypes.clear();
  s.messageAnswers.clear();
  s.shownMessages.clear();
  s.dialogRuns.clear();
}

bool TakeFileDialogAnswer(const FileDialogSettings& settings, FileDialogAnswer& answer) {
  Seams& s = TheSeams();
  std::lock_guard lock(s.mutex);
  if (s.fileNames.empty()) return false;
  std::optional<Text> name = std::move(s.fileNames.front());
  s.fileNames.pop_front();
  const int fileType = s.fileTypes.front();
  s.fileTypes.pop_front();
  s.dialogRuns.push_back(settings);
  // An empty queued name also counts as a cancel, not only the nullopt of SetNextFileDialogCancel.
  answer.confirmed = name.has_value() && !name->empty();
  // A queued -1 keeps the dialog's own filter index, with a negative index read as 0; e.g.
  // filterIndex -2 gives type 0.
  answer.fileType = fileType >= 0 ? fileType : std::max(settings.filterIndex, 0);
  answer.path = answer.confirmed ? WithDefaultExtension(
                                       *name, ExtensionOfFileType(settings.filter, answer.fileType,
                                                                  settings.defaultExtension))
                                 : Text();
  return true;
}

bool TakeMessageAnswer(const ShownMessage& message, int& button) {
  Seams& s = TheSeams();
  std::lock_guard lock(s.mutex);
  if (s.messageAnswers.empty()) return false;
  button = s.messageAnswers.front();
  s.messageAnswers.pop_front();
  s.shownMessages.push_back(message);
  return true;
}

// Example: filter "Excel|*.xls|All|*.*". Index 0 skips one bar, so the pattern is "*.xls" and the
// result ".xls". Index 1 skips three bars, so the pattern is "*.*"; it holds a second '*', so
// defaultExtension is returned.
Text ExtensionOfFileType(TextView filter, int index, TextView defaultExtension) {
  // The pattern of entry `index` is the (2 index + 1)-th part.
  std::size_t start = 0;
  for (int part = 0; part < 2 * index + 1; ++part) {
    start = filter.find('|', start);
    if (start == TextView::npos) return Text(defaultExtension);
    ++start;
  }
  // With no bar after the pattern, find gives npos, and substr clamps the overlong count to the
  // end of the filter.
  const TextView pattern = filter.substr(start, filter.find('|', start) - start);
  if (pattern.size() < 3 || pattern.substr(0, 2) != "*." ||
      pattern.find_first_of("*?;", 2) != TextView::npos) {
    return Text(defaultExtension);
  }
  return Text(pattern.substr(1));
}

Text WithDefaultExtension(TextView name, TextView defaultExtension) {
  Text result(name);
  if (defaultExtension.empty() || defaultExtension == ".") return result;
  // Stepping by characters: a GBK trail byte may be 0x5C, the backslash.
  size_t nameStart = 0;
  for (size_t i = 0; i < name.size(); i += FileNameCharWidth(name[i])) {
    if (name[i] == '/' || name[i] == '\\') nameStart = i + 1;
  }
  nameStart = std::min(nameStart, name.size());
  // Example: "/tmp/out" with ".xls" has nameStart 5 and no dot in "out", so it gives
  // "/tmp/out.xls". "a.b/out" is extended too, because only the last component is searched.
  if (name.find('.', nameStart) != TextView::npos) return result;
  if (nameStart == name.size()) return result;  // a folder, not a file name
  // An extension given without its dot, such as "xls", still gives "out.xls".
  if (defaultExtension.front() != '.') result += '.';
  result += defaultExtension;
  return result;
}

}  // namespace korvessa
