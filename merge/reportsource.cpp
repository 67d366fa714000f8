#include "merge/reportsource.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "core/largepages.h"
#include "merge/mergescan.h"
#include "sheets/workbooktext.h"
#include "system/files.h"

namespace korvessa {

namespace {

// Bytes read when a file is opened, before the rest is left to the pieces:
// enough to tell what kind of file it is.
constexpr std::size_t kHeadBytes = std::size_t{64} << 10;
// Bytes read at a time as one piece: small enough that the thread that adds
// up lines is not kept from them for long.
constexpr std::size_t kPieceBytes = std::size_t{256} << 10;
// Bytes read at a time when the lines of a large text are counted.
constexpr std::size_t kCountBytes = std::size_t{1} << 20;

// Whether text starts with a byte order mark, which its first few bytes show.
bool StartsAsUnicodeText(TextView bytes) {
  ByteBlock head(bytes.substr(0, 8));
  return UnicodeTextToGbk(head).unicode;
}

// Makes `bytes` `size` bytes long, keeping its first `keep` bytes; new room
// is offered for large pages, and bytes beyond `keep` are not copied to it.
void SizeBuffer(ByteBlock& bytes, std::size_t size, std::size_t keep) {
  if (size > bytes.capacity()) {
    bytes.resize(std::min(keep, bytes.size()));
    ReserveLargeBlock(bytes, size);
  }
  bytes.resize(size);
}

// Bytes of the file, at its size when opened, from `offset` on.
std::uint64_t BytesAfter(const ReportFile& file, std::uint64_t offset) {
  return file.Size() > offset ? file.Size() - offset : 0;
}

// A report file on disk.
class DiskReportFile final : public ReportFile {
 public:
  explicit DiskReportFile(std::unique_ptr<ReadableFile> file) : file_(std::move(file)) {}

  std::uint64_t Size() const override { return file_->Size(); }
  bool ReadAt(std::uint64_t offset, char* to, std::size_t size, std::size_t& got,
              std::string& error) override {
    FileError failure;
    if (file_->ReadAt(offset, to, size, got, failure)) return true;
    if (failure.code == ENOMEM) throw std::bad_alloc();
    error = std::move(failure.message);
    return false;
  }

 private:
  std::unique_ptr<ReadableFile> file_;
};

}  // namespace

// The bytes of the part begun and not yet ended, read in pieces by whichever
// thread has time: the thread that adds up lines reads them while it waits
// for lines, and the reading thread reads what is left when it ends the part.
class ReportSource::PieceReader {
 public:
  // Starts reading bytes [begin, end) of `data` from the file, byte `begin`
  // being the file's byte `fileOffset`.
  void Start(ReportFile* file, char* data, std::size_t begin, std::size_t end,
             std::uint64_t fileOffset) {
    std::lock_guard lock(mutex_);
    file_ = file;
    data_ = data;
    begin_ = begin;
    end_ = end;
    readEnd_ = end;
    fileOffset_ = fileOffset - begin;
    inFlight_ = 0;
    firstZero_ = TextView::npos;
    failed_ = false;
    error_.clear();
    exception_ = nullptr;
  }

  // Reads one piece that no thread is reading yet; false when there is none.
  bool ReadPiece() {
    std::size_t at = 0;
    std::size_t size = 0;
    ReportFile* file = nullptr;
    char* data = nullptr;
    std::uint64_t fileOffset = 0;
    {
      std::lock_guard lock(mutex_);
      if (file_ == nullptr || failed_ || begin_ >= end_) return false;
      // From the end down: the start, which is scanned first, is read last,
      // mostly by the thread that scans it, and is still in its cache then.
      size = std::min(kPieceBytes, end_ - begin_);
      end_ -= size;
      at = end_;
      ++inFlight_;
      file = file_;
      data = data_;
      fileOffset = fileOffset_;
    }
    std::size_t got = 0;
    std::string error;
    bool ok = false;
    std::exception_ptr exception;
    // The text ends at its first zero byte: each piece is looked through
    // while it is fresh in the cache of the thread that read it.
    const void* zero = nullptr;
    try {
      ok = file->ReadAt(fileOffset + at, data + at, size, got, error);
      if (ok) zero = std::memchr(data + at, 0, got);
    } catch (...) {
      exception = std::current_exception();
    }
    std::lock_guard lock(mutex_);
    if (zero != nullptr) {
      firstZero_ =
          std::min(firstZero_, static_cast<std::size_t>(static_cast<const char*>(zero) - data));
    }
    if (exception || !ok) {
      // The first failure counts; no more pieces are read.
      if (!failed_) {
        failed_ = true;
        exception_ = exception;
        error_ = std::move(error);
      }
    } else if (got < size) {
      // The file has shrunk: it ends here, or earlier.
      readEnd_ = std::min(readEnd_, at + got);
    }
    --inFlight_;
    return true;
  }

  // Reads what is left and waits for the pieces the other thread is
  // reading. Then `end` is where the bytes end (earlier than asked when the
  // file has shrunk) and `firstZero` where the first zero byte of the pieces
  // is (npos for none); false, with `error`, when a piece could not be read.
  bool Finish(std::size_t& end, std::size_t& firstZero, std::string& error) {
    while (ReadPiece()) {
    }
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (inFlight_ == 0) {
          file_ = nullptr;
          break;
        }
      }
      std::this_thread::yield();
    }
    if (exception_) std::rethrow_exception(std::exchange(exception_, nullptr));
    end = readEnd_;
    firstZero = firstZero_;
    if (!failed_) return true;
    error = std::move(error_);
    return false;
  }

 private:
  std::mutex mutex_;
  ReportFile* file_ = nullptr;  // while a part is being read
  char* data_ = nullptr;
  std::uint64_t fileOffset_ = 0;  // the file's byte at data_[0]
  std::size_t begin_ = 0;         // where the bytes still to read start
  std::size_t end_ = 0;           // where the pieces not yet read end
  std::size_t readEnd_ = 0;       // the end of the bytes
  std::size_t inFlight_ = 0;
  std::size_t firstZero_ = TextView::npos;
  bool failed_ = false;
  std::string error_;
  std::exception_ptr exception_;
};

// A buffer and the part it holds.
struct ReportSource::Slot {
  ByteBlock bytes;
  std::size_t file = 0;
  bool fileStart = true;
  // The file could not be opened or its start read: `error` says why.
  bool failed = false;
  std::string error;
  // Read whole and converted (a workbook, a "Unicode text"), not in windows.
  bool whole = false;
  // The bytes reach the end the file had when it was opened.
  bool lastWindow = true;
  // Bytes at the start that are the unfinished line of the window before,
  // and the bytes after them that were read at once (looked through for a
  // zero byte when the part ends; the pieces are looked through as read).
  std::size_t carry = 0;
  std::size_t readAtOnce = 0;
  // Once ended: the text is [0, textEnd); [textEnd, filled) is the start of
  // the next window.
  std::size_t textEnd = 0;
  std::size_t filled = 0;
};

ReportSource::ReportSource(TextList paths, ReportErrors errors, std::size_t windowBytes)
    : ReportSource(std::make_shared<const TextList>(std::move(paths)), errors, windowBytes) {}

ReportSource::ReportSource(std::shared_ptr<const TextList> paths, ReportErrors errors,
                           std::size_t windowBytes)
    : ReportSource(
          paths->size(),
          [paths](std::size_t index, std::string& error) -> std::unique_ptr<ReportFile> {
            std::unique_ptr<ReadableFile> file;
            FileError failure;
            if (!OpenFileToRead((*paths)[index], file, failure)) {
              // A file that cannot be opened for want of memory is no fault
              // of the file: the run ends as out of memory, under either rule.
              if (failure.code == ENOMEM) throw std::bad_alloc();
              error = std::move(failure.message);
              return nullptr;
            }
            return std::make_unique<DiskReportFile>(std::move(file));
          },
          errors, windowBytes) {}

ReportSource::ReportSource(std::size_t count, ReportOpener open, ReportErrors errors,
                           std::size_t windowBytes)
    : count_(count),
      open_(std::move(open)),
      errors_(errors),
      window_(std::max<std::size_t>(windowBytes, 1)),
      pieces_(std::make_unique<PieceReader>()) {
  slots_[0] = std::make_unique<Slot>();
  slots_[1] = std::make_unique<Slot>();
}

ReportSource::~ReportSource() = default;

void ReportSource::OpenNextFile(Slot& slot) {
  slot.file = next_++;
  slot.fileStart = true;
  slot.failed = false;
  slot.error.clear();
  slot.whole = false;
  slot.lastWindow = true;
  slot.carry = 0;
  slot.readAtOnce = 0;
  std::string error;
  std::unique_ptr<ReportFile> file = open_(slot.file, error);
  if (!file) {
    slot.failed = true;
    slot.error = std::move(error);
    slot.bytes.clear();
    return;
  }
  const std::uint64_t size = file->Size();
  if (size > slot.bytes.max_size()) {
    slot.failed = true;
    slot.error = std::strerror(EFBIG);
    return;
  }
  const std::size_t head = static_cast<std::size_t>(std::min<std::uint64_t>(size, kHeadBytes));
  SizeBuffer(slot.bytes,
             std::max(head, static_cast<std::size_t>(std::min<std::uint64_t>(size, window_))), 0);
  std::size_t got = 0;
  if (!file->ReadAt(0, slot.bytes.data(), head, got, error)) {
    slot.failed = true;
    slot.error = std::move(error);
    return;
  }
  const TextView start(slot.bytes.data(), got);
  slot.whole = DetectWorkbook(start) != WorkbookKind::kNone || StartsAsUnicodeText(start);
  if (got < head) {
    // Cut short since it was opened: this is all of it.
    slot.bytes.resize(got);
  } else if (slot.whole) {
    // A file that is converted is read whole.
    SizeBuffer(slot.bytes, static_cast<std::size_t>(size), got);
  }
  slot.readAtOnce = got;
  pieces_->Start(file.get(), slot.bytes.data(), got, slot.bytes.size(), got);
  offset_ = slot.bytes.size();
  slot.lastWindow = got < head || offset_ >= size;
  file_ = std::move(file);
}

void ReportSource::StartWindow(Slot& slot, std::size_t carryFrom, std::size_t carrySize,
                               const char* carry) {
  const std::uint64_t left = BytesAfter(*file_, offset_);
  const std::size_t read = static_cast<std::size_t>(std::min<std::uint64_t>(left, window_));
  if (carry == slot.bytes.data()) {
    // The window before was in this buffer: its unfinished line moves to the
    // start.
    std::memmove(slot.bytes.data(), slot.bytes.data() + carryFrom, carrySize);
    SizeBuffer(slot.bytes, carrySize + read, carrySize);
  } else {
    SizeBuffer(slot.bytes, carrySize + read, 0);
    std::memcpy(slot.bytes.data(), carry + carryFrom, carrySize);
  }
  slot.carry = carrySize;
  slot.readAtOnce = carrySize;
  pieces_->Start(file_.get(), slot.bytes.data(), carrySize, carrySize + read, offset_);
  offset_ += read;
  slot.lastWindow = offset_ >= file_->Size();
}

void ReportSource::BeginPart(std::size_t index) {
  Slot& slot = *slots_[index];
  if (!file_) {
    OpenNextFile(slot);
    return;
  }
  // The next window of a large text: it starts with the unfinished line of
  // the window before.
  const Slot& last = *lastEnded_;
  slot.file = last.file;
  slot.fileStart = false;
  slot.failed = false;
  slot.whole = false;
  StartWindow(slot, last.textEnd, last.filled - last.textEnd, last.bytes.data());
}

bool ReportSource::ReadPiece() { return pieces_->ReadPiece(); }

void ReportSource::CloseFile() {
  file_.reset();
  offset_ = 0;
}

bool ReportSource::Fail(Slot& slot, std::string reason, ReportPart& part) {
  CloseFile();
  slot.textEnd = 0;
  slot.filled = 0;
  lastEnded_ = &slot;
  part.text = {};
  part.fileEnd = true;
  part.lineCount = 0;
  if (errors_ == ReportErrors::kSkip) return true;
  error_ = std::move(reason);
  return false;
}

std::size_t ReportSource::CountRestLines(const Slot& slot, std::size_t cut) {
  // The lines after the window, counted stretch by stretch, each ending with
  // a whole line; the next windows are read again when their turn comes.
  ByteBlock stretch(slot.bytes.data() + cut, slot.filled - cut);
  std::uint64_t at = offset_;
  std::size_t lines = 0;
  for (;;) {
    const std::size_t kept = stretch.size();
    const std::uint64_t left = BytesAfter(*file_, at);
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kCountBytes));
    stretch.resize(kept + want);
    std::size_t got = 0;
    std::string error;
    // Where the file cannot be read the count ends; the merge then tells.
    if (want > 0 && !file_->ReadAt(at, stretch.data() + kept, want, got, error)) got = 0;
    at += got;
    stretch.resize(kept + got);
    const void* zero = std::memchr(stretch.data() + kept, 0, got);
    if (zero != nullptr) {
      stretch.resize(static_cast<std::size_t>(static_cast<const char*>(zero) - stretch.data()));
    }
    if (zero != nullptr || got < want || want == 0) return lines + CountReportLines(stretch);
    const std::size_t end = LastLineEnd(stretch);
    lines += CountReportLines(TextView(stretch).substr(0, end));
    stretch.erase(0, end);
  }
}

bool ReportSource::EndPart(std::size_t index, bool countLines, ReportPart& part) {
  Slot& slot = *slots_[index];
  part = ReportPart();
  part.file = slot.file;
  part.fileStart = slot.fileStart;
  if (slot.failed) return Fail(slot, std::move(slot.error), part);
  std::size_t end = 0;
  std::size_t zero = TextView::npos;
  std::string error;
  if (!pieces_->Finish(end, zero, error)) return Fail(slot, std::move(error), part);
  // The bytes read at once are looked through here.
  if (const void* z = std::memchr(slot.bytes.data() + slot.carry, 0,
                                  std::min(slot.readAtOnce, end) - slot.carry)) {
    zero =
        std::min(zero, static_cast<std::size_t>(static_cast<const char*>(z) - slot.bytes.data()));
  }
  bool fileEnd = true;
  if (slot.whole) {
    slot.bytes.resize(end);
    UnicodeTextFile unicode;
    const WorkbookError workbook = ReportBytesAsText(slot.bytes, &unicode);
    if (unicode.damage != UnicodeTextDamage::kNone) {
      warnings_.push_back({slot.file, UnicodeDamageText(unicode)});
    }
    // Running short of memory is no fault of the file: it ends the run,
    // under either rule.
    if (workbook == WorkbookError::kOutOfMemory) throw std::bad_alloc();
    if (workbook != WorkbookError::kNone) {
      return Fail(slot, std::string(WorkbookErrorText(workbook)), part);
    }
    slot.textEnd = ReportText(slot.bytes).size();
  } else if (zero != TextView::npos || end < slot.bytes.size() || slot.lastWindow) {
    slot.textEnd = std::min(zero, end);
  } else {
    std::size_t cut = LastLineEnd(TextView(slot.bytes.data(), end));
    // A line longer than the window: read on until it ends, or the file.
    bool ends = false;
    while (cut == 0 && !ends) {
      const std::uint64_t left = BytesAfter(*file_, offset_);
      const std::size_t more = static_cast<std::size_t>(std::min<std::uint64_t>(left, window_));
      if (more == 0) {
        ends = true;
        break;
      }
      SizeBuffer(slot.bytes, end + more, end);
      std::size_t got = 0;
      if (!file_->ReadAt(offset_, slot.bytes.data() + end, more, got, error)) {
        return Fail(slot, std::move(error), part);
      }
      offset_ += got;
      if (const void* z = std::memchr(slot.bytes.data() + end, 0, got)) {
        zero = static_cast<std::size_t>(static_cast<const char*>(z) - slot.bytes.data());
        ends = true;
      } else if (got < more) {
        ends = true;
      }
      end += got;
      if (!ends) cut = LastLineEnd(TextView(slot.bytes.data(), end));
    }
    if (ends) {
      slot.textEnd = std::min(zero, end);
    } else {
      fileEnd = false;
      slot.textEnd = cut;
    }
  }
  slot.filled = fileEnd ? slot.textEnd : end;
  part.text = TextView(slot.bytes.data(), slot.textEnd);
  part.fileEnd = fileEnd;
  if (countLines && slot.fileStart) {
    part.lineCount = CountReportLines(part.text);
    if (!fileEnd) part.lineCount += CountRestLines(slot, slot.textEnd);
  }
  if (fileEnd) CloseFile();
  lastEnded_ = &slot;
  return true;
}

void ReportSource::LeaveBuffers(std::vector<ByteBlock>& spent) {
  for (const std::unique_ptr<Slot>& slot : slots_) {
    slot->bytes.clear();
    if (slot->bytes.capacity() > ByteBlock().capacity()) spent.push_back(std::move(slot->bytes));
  }
}

std::size_t LastLineEnd(TextView text) {
  std::size_t end = text.size();
  while (end >= 2) {
    const std::size_t lf = text.rfind('\n', end - 1);
    if (lf == TextView::npos || lf == 0) return 0;
    if (text[lf - 1] == '\r') {
      // A byte that follows one below 0x80 starts a character (that byte
      // cannot start a double-byte one); from there the bytes of 0x80 and
      // more pair up.
      std::size_t run = 0;
      while (lf - 1 - run > 0 && static_cast<unsigned char>(text[lf - 2 - run]) >= 0x80) ++run;
      if (run % 2 == 0) return lf + 1;
    }
    end = lf;
  }
  return 0;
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
