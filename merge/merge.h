// The merge engine: reads report files in order and adds their data lines to
// a KeywordTableModel, telling a caller-supplied sink what it does. It knows
// nothing of windows; the button action and the command line are both glue
// around it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/text.h"
#include "merge/tablemodel.h"

namespace korvessa {

// One part of a report file's text as the merge reads it: the whole text of
// a file, or, for a text too large to hold at once, one of the windows it is
// read in. A window ends with a whole line (after a CR LF at a character
// start), so the lines of a file are the lines of its parts in turn.
struct ReportPart {
  std::size_t file = 0;  // from 0
  // The text: the bytes before the file's first zero byte, converted to GBK
  // where the file is a workbook or a "Unicode text".
  TextView text;
  bool fileStart = true;  // the file's first part: its first lines are headers
  bool fileEnd = true;    // the file's last part
  // On a file's first part, when asked for: the lines of the whole file.
  std::size_t lineCount = 0;
};

// The report texts of a run, part by part in file order, as the merge reads
// them (ReportSource reads report files). Reading is shared out between the
// merge's two threads: the reading thread begins the next part early, either
// thread reads pieces of it when it has time, and the reading thread ends it
// when its lines are next.
class ReportTexts {
 public:
  virtual ~ReportTexts() = default;
  virtual std::size_t FileCount() const = 0;
  // Begins reading the next part into buffer `slot` (0 or 1), whose earlier
  // part the merge is done with. Called on the reading thread, in order,
  // never past the last part of the last file, and at most one part ahead of
  // the one last ended.
  virtual void BeginPart(std::size_t slot) = 0;
  // Reads one piece of the part begun and not yet ended; false when no piece
  // is left to read. Called on either thread, on both at once.
  virtual bool ReadPiece() = 0;
  // Waits until the part begun in `slot` is read and gives it; its text stays
  // valid until the slot is begun again. With `countLines`, a file's first
  // part tells the file's lines. False when the run is to stop at the part's
  // file (`part.file` says which), for example because it cannot be read.
  virtual bool EndPart(std::size_t slot, bool countLines, ReportPart& part) = 0;
};

// kOutOfMemory: memory ran short (std::bad_alloc on any of the engine's
// threads, in the report source or in the sink); the run ends there and the
// table holds an unknown part of the lines, to be thrown away.
enum class MergeOutcome { kCompleted, kStopped, kReadFailed, kOutOfMemory };

// failedFile for a run that ran out of memory before it came to a file.
inline constexpr std::size_t kNoFile = static_cast<std::size_t>(-1);

struct MergeResult {
  MergeOutcome outcome = MergeOutcome::kCompleted;
  // Index of the file that could not be read, or that was being read or
  // added up when memory ran short (kNoFile when none was).
  std::size_t failedFile = 0;
};

// Called on the thread that runs the merge. Every callback except Finished may
// return false to stop the run; it then ends after the current line.
class MergeSink {
 public:
  virtual ~MergeSink() = default;
  // File `number` (from 1) of `count` is next.
  virtual bool FileStarted(std::size_t number, std::size_t count);
  // The current file has this many lines, header lines included. Only
  // called when CountsLines says so.
  virtual bool FileLinesCounted(std::size_t lines);
  // Whether the sink is to hear how many lines each file has before its
  // lines are added. Counting them is a pass over the file of its own, which
  // a sink that shows no progress against them can spare the run. Asked once,
  // before the first file.
  virtual bool CountsLines() const;
  // Lines of the current file done so far: every few thousand lines and once
  // when the file is done. The sink may read the table and take its changes.
  virtual bool LinesMerged(std::size_t linesDone, KeywordTableModel& table);
  virtual void Finished(KeywordTableModel& table, const MergeResult& result);
};

// Lines between two LinesMerged calls within a file.
inline constexpr std::size_t kMergeProgressLines = 8192;

struct MergeOptions {
  // Files are read and their lines parsed on a second thread while the lines
  // already parsed are added up on the calling thread. When no thread can be
  // started, or with this off, one thread does both.
  bool secondThread = true;
};

// Adds the data lines of every file of `texts` to `table`, files in order,
// lines in file order. The table is not cleared first. At most two parts are
// held at a time: the one being added up and the next one.
MergeResult MergeReportFiles(ReportTexts& texts, KeywordTableModel& table, MergeSink& sink,
                             const MergeOptions& options = {});

}  // namespace korvessa
