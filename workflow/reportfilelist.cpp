/*
 * Keeps the process-wide list of report paths behind one mutex, which every function takes. The
 * snapshot returns a copy, so its caller reads that copy without holding the lock.
 */
#include "workflow/reportfilelist.h"

#include <mutex>

namespace korvessa {
namespace {

std::mutex listMutex;
TextList reportFiles;

}  // namespace

void ReportFileListClear() {
  std::lock_guard lock(listMutex);
  TextListClear(reportFiles);
}

void ReportFileListAppend(TextView path) {
  std::lock_guard lock(listMutex);
  TextListAppend(reportFiles, path);
}

TextList ReportFileListSnapshot() {
  std::lock_guard lock(listMutex);
  return reportFiles;
}

void ReleaseReportFileList() {
  std::lock_guard lock(listMutex);
  TextList().swap(reportFiles);
}

}  // namespace korvessa
