// Report files as the merge reads them, for the window and korvessa-merge
// alike: each file is read whole through a caller-supplied function (the
// merge does not know where files come from), a workbook is turned into its
// tab text, and problems are handled by one of two rules.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "core/encoding.h"
#include "core/text.h"
#include "merge/merge.h"
#include "sheets/workbookcells.h"

namespace korvessa {

// Reads report file `index` (from 0) whole into `bytes`, replacing what it
// holds (an earlier file's bytes, whose room is reused, as ReadFile reuses
// it); false with a short reason in `error` when it cannot.
using ReportFileRead = std::function<bool(std::size_t index, ByteBlock& bytes, std::string& error)>;
// The same for readers that may hand over held bytes (a mapped file).
using ReportBytesRead =
    std::function<bool(std::size_t index, ReportBytes& bytes, std::string& error)>;

enum class ReportErrors {
  // A file that cannot be read, or a workbook that cannot be, adds nothing
  // and the run goes on (the window: the merge shows no message).
  kSkip,
  // The run stops at such a file and Error() says why (korvessa-merge).
  kStop,
};

class ReportSource {
 public:
  ReportSource(ReportFileRead read, ReportErrors errors);
  // Held bytes are handed on as they are unless they are to be converted
  // (a workbook, a "Unicode text" report); those are copied first.
  ReportSource(ReportBytesRead read, ReportErrors errors)
      : read_(std::move(read)), errors_(errors) {}
  ReportSource(const ReportSource&) = delete;
  ReportSource& operator=(const ReportSource&) = delete;

  // The reader to hand to MergeReportFiles; it refers to this source, which
  // must outlive the run.
  ReportBytesReader Reader();

  // The bytes the merge reads for file `index`. Throws std::bad_alloc when
  // memory runs short (also while a workbook is read), whatever the rule:
  // the run cannot go on as if the file were merely unreadable.
  bool Read(std::size_t index, ReportBytes& bytes);
  bool Read(std::size_t index, ByteBlock& bytes);

  // After a run that stopped at a file (MergeOutcome::kReadFailed): why, for
  // example "damaged or incomplete workbook". Set on the engine's reading
  // thread; read it once MergeReportFiles has returned. Bytes a reader leaves
  // pending are read by the merge and are subject to the same rule.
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

 private:
  class Pending;

  ReportBytesRead read_;
  ReportErrors errors_;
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

}  // namespace korvessa
