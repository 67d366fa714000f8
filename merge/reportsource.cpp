#include "merge/reportsource.h"

#include <new>
#include <utility>

#include "sheets/workbooktext.h"

namespace korvessa {

namespace {

// Whether text starts with a byte order mark, which its first few bytes show.
bool StartsAsUnicodeText(TextView bytes) {
  ByteBlock head(bytes.substr(0, 8));
  return UnicodeTextToGbk(head).unicode;
}

}  // namespace

// The pending bytes of a file as the source hands them to the merge: a file
// whose rest cannot be read is handled by the source's rule.
class ReportSource::Pending : public PendingBytes {
 public:
  Pending(std::shared_ptr<PendingBytes> file, ReportSource& source)
      : file_(std::move(file)), source_(source) {}

  bool ReadAt(std::size_t offset, char* to, std::size_t size, std::size_t& got,
              std::string& error) override {
    return file_->ReadAt(offset, to, size, got, error);
  }

  bool Finish(const std::string* error, ByteBlock& bytes) override {
    const bool merged = file_->Finish(error, bytes);
    if (error == nullptr) return merged;
    bytes.clear();
    if (source_.errors_ == ReportErrors::kSkip) return true;
    source_.error_ = *error;
    return false;
  }

 private:
  std::shared_ptr<PendingBytes> file_;
  ReportSource& source_;
};

ReportSource::ReportSource(ReportFileRead read, ReportErrors errors)
    : ReportSource(
          [read = std::move(read)](std::size_t index, ReportBytes& bytes, std::string& error) {
            bytes.ReleaseHeld();
            return read(index, bytes.own, error);
          },
          errors) {}

ReportBytesReader ReportSource::Reader() {
  return [this](std::size_t index, ReportBytes& bytes) { return Read(index, bytes); };
}

bool ReportSource::Read(std::size_t index, ByteBlock& bytes) {
  ReportBytes read;
  read.own = std::move(bytes);
  read.own.clear();
  bool ok = Read(index, read);
  if (ok && read.pending) ok = ReadPendingBytes(read);
  bytes = read.holder ? ByteBlock(read.held) : std::move(read.own);
  return ok;
}

bool ReportSource::Read(std::size_t index, ReportBytes& bytes) {
  std::string error;
  if (!read_(index, bytes, error)) {
    bytes.Clear();
    if (errors_ == ReportErrors::kSkip) return true;
    error_ = std::move(error);
    return false;
  }
  if (bytes.pending) {
    bytes.pending = std::make_shared<Pending>(std::move(bytes.pending), *this);
    // A plain text is merged as it is, so the merge may read the rest of it
    // as it likes. A file that is to be converted is read whole first.
    const TextView head(bytes.own.data(), bytes.pendingFrom);
    if (DetectWorkbook(head) == WorkbookKind::kNone && !StartsAsUnicodeText(head)) return true;
    if (!ReadPendingBytes(bytes)) return false;
  }
  UnicodeTextFile unicode;
  WorkbookError workbook = WorkbookError::kNone;
  if (bytes.holder && DetectWorkbook(bytes.held) != WorkbookKind::kNone) {
    // A workbook is read where it is held; only its text is kept.
    workbook = WorkbookToText(bytes.held, bytes.own);
    // Another kind of document is read as text, as any other file.
    if (workbook == WorkbookError::kNotWorkbook) return true;
    bytes.holder.reset();
    bytes.held = {};
  } else {
    if (bytes.holder) {
      // Not a workbook (just seen): only a Unicode text is converted.
      if (!StartsAsUnicodeText(bytes.held)) return true;
      bytes.own.assign(bytes.held);
      bytes.holder.reset();
      bytes.held = {};
    }
    workbook = ReportBytesAsText(bytes.own, &unicode);
  }
  // Running short of memory is no fault of the file: it ends the run, under
  // either rule.
  if (workbook == WorkbookError::kOutOfMemory) {
    bytes.Clear();
    throw std::bad_alloc();
  }
  if (unicode.damage != UnicodeTextDamage::kNone) {
    warnings_.push_back({index, UnicodeDamageText(unicode)});
  }
  if (workbook == WorkbookError::kNone || errors_ == ReportErrors::kSkip) return true;
  bytes.Clear();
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
