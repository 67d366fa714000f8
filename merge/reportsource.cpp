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
  UnicodeTextFile unicode;
  const WorkbookError workbook = ReportBytesAsText(bytes, &unicode);
  if (unicode.damage != UnicodeTextDamage::kNone) {
    warnings_.push_back({index, UnicodeDamageText(unicode)});
  }
  if (workbook == WorkbookError::kNone || errors_ == ReportErrors::kSkip) return true;
  error_ = std::string(WorkbookErrorText(workbook));
  return false;
}

WorkbookError ReportBytesAsText(ByteBlock& bytes, UnicodeTextFile* unicode) {
  if (unicode != nullptr) *unicode = {};
  if (DetectWorkbook(bytes) == WorkbookKind::kNone) {
    const UnicodeTextFile file = UnicodeTextToGbk(bytes);
    if (unicode != nullptr) *unicode = file;
    return WorkbookError::kNone;
  }
  Text text;
  const WorkbookError error = WorkbookToText(bytes, text);
  // Another kind of document is read as text, as any other file.
  if (error == WorkbookError::kNotWorkbook) return WorkbookError::kNone;
  bytes = std::move(text);
  return error;
}

std::string UnicodeDamageText(const UnicodeTextFile& file) {
  const std::string at = std::to_string(file.damageOffset);
  switch (file.damage) {
    case UnicodeTextDamage::kNone:
      break;
    case UnicodeTextDamage::kOddByteCount:
      return "warning: UTF-16 text with an odd number of bytes; read up to byte " + at;
    case UnicodeTextDamage::kUnpairedSurrogate:
      return "warning: UTF-16 text with an unpaired surrogate at byte " + at + "; read up to there";
    case UnicodeTextDamage::kInvalidUtf8:
      return "warning: invalid UTF-8 at byte " + at + "; read up to there";
  }
  return {};
}

}  // namespace korvessa
