#include "merge/reportsource.h"

#include <utility>

#include "sheets/workbooktext.h"

namespace korvessa {

ReportFileReader ReportSource::Reader() {
  return [this](std::size_t index, ByteBlock& bytes) { return Read(index, bytes); };
}

bool ReportSource::Read(std::size_t index, ByteBlock& bytes) {
  std::string error;
  if (!read_(index, bytes, error)) {
    bytes.clear();
    if (errors_ == ReportErrors::kSkip) return true;
    error_ = std::move(error);
    return false;
  }
  const WorkbookError workbook = ReportBytesAsText(bytes);
  if (workbook == WorkbookError::kNone || errors_ == ReportErrors::kSkip) return true;
  error_ = std::string(WorkbookErrorText(workbook));
  return false;
}

WorkbookError ReportBytesAsText(ByteBlock& bytes) {
  if (DetectWorkbook(bytes) == WorkbookKind::kNone) return WorkbookError::kNone;
  Text text;
  const WorkbookError error = WorkbookToText(bytes, text);
  // Another kind of document is read as text, as any other file.
  if (error == WorkbookError::kNotWorkbook) return WorkbookError::kNone;
  bytes = std::move(text);
  return error;
}

}  // namespace korvessa
