// The five button actions of the main window.
#pragma once

#include "core/text.h"

namespace korvessa {

// ① create the working folder when missing and open it.
void OpenWorkingFolder();
// ② write the conversion template into the working folder when missing and open it.
void OpenConversionTemplate();
// ③ list the working folder's report files into the list and the edit box.
void RefreshReportFileList();
// ④ merge every listed report into the keyword table (runs on its own thread).
void MergeReports();
// ⑤ export the keyword table to a file the user names.
void ExportToFile();

// Says that memory ran short (a message box "内存不足"), after emptying the list
// view `table` when one is named. Takes care not to fail itself.
void ShowOutOfMemory(TextView table = {});

}  // namespace korvessa
