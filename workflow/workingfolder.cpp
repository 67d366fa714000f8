#include "workflow/workingfolder.h"

#include <mutex>
#include <vector>

#include "core/charstep.h"
#include "system/controls.h"
#include "system/files.h"
#include "system/shell.h"
#include "system/userfolders.h"
#include "workflow/actions.h"
#include "workflow/control_texts.h"
#include "workflow/folder_texts.h"
#include "workflow/reportfilelist.h"

namespace korvessa {
namespace {

std::mutex writableCheckMutex;
FolderWritableCheck writableCheck;

bool Writable(TextView folder) {
  FolderWritableCheck check;
  {
    std::lock_guard lock(writableCheckMutex);
    check = writableCheck;
  }
  return check ? check(folder) : FolderWritable(folder);
}

// The package manager's program folders: user data never goes there, not even
// when root runs the program.
bool InSystemProgramTree(TextView folder) {
  for (TextView root : {TextView("/usr"), TextView("/bin"), TextView("/sbin")}) {
    if (folder.substr(0, root.size()) == root &&
        (folder.size() == root.size() || folder[root.size()] == '/')) {
      return true;
    }
  }
  return false;
}

// The folder the working folder lies in, and whether that is the program's.
struct WorkingFolderPlace {
  Text parent;
  bool besideProgram = false;
};

WorkingFolderPlace ChooseWorkingFolderPlace() {
  Text program = RunDirectory();
  if (!InSystemProgramTree(program) && Writable(program)) return {program, true};
  Text documents = DocumentsFolder();
  return {documents.empty() ? HomeFolder() : documents, false};
}

// One complete listing: the list and the box are emptied, then filled with the
// paths found. The box gets the whole text at once; it ends up exactly as one
// append per path followed by "\r\n" would leave it.
void ListReportFilesOnce() {
  SetControlText(control_texts::kEditName, {});
  ReportFileListClear();
  TextList found;
  CollectFiles(WorkingFolderPath(), folder_texts::kReportPattern, found, true);
  Text box;
  for (const Text& path : found) {
    ReportFileListAppend(path);
    box += path;
    box += folder_texts::kLineEnd;
  }
  if (!box.empty()) EditAppend(control_texts::kEditName, box);
}

// Whether the text ends in a "/" or "\" character; the second byte of a
// double-byte character (乗 is 0x81 0x5C) is not one.
bool EndsWithSeparator(TextView text) {
  bool last = false;
  for (size_t i = 0; i < text.size();) {
    last = text[i] == '/' || text[i] == '\\';
    i += FileNameCharWidth(text[i]);
  }
  return last;
}

}  // namespace

Text WorkingFolderPath() {
  return ConcatText(ChooseWorkingFolderPlace().parent, folder_texts::kWorkingFolderSuffix);
}

Text SaveDialogStartFolder() {
  WorkingFolderPlace place = ChooseWorkingFolderPlace();
  if (place.besideProgram) return {};
  Text folder = ConcatText(place.parent, folder_texts::kWorkingFolderSuffix);
  return PathExists(folder) ? folder : place.parent;
}

void SetFolderWritableCheckForTesting(FolderWritableCheck check) {
  std::lock_guard lock(writableCheckMutex);
  writableCheck = std::move(check);
}

int CollectFiles(TextView folder, TextView namePattern, TextList& target, bool withFolder) {
  Text d(folder);
  if (!EndsWithSeparator(d)) d += folder_texts::kFolderSeparator;
  // The whole folder is read first, for its names in the desktop's order;
  // the window still reacts between the entries it appends.
  std::vector<Text> names;
  FileError ignored;
  ListFolder(d, {namePattern}, kNonFolderEntries, names, ignored);
  for (const Text& name : names) {
    TextListAppend(target, withFolder ? ConcatText(d, name) : name);
    PumpEvents();
  }
  return TextListSize(target);
}

void OpenWorkingFolder() {
  Text folder = WorkingFolderPath();
  // A file of that name counts as existing too; nothing is created then.
  if (!PathExists(folder)) CreateFolder(folder);
  ShellOpen(folder);
}

void RefreshReportFileList() {
  // A click on ③ while a listing pumps events must not nest: the running
  // listing would go on filling the list the nested one has just rebuilt and
  // leave paths in it twice. The click is remembered instead, and the listing
  // starts over once it is complete, so it still sees the folder as it is
  // after the click.
  static bool listing = false;
  static bool listAgain = false;
  if (listing) {
    listAgain = true;
    return;
  }
  struct Running {
    Running() { listing = true; }
    ~Running() { listing = false; }
  } running;
  do {
    listAgain = false;
    ListReportFilesOnce();
  } while (listAgain);
}

}  // namespace korvessa
