// ReportFileList: the process-wide list of report file paths (GBK), filled by
// the listing and read by the merge. Access is synchronised; the merge works on
// a snapshot taken when it starts.
#pragma once

#include "core/text.h"

namespace korvessa {

void ReportFileListClear();
void ReportFileListAppend(TextView path);
TextList ReportFileListSnapshot();
// Releases every text; registered for the end of the program.
void ReleaseReportFileList();

}  // namespace korvessa
