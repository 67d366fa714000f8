// Report files as the merge reads them, for the window and korvessa-merge
// alike. The source opens each file once, tells its kind from its first bytes
// and reads it in pieces on whichever of the merge's threads has time:
//
// - a workbook (.xls or .xlsx content, whatever the file's name) is read
//   whole and replaced by the tab text of its active worksheet;
// - a text that starts with a UTF-16LE or UTF-8 byte order mark (a
//   spreadsheet's "Unicode text" save) is read whole and converted to GBK, up
//   to any damage, which becomes a warning;
// - any other file is GBK text, merged as it is. A text larger than the
//   reading window is read window by window, each window ending after the
//   last whole line it holds, so that the memory it takes does not grow with
//   the report.
//
// Files are read with pread, never mapped: a file that another program cuts
// short or rewrites meanwhile gives fewer or other bytes, never a signal.
// Problems are handled by one of two rules (ReportErrors).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/encoding.h"
#include "core/text.h"
#include "merge/merge.h"
#include "sheets/workbookcells.h"

namespace korvessa {

enum class ReportErrors {
  // A file that cannot be read, or a workbook that cannot be, adds nothing
  // and the run goes on (the window: the merge shows no message). A large
  // text whose reading fails after some of its windows keeps what they added.
  kSkip,
  // The run stops at such a file and Error() says why (korvessa-merge).
  kStop,
};

// One report file opened for reading.
class ReportFile {
 public:
  virtual ~ReportFile() = default;
  // The file's size when it was opened.
  virtual std::uint64_t Size() const = 0;
  // Bytes [offset, offset + size) into `to`: all of them, or fewer (`got`)
  // where the file now ends. False, with a short reason in `error`, when they
  // cannot be read. Called on both of the merge's threads at once.
  virtual bool ReadAt(std::uint64_t offset, char* to, std::size_t size, std::size_t& got,
                      std::string& error) = 0;
};

// Opens report file `index` (from 0); nullptr with a short reason in `error`
// when it cannot be opened.
using ReportOpener =
    std::function<std::unique_ptr<ReportFile>(std::size_t index, std::string& error)>;

// Bytes of a large text read at a time. Two windows are held while the merge
// runs (the one being added up and the next), so they bound the memory a
// large report takes besides the table; large enough that a report of the
// usual size (a few megabytes) is read in one.
inline constexpr std::size_t kReportWindowBytes = std::size_t{32} << 20;

class ReportSource final : public ReportTexts {
 public:
  // The report files at `paths`, read through the file services: only
  // regular files; a named pipe is never waited on.
  ReportSource(TextList paths, ReportErrors errors, std::size_t windowBytes = kReportWindowBytes);
  // `count` files opened by `open` (report bytes held in memory, or files
  // that fail in the ways a test needs).
  ReportSource(std::size_t count, ReportOpener open, ReportErrors errors,
               std::size_t windowBytes = kReportWindowBytes);
  ReportSource(const ReportSource&) = delete;
  ReportSource& operator=(const ReportSource&) = delete;
  ~ReportSource() override;

  std::size_t FileCount() const override { return count_; }
  void BeginPart(std::size_t slot) override;
  bool ReadPiece() override;
  // Throws std::bad_alloc when memory runs short (also while a workbook is
  // read), whatever the rule: the run cannot go on as if the file were
  // merely unreadable.
  bool EndPart(std::size_t slot, bool countLines, ReportPart& part) override;

  // After a run that stopped at a file (MergeOutcome::kReadFailed): why, for
  // example "damaged or incomplete workbook". Read it once MergeReportFiles
  // has returned.
  const std::string& Error() const { return error_; }

  // Files merged only in part: a "Unicode text" report damaged after some
  // lines is read up to the damage. In the order the files were read, which
  // may run ahead of a file the run stopped at; read them, like Error(), once
  // MergeReportFiles has returned.
  struct Warning {
    std::size_t index;
    std::string text;  // "warning: ..."
  };
  const std::vector<Warning>& Warnings() const { return warnings_; }

  // After the run: the file buffers, emptied but with their room, for the
  // caller to fill again (memory already entered costs less than fresh
  // memory).
  void LeaveBuffers(std::vector<ByteBlock>& spent);

 private:
  class PieceReader;
  struct Slot;

  ReportSource(std::shared_ptr<const TextList> paths, ReportErrors errors, std::size_t windowBytes);

  void OpenNextFile(Slot& slot);
  void StartWindow(Slot& slot, std::size_t carryFrom, std::size_t carrySize, const char* carry);
  bool Fail(Slot& slot, std::string reason, ReportPart& part);
  void CloseFile();
  std::size_t CountRestLines(const Slot& slot, std::size_t cut);

  std::size_t count_;
  ReportOpener open_;
  ReportErrors errors_;
  std::size_t window_;
  std::unique_ptr<PieceReader> pieces_;
  std::unique_ptr<Slot> slots_[2];
  // The file being read, and where its next window starts.
  std::unique_ptr<ReportFile> file_;
  std::size_t next_ = 0;  // the file opened next
  std::uint64_t offset_ = 0;
  // The slot whose part ended last: a window's unfinished last line, which
  // the next window starts with, is there after its text.
  Slot* lastEnded_ = nullptr;
  std::string error_;
  std::vector<Warning> warnings_;
};

// Report bytes as the merge reads them: a workbook is replaced by its tab
// text (WorkbookToText); a text that starts with a UTF-16LE or UTF-8 byte
// order mark (a spreadsheet's "Unicode text" save) by its GBK text, up to any
// damage, which `unicode` tells when given; anything else (also a sound
// compound file or zip package that holds no workbook) stays as it is. On an
// error the bytes are left empty.
WorkbookError ReportBytesAsText(ByteBlock& bytes, UnicodeTextFile* unicode = nullptr);

// What a damaged "Unicode text" report lost, as a warning for a person
// ("warning: UTF-16 text with ..."); empty when it is not damaged.
std::string UnicodeDamageText(const UnicodeTextFile& file);

// Where the last whole line of a GBK text stretch ends: after its last CR LF
// whose CR starts a character (the stretch starts at a character start);
// 0 when it holds no such line end.
std::size_t LastLineEnd(TextView text);

}  // namespace korvessa
