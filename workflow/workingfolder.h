// The working folder and the listing of its report files.
//
// The actions of buttons ① and ③ (OpenWorkingFolder, RefreshReportFileList)
// are declared in workflow/actions.h.
#pragma once

#include "core/text.h"

namespace korvessa {

// The run directory followed by "/宝贝转换关键词存放"; computed at each call.
Text WorkingFolderPath();

// Appends to `target` every entry of `folder` matching `namePattern` that is
// not a folder, in the desktop file system's order (ListFolder), as the folder
// (with a backslash added when it has none at the end) followed by the name
// when `withFolder`, else the bare name. Pumps the window's events after each
// entry. Returns the size of `target` afterwards.
int CollectFiles(TextView folder, TextView namePattern, TextList& target, bool withFolder);

}  // namespace korvessa
