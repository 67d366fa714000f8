// The merge engine: reads report files in order and adds their data lines to
// a KeywordTableModel, telling a caller-supplied sink what it does. It knows
// nothing of windows; the button action and the command line are both glue
// around it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/text.h"
#include "merge/tablemodel.h"

namespace korvessa {

// Supplies the bytes of report file `index` (from 0). False when the file
// cannot be read, which ends the run; std::bad_alloc when memory runs short,
// which ends it as kOutOfMemory. Called in index order, on a thread of
// the engine's own while the previous file is being added up, and possibly
// for one file more than the sink then gets to see when the run stops.
using ReportFileReader = std::function<bool(std::size_t index, ByteBlock& bytes)>;

// The rest of a report file's bytes, not read yet: the engine reads them in
// pieces on whichever of its threads has time.
class PendingBytes {
 public:
  virtual ~PendingBytes() = default;
  // Bytes [offset, offset + size) of the file into `to`: all of them, or
  // fewer (`got`) where the file now ends. False, with a short reason in
  // `error`, when they cannot be read. Called on either of the engine's
  // threads, on both at once for different bytes.
  virtual bool ReadAt(std::size_t offset, char* to, std::size_t size, std::size_t& got,
                      std::string& error) = 0;
  // Called once on the reading thread when the pieces are read, or when one
  // could not be (`error` then says why): whether the file is merged, as the
  // reader's answer would have said had it read the file whole. `bytes` holds
  // the file's bytes and may be changed (emptied). By default a file that
  // could not be read is not merged.
  virtual bool Finish(const std::string* error, ByteBlock& bytes);
};

// The bytes of one report file as the engine reads them: bytes of its own, or
// bytes kept elsewhere (a file mapped into memory) for as long as `holder`
// lives, which spares copying them.
struct ReportBytes {
  ByteBlock own;  // the bytes while nothing is held; its capacity is reused
  std::shared_ptr<const void> holder;
  TextView held;
  // When set, `own` is as long as the file was when it was opened, but only
  // its first `pendingFrom` bytes are read; `pending` reads the rest.
  std::shared_ptr<PendingBytes> pending;
  std::size_t pendingFrom = 0;

  TextView View() const { return holder ? held : TextView(own); }
  // Lets go of held bytes and of bytes still to be read; `own` keeps its
  // bytes.
  void ReleaseHeld() {
    holder.reset();
    held = {};
    pending.reset();
    pendingFrom = 0;
  }
  // Lets go of held bytes and empties `own`.
  void Clear() {
    ReleaseHeld();
    own.clear();
  }
};

// The same as ReportFileReader for readers that may hand over held bytes or
// leave bytes to be read in pieces. `bytes` comes without held or pending
// bytes, and `own` may still hold an earlier file's bytes, for the reader to
// write over (or clear).
using ReportBytesReader = std::function<bool(std::size_t index, ReportBytes& bytes)>;

// Reads the pending bytes of `bytes` (its `pending` set) at once on the
// calling thread: what PendingBytes::Finish says.
bool ReadPendingBytes(ReportBytes& bytes);

// kOutOfMemory: memory ran short (std::bad_alloc on any of the engine's
// threads, in the reader or in the sink); the run ends there and the table
// holds an unknown part of the lines, to be thrown away.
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
  // When set, the engine leaves its file buffers here when it is done,
  // emptied but with their room, for the caller to fill again: memory already
  // entered costs less than fresh memory.
  std::vector<ByteBlock>* spentBuffers = nullptr;
};

// Adds the data lines of every file to `table`, files in index order, lines
// in file order. The table is not cleared first. At most two files' bytes are
// held at a time: the one being added up and the next one.
MergeResult MergeReportFiles(std::size_t fileCount, const ReportFileReader& read,
                             KeywordTableModel& table, MergeSink& sink,
                             const MergeOptions& options = {});
MergeResult MergeReportFiles(std::size_t fileCount, const ReportBytesReader& read,
                             KeywordTableModel& table, MergeSink& sink,
                             const MergeOptions& options = {});

}  // namespace korvessa
