// Report files as the merge reads them, for the window and korvessa-merge
// alike: each file is read whole through a caller-supplied function (the
// merge does not know where files come from), a workbook is turned into its
// tab text, and problems are handled by one of two rules.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "core/text.h"
#include "merge/merge.h"
#include "sheets/workbookcells.h"

namespace korvessa {

// Reads report file `index` (from 0) whole into `bytes`, whose capacity may
// be reused; false with a short reason in `error` when it cannot.
using ReportFileRead = std::function<bool(std::size_t index, ByteBlock& bytes, std::string& error)>;

enum class ReportErrors {
  // A file that cannot be read, or a workbook that cannot be, adds nothing
  // and the run goes on (the window: the merge shows no message).
  kSkip,
  // The run stops at such a file and Error() says why (korvessa-merge).
  kStop,
};

class ReportSource {
 public:
  ReportSource(ReportFileRead read, ReportErrors errors)
      : read_(std::move(read)), errors_(errors) {}
  ReportSource(const ReportSource&) = delete;
  ReportSource& operator=(const ReportSource&) = delete;

  // The reader to hand to MergeReportFiles; it refers to this source, which
  // must outlive the run.
  ReportFileReader Reader();

  // The bytes the merge reads for file `index`.
  bool Read(std::size_t index, ByteBlock& bytes);

  // After a run that stopped at a file (MergeOutcome::kReadFailed): why, for
  // example "damaged or incomplete workbook". Set on the engine's reading
  // thread; read it once MergeReportFiles has returned.
  const std::string& Error() const { return error_; }

 private:
  ReportFileRead read_;
  ReportErrors errors_;
  std::string error_;
};

// Report bytes as the merge reads them: a workbook is replaced by its tab
// text (WorkbookToText), anything else (also a sound compound file or zip
// package that holds no workbook) stays as it is. On an error the bytes are
// left empty.
WorkbookError ReportBytesAsText(ByteBlock& bytes);

}  // namespace korvessa
