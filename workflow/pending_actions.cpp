// Actions whose implementation has not landed yet. Each one is removed from
// here when its real implementation arrives.
#include "workflow/actions.h"

namespace korvessa {

void OpenWorkingFolder() {}
void OpenConversionTemplate() {}
void RefreshReportFileList() {}
void MergeReports() {}
void ExportToFile() {}

}  // namespace korvessa
