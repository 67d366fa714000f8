// The working folder and the listing of its report files.
//
// The actions of buttons ① and ③ (OpenWorkingFolder, RefreshReportFileList)
// are declared in workflow/actions.h.
#pragma once

#include <functional>

#include "core/text.h"

namespace korvessa {

// The working folder "宝贝转换关键词存放", chosen afresh at each call:
// - beside the program, the run directory followed by "/宝贝转换关键词存放", while
//   the program's folder is one this user can write (a build folder, a copy
//   of the program in a folder of its own);
// - otherwise (a program installed for the system, whose folder the user
//   cannot write, or any folder under /usr, /bin or /sbin, which belong to
//   the package manager even for root) in the user's documents folder, or in
//   the home folder when there is no documents folder.
Text WorkingFolderPath();

// Where the save dialog of the export starts: the empty text (the platform's
// default, the program's folder) while the working folder lies beside the
// program; otherwise the working folder, or while it does not exist yet the
// folder it is to be made in.
Text SaveDialogStartFolder();

// Test seam: while installed, decides whether a folder is writable instead of
// the file system's permissions (which do not stop root).
using FolderWritableCheck = std::function<bool(TextView folder)>;
void SetFolderWritableCheckForTesting(FolderWritableCheck check);

// Appends to `target` every entry of `folder` matching `namePattern` that is
// not a folder, in the desktop file system's order (ListFolder), as the folder (with a "/" added
// when it ends in neither "/" nor "\") followed by the name when `withFolder`, else the bare name.
// Pumps the window's events after each entry. Returns the size of `target` afterwards.
int CollectFiles(TextView folder, TextView namePattern, TextList& target, bool withFolder);

}  // namespace korvessa
