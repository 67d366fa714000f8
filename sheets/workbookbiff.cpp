#include "sheets/workbookbiff.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sheets/biffrecords.h"
#include "sheets/workbookcfb.h"
#include "sheets/workbookcrypt.h"
#include "sheets/workbookformat.h"

namespace korvessa {

namespace {

using namespace biff;

constexpr std::uint32_t kMaxColumn = 255;

std::uint16_t U16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    static_cast<unsigned char>(b[at + 1]) << 8);
}

std::uint32_t U32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(U16(b, at)) | static_cast<std::uint32_t>(U16(b, at + 2)) << 16;
}

double F64(std::string_view b, std::size_t at) {
  const std::uint64_t bits = std::uint64_t{U32(b, at)} | std::uint64_t{U32(b, at + 4)} << 32;
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// An RK number: 30 bits that are either a signed integer or the high bits of
// a double, possibly to be divided by 100.
double RkValue(std::uint32_t rk) {
  double value;
  if (rk & 2) {
    value = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
  } else {
    const std::uint64_t bits = std::uint64_t{rk & 0xFFFFFFFCu} << 32;
    std::memcpy(&value, &bits, sizeof value);
  }
  if (rk & 1) value /= 100;
  return value;
}

constexpr std::u16string_view kGeneral = u"General";

std::u16string_view ErrorText(std::uint8_t code) {
  switch (code) {
    case 0x00:
      return u"#NULL!";
    case 0x07:
      return u"#DIV/0!";
    case 0x0F:
      return u"#VALUE!";
    case 0x17:
      return u"#REF!";
    case 0x1D:
      return u"#NAME?";
    case 0x24:
      return u"#NUM!";
    case 0x2A:
      return u"#N/A";
    default:
      return {};
  }
}

struct Record {
  std::uint16_t type = 0;
  std::string_view body;
  std::size_t end = 0;  // stream offset of the next record
};

// The Workbook stream as runs of bytes that lie apart in the file. Bytes that
// run on from one run into the next (a record cut by the end of a run) are
// joined once, into storage that lives as long as the stream: a few records
// per run at most.
class BiffStream {
 public:
  explicit BiffStream(std::vector<std::string_view> runs) : runs_(std::move(runs)) {
    starts_.reserve(runs_.size() + 1);
    std::size_t at = 0;
    for (std::string_view run : runs_) {
      starts_.push_back(at);
      at += run.size();
    }
    starts_.push_back(at);
    if (runs_.empty()) runs_.emplace_back();
  }

  std::size_t size() const { return starts_.back(); }

  // The bytes [offset, offset + count), which lie within the stream.
  std::string_view Bytes(std::size_t offset, std::size_t count) {
    if (offset >= runBegin_ && offset <= runEnd_ && count <= runEnd_ - offset) {
      return std::string_view(runData_ + (offset - runBegin_), count);
    }
    return OtherBytes(offset, count);
  }

 private:
  // Bytes outside the run of the last ones given.
  std::string_view OtherBytes(std::size_t offset, std::size_t count) {
    const std::size_t run = std::min<std::size_t>(
        static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), offset) -
                                 starts_.begin()) -
            1,
        runs_.size() - 1);
    runBegin_ = starts_[run];
    runEnd_ = starts_[run] + runs_[run].size();
    runData_ = runs_[run].data();
    if (offset <= runEnd_ && count <= runEnd_ - offset) {
      return std::string_view(runData_ + (offset - runBegin_), count);
    }
    // Cut by the run's end: joined once.
    const auto [it, added] = joined_.try_emplace({offset, count});
    if (added) {
      std::string& bytes = it->second;
      bytes.reserve(count);
      for (std::size_t r = run; bytes.size() < count && r < runs_.size(); ++r) {
        const std::size_t from = r == run ? offset - starts_[r] : 0;
        bytes.append(runs_[r].substr(from, count - bytes.size()));
      }
    }
    return it->second;
  }

  std::vector<std::string_view> runs_;
  std::vector<std::size_t> starts_;  // stream offset of each run, then the size
  // The run of the last bytes given: its stream offsets and bytes.
  std::size_t runBegin_ = 0;
  std::size_t runEnd_ = 0;
  const char* runData_ = nullptr;
  std::map<std::pair<std::size_t, std::size_t>, std::string> joined_;
};

// Walks the records of a stream from a given offset.
class RecordCursor {
 public:
  RecordCursor(BiffStream& stream, std::size_t offset) : stream_(stream), pos_(offset) {}

  // False at the end of the stream and at a record cut short by it. Either
  // way the substream lacks its EOF record, which makes it corrupt.
  bool Next(Record& record) {
    const std::size_t streamSize = stream_.size();
    if (pos_ >= streamSize || streamSize - pos_ < 4) return false;
    const std::string_view header = stream_.Bytes(pos_, 4);
    const std::uint16_t size = U16(header, 2);
    if (streamSize - pos_ - 4 < size) return false;
    record.type = U16(header, 0);
    record.body = stream_.Bytes(pos_ + 4, size);
    record.end = pos_ + 4 + size;
    pos_ = record.end;
    return true;
  }

 private:
  BiffStream& stream_;
  std::size_t pos_;
};

// Reads a record's body and the CONTINUE records that follow it as one run of
// bytes. Characters of a string are the exception: where they run on into a
// CONTINUE record, it starts with a fresh flag byte saying whether they are
// stored in one byte or two from there on.
class ContinuedReader {
 public:
  ContinuedReader(BiffStream& stream, const Record& record, std::size_t offset = 0)
      : stream_(stream), segment_(record.body), pos_(offset), next_(record.end) {
    if (pos_ > segment_.size()) pos_ = segment_.size();
  }

  bool U8(std::uint8_t& v) {
    if (!Available()) return false;
    v = static_cast<std::uint8_t>(segment_[pos_++]);
    return true;
  }
  bool U16(std::uint16_t& v) {
    std::uint8_t lo, hi;
    if (!U8(lo) || !U8(hi)) return false;
    v = static_cast<std::uint16_t>(lo | hi << 8);
    return true;
  }
  bool U32(std::uint32_t& v) {
    std::uint16_t lo, hi;
    if (!U16(lo) || !U16(hi)) return false;
    v = static_cast<std::uint32_t>(lo) | static_cast<std::uint32_t>(hi) << 16;
    return true;
  }

  bool Skip(std::uint64_t count) {
    while (count > 0) {
      if (!Available()) return false;
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>(count, segment_.size() - pos_));
      pos_ += n;
      count -= n;
    }
    return true;
  }

  // Appends `count` characters, 8-bit ones widened (they are Latin-1).
  bool Chars(std::size_t count, bool highByte, std::u16string& out) {
    while (count > 0) {
      if (pos_ == segment_.size()) {
        if (!NextSegment() || pos_ == segment_.size()) return false;
        highByte = (static_cast<unsigned char>(segment_[pos_++]) & 1) != 0;
      }
      const std::size_t width = highByte ? 2 : 1;
      const std::size_t n = std::min(count, (segment_.size() - pos_) / width);
      // A two-byte character cut by the record's end.
      if (n == 0) return false;
      const std::string_view bytes = segment_.substr(pos_, n * width);
      if (highByte) {
        for (std::size_t i = 0; i < n; ++i) {
          out.push_back(static_cast<char16_t>(korvessa::U16(bytes, 2 * i)));
        }
      } else {
        for (char c : bytes) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
      }
      pos_ += n * width;
      count -= n;
    }
    return true;
  }

  // Nothing left in this record nor in CONTINUE records after it.
  bool AtEnd() { return !Available(); }

 private:
  // Moves into the next CONTINUE record when this one is used up.
  bool Available() {
    while (pos_ == segment_.size()) {
      if (!NextSegment()) return false;
    }
    return true;
  }

  bool NextSegment() {
    RecordCursor cursor(stream_, next_);
    Record record;
    if (!cursor.Next(record) || record.type != kContinue) return false;
    segment_ = record.body;
    pos_ = 0;
    next_ = record.end;
    return true;
  }

  BiffStream& stream_;
  std::string_view segment_;
  std::size_t pos_;
  std::size_t next_;
};

// An XLUnicodeString: 16-bit count, flag byte, characters.
bool ReadUnicodeString(ContinuedReader& in, std::u16string& out) {
  std::uint16_t count;
  std::uint8_t flags;
  if (!in.U16(count) || !in.U8(flags)) return false;
  return in.Chars(count, (flags & 1) != 0, out);
}

// An XLUnicodeRichExtendedString (a shared string): formatting runs and
// phonetic data are skipped.
bool ReadRichExtendedString(ContinuedReader& in, std::u16string& out) {
  std::uint16_t count;
  std::uint8_t flags;
  if (!in.U16(count) || !in.U8(flags)) return false;
  std::uint16_t runs = 0;
  std::uint32_t extSize = 0;
  if ((flags & 0x08) && !in.U16(runs)) return false;
  if ((flags & 0x04) && !in.U32(extSize)) return false;
  if (!in.Chars(count, (flags & 1) != 0, out)) return false;
  return in.Skip(std::uint64_t{runs} * 4) && in.Skip(extSize);
}

struct SheetInfo {
  std::uint32_t position = 0;
  std::uint8_t type = 0;  // 0 worksheet
};

class BiffReader {
 public:
  // `decrypted`: the stream's encryption has been removed already.
  BiffReader(BiffStream& stream, SheetCellSink& sink, bool decrypted)
      : stream_(stream), sink_(sink), decrypted_(decrypted) {}

  WorkbookError Read() {
    std::size_t sheetPosition = 0;
    if (WorkbookError e = ReadGlobals(); e != WorkbookError::kNone) return e;
    if (WorkbookError e = ChooseSheet(sheetPosition); e != WorkbookError::kNone) return e;
    return ReadSheet(sheetPosition);
  }

 private:
  WorkbookError ReadGlobals() {
    RecordCursor cursor(stream_, 0);
    Record record;
    if (!cursor.Next(record) || record.type != kBof || record.body.size() < 4) {
      return WorkbookError::kCorrupt;
    }
    if (U16(record.body, 0) != kBiff8) return WorkbookError::kUnsupported;
    if (U16(record.body, 2) != kGlobalsSubstream) return WorkbookError::kCorrupt;
    bool window1Seen = false;
    while (cursor.Next(record)) {
      const std::string_view body = record.body;
      switch (record.type) {
        case kEof:
          return WorkbookError::kNone;
        case kFilePass:
          if (!decrypted_) return WorkbookError::kEncrypted;
          break;
        case kDateMode:
          if (body.size() < 2) return WorkbookError::kCorrupt;
          if (U16(body, 0) == 1) sink_.UseDateSystem1904();
          break;
        case kWindow1:
          if (body.size() < 12) return WorkbookError::kCorrupt;
          // Later windows of the same workbook are views the active tab does
          // not come from.
          if (!window1Seen) activeTab_ = U16(body, 10);
          window1Seen = true;
          break;
        case kFormat: {
          if (body.size() < 2) return WorkbookError::kCorrupt;
          ContinuedReader in(stream_, record, 2);
          std::u16string code;
          if (!ReadUnicodeString(in, code)) return WorkbookError::kCorrupt;
          formatCodes_[U16(body, 0)] = std::move(code);
          break;
        }
        case kXf:
          if (body.size() < 4) return WorkbookError::kCorrupt;
          xfFormats_.push_back(U16(body, 2));
          break;
        case kBoundSheet8:
          if (body.size() < 6) return WorkbookError::kCorrupt;
          sheets_.push_back({U32(body, 0), static_cast<std::uint8_t>(body[5])});
          break;
        case kSst:
          if (!ReadSharedStrings(record)) return WorkbookError::kCorrupt;
          break;
        default:
          break;
      }
    }
    // The globals end without their EOF record.
    return WorkbookError::kCorrupt;
  }

  bool ReadSharedStrings(const Record& record) {
    ContinuedReader in(stream_, record);
    std::uint32_t total, unique;
    if (!in.U32(total) || !in.U32(unique)) return false;
    strings_.clear();
    stringStarts_.assign(1, 0);
    // Every string takes at least three bytes, which bounds what the count
    // may reserve.
    stringStarts_.reserve(std::min<std::size_t>(unique, stream_.size() / 3) + 1);
    for (std::uint32_t i = 0; i < unique; ++i) {
      // Writers that count more strings than they store: the missing ones are
      // caught if a cell refers to them.
      if (in.AtEnd()) break;
      if (!ReadRichExtendedString(in, strings_)) return false;
      stringStarts_.push_back(strings_.size());
    }
    sink_.SharedStringCount(stringStarts_.size() - 1);
    return true;
  }

  WorkbookError ChooseSheet(std::size_t& position) const {
    const SheetInfo* chosen = nullptr;
    if (activeTab_ < sheets_.size() && sheets_[activeTab_].type == 0) {
      chosen = &sheets_[activeTab_];
    } else {
      for (const SheetInfo& sheet : sheets_) {
        if (sheet.type == 0) {
          chosen = &sheet;
          break;
        }
      }
    }
    if (chosen == nullptr) return WorkbookError::kUnsupported;
    if (chosen->position >= stream_.size()) return WorkbookError::kCorrupt;
    position = chosen->position;
    return WorkbookError::kNone;
  }

  WorkbookError ReadSheet(std::size_t position) {
    RecordCursor cursor(stream_, position);
    Record record;
    if (!cursor.Next(record) || record.type != kBof || record.body.size() < 4 ||
        U16(record.body, 0) != kBiff8 || U16(record.body, 2) != kWorksheetSubstream) {
      return WorkbookError::kCorrupt;
    }
    sink_.ExpectSheetBytes(stream_.size() - position);
    // Embedded charts bring BOF ... EOF substreams of their own.
    int depth = 1;
    while (cursor.Next(record)) {
      if (record.type == kBof) {
        ++depth;
        continue;
      }
      if (record.type == kEof) {
        if (--depth == 0) return WorkbookError::kNone;
        continue;
      }
      if (depth != 1) continue;
      if (WorkbookError e = ReadCell(record); e != WorkbookError::kNone) return e;
    }
    return WorkbookError::kCorrupt;
  }

  WorkbookError ReadCell(const Record& record) {
    const std::string_view body = record.body;
    switch (record.type) {
      case kString:
        return ReadFormulaString(record);
      case kLabelSst:
      case kLabel:
      case kRString:
      case kNumber:
      case kRk:
      case kMulRk:
      case kFormula:
      case kBoolErr:
      case kBlank:
      case kMulBlank:
        break;
      default:
        return WorkbookError::kNone;
    }
    // A STRING record belongs to the formula cell just before it.
    pendingString_ = false;
    if (body.size() < 6) return WorkbookError::kCorrupt;
    const std::uint32_t row = U16(body, 0);
    const std::uint32_t column = U16(body, 2);
    const std::uint16_t xf = U16(body, 4);
    if (column > kMaxColumn) return WorkbookError::kCorrupt;
    switch (record.type) {
      case kLabelSst: {
        if (body.size() < 10) return WorkbookError::kCorrupt;
        const std::uint32_t index = U32(body, 6);
        if (index + std::size_t{1} >= stringStarts_.size()) return WorkbookError::kCorrupt;
        const std::u16string_view text = std::u16string_view(strings_).substr(
            stringStarts_[index], stringStarts_[index + 1] - stringStarts_[index]);
        return sink_.SharedTextCell(row, column, index, text, FormatHandle(xf))
                   ? WorkbookError::kNone
                   : WorkbookError::kTooLarge;
      }
      case kLabel:
      case kRString: {
        // RSTRING's formatting runs after the string are not needed.
        ContinuedReader in(stream_, record, 6);
        text_.clear();
        if (!ReadUnicodeString(in, text_)) return WorkbookError::kCorrupt;
        return String(row, column, xf, text_);
      }
      case kNumber:
        if (body.size() < 14) return WorkbookError::kCorrupt;
        return Number(row, column, xf, F64(body, 6));
      case kRk:
        if (body.size() < 10) return WorkbookError::kCorrupt;
        return Number(row, column, xf, RkValue(U32(body, 6)));
      case kMulRk: {
        // Column of the first cell, then six bytes per cell (format and RK
        // value), then the last column.
        if (body.size() < 14 || (body.size() - 6) % 6 != 0) return WorkbookError::kCorrupt;
        const std::size_t count = (body.size() - 6) / 6;
        if (column + count - 1 > kMaxColumn) return WorkbookError::kCorrupt;
        for (std::size_t i = 0; i < count; ++i) {
          const std::size_t at = 4 + 6 * i;
          if (WorkbookError e = Number(row, column + static_cast<std::uint32_t>(i), U16(body, at),
                                       RkValue(U32(body, at + 2)));
              e != WorkbookError::kNone) {
            return e;
          }
        }
        return WorkbookError::kNone;
      }
      case kFormula:
        return ReadFormula(row, column, xf, body);
      case kBoolErr: {
        if (body.size() < 8) return WorkbookError::kCorrupt;
        const auto value = static_cast<std::uint8_t>(body[6]);
        if (body[7] == 0) return Text(row, column, value != 0 ? u"TRUE" : u"FALSE");
        const std::u16string_view error = ErrorText(value);
        return error.empty() ? WorkbookError::kNone : Text(row, column, error);
      }
      default:  // BLANK and MULBLANK show nothing
        return WorkbookError::kNone;
    }
  }

  // The cached result of a formula: a number, or marked by 0xFFFF in its last
  // two bytes and typed by its first.
  WorkbookError ReadFormula(std::uint32_t row, std::uint32_t column, std::uint16_t xf,
                            std::string_view body) {
    if (body.size() < 14) return WorkbookError::kCorrupt;
    if (U16(body, 12) != 0xFFFF) return Number(row, column, xf, F64(body, 6));
    const auto value = static_cast<std::uint8_t>(body[8]);
    switch (body[6]) {
      case 0:  // a string, in the STRING record that follows
        pendingString_ = true;
        pendingRow_ = row;
        pendingColumn_ = column;
        pendingXf_ = xf;
        return WorkbookError::kNone;
      case 1:
        return Text(row, column, value != 0 ? u"TRUE" : u"FALSE");
      case 2: {
        const std::u16string_view error = ErrorText(value);
        return error.empty() ? WorkbookError::kNone : Text(row, column, error);
      }
      case 3:  // the empty string
        return String(row, column, xf, u"");
      default:
        return WorkbookError::kNone;
    }
  }

  WorkbookError ReadFormulaString(const Record& record) {
    if (!pendingString_) return WorkbookError::kNone;
    pendingString_ = false;
    ContinuedReader in(stream_, record);
    text_.clear();
    if (!ReadUnicodeString(in, text_)) return WorkbookError::kCorrupt;
    return String(pendingRow_, pendingColumn_, pendingXf_, text_);
  }

  // A string, shown through the text section of its cell's format.
  WorkbookError String(std::uint32_t row, std::uint32_t column, std::uint16_t xf,
                       std::u16string_view text) {
    return sink_.TextCell(row, column, text, FormatHandle(xf)) ? WorkbookError::kNone
                                                               : WorkbookError::kTooLarge;
  }

  // A boolean or an error value, which no format changes.
  WorkbookError Text(std::uint32_t row, std::uint32_t column, std::u16string_view text) {
    return sink_.TextCell(row, column, text, SheetCellSink::kNoFormat) ? WorkbookError::kNone
                                                                       : WorkbookError::kTooLarge;
  }

  WorkbookError Number(std::uint32_t row, std::uint32_t column, std::uint16_t xf, double value) {
    return sink_.NumberCell(row, column, value, FormatHandle(xf)) ? WorkbookError::kNone
                                                                  : WorkbookError::kTooLarge;
  }

  // The sink's handle for the format of an XF: each XF looks its format up
  // once, and each distinct code is registered once.
  std::size_t FormatHandle(std::uint16_t xf) {
    // A cell whose XF is missing shows as General.
    if (xf >= xfFormats_.size()) {
      if (missingXfHandle_ == kNoHandle) missingXfHandle_ = HandleForCode(kGeneral);
      return missingXfHandle_;
    }
    if (xfHandles_.size() != xfFormats_.size()) xfHandles_.assign(xfFormats_.size(), kNoHandle);
    if (xfHandles_[xf] == kNoHandle) xfHandles_[xf] = HandleForCode(FormatCode(xfFormats_[xf]));
    return xfHandles_[xf];
  }

  std::size_t HandleForCode(std::u16string_view code) {
    std::u16string key(code);
    if (auto found = codeHandles_.find(key); found != codeHandles_.end()) return found->second;
    const std::size_t handle = sink_.AddNumberFormat(code);
    codeHandles_.emplace(std::move(key), handle);
    return handle;
  }

  std::u16string_view FormatCode(std::uint16_t formatId) const {
    if (auto found = formatCodes_.find(formatId); found != formatCodes_.end()) {
      return found->second;
    }
    if (formatId < 50) {
      return BuiltInNumberFormatCode(formatId);
    }
    return kGeneral;
  }

  static constexpr std::size_t kNoHandle = std::numeric_limits<std::size_t>::max();

  BiffStream& stream_;
  SheetCellSink& sink_;
  bool decrypted_;
  std::uint16_t activeTab_ = 0;
  std::unordered_map<std::uint16_t, std::u16string> formatCodes_;
  std::vector<std::uint16_t> xfFormats_;
  std::vector<SheetInfo> sheets_;
  // Shared strings, one after another; string i is [starts[i], starts[i+1]).
  std::u16string strings_;
  std::vector<std::size_t> stringStarts_{0};
  std::vector<std::size_t> xfHandles_;
  std::size_t missingXfHandle_ = kNoHandle;
  std::unordered_map<std::u16string, std::size_t> codeHandles_;
  std::u16string text_;  // reused for strings outside the shared table
  bool pendingString_ = false;
  std::uint32_t pendingRow_ = 0;
  std::uint32_t pendingColumn_ = 0;
  std::uint16_t pendingXf_ = 0;
};

// Whether a FILEPASS record comes before the first EOF record: only then
// may the stream need decrypting.
bool MayBeEncrypted(BiffStream& stream) {
  Record record;
  for (RecordCursor cursor(stream, 0); cursor.Next(record) && record.type != kEof;) {
    if (record.type == kFilePass) return true;
  }
  return false;
}

// At most this many runs of a stream are read where they lie; a stream in
// more pieces is copied.
constexpr std::size_t kMaxStreamRuns = 64;

}  // namespace

WorkbookError ReadBiffWorkbook(std::string_view fileBytes, SheetCellSink& sink) {
  CompoundFile file;
  if (file.Open(fileBytes) != CompoundFileStatus::kOk) return WorkbookError::kCorrupt;
  // An encrypted .xlsx travels in a compound file with these two streams.
  if (file.FindRootStream(u"EncryptionInfo") != CompoundFile::kNoEntry ||
      file.FindRootStream(u"EncryptedPackage") != CompoundFile::kNoEntry) {
    return WorkbookError::kEncrypted;
  }
  // Excel 5/95 names its stream "Book", but some writers give that name to
  // BIFF8 records too: the version in the first BOF record decides.
  std::uint32_t entry = file.FindRootStream(u"Workbook");
  if (entry == CompoundFile::kNoEntry) entry = file.FindRootStream(u"Book");
  // Another kind of document altogether.
  if (entry == CompoundFile::kNoEntry) return WorkbookError::kNotWorkbook;
  // The stream is read where it lies in the file; only an encrypted one is
  // copied, to be decrypted.
  std::string storage;
  std::vector<std::string_view> runs;
  if (file.StreamRuns(entry, kMaxStreamRuns, runs, storage) != CompoundFileStatus::kOk) {
    return WorkbookError::kCorrupt;
  }
  BiffStream stream(std::move(runs));
  BiffDecryption decryption = BiffDecryption::kNotEncrypted;
  if (MayBeEncrypted(stream)) {
    std::string whole(stream.Bytes(0, stream.size()));
    decryption = DecryptBiffStream(whole);
    if (decryption == BiffDecryption::kPassword) return WorkbookError::kEncrypted;
    storage = std::move(whole);
    stream = BiffStream({storage});
  }
  return BiffReader(stream, sink, decryption == BiffDecryption::kDecrypted).Read();
}

}  // namespace korvessa
