#include "merge/merge.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "merge/mergememory.h"
#include "merge/mergescan.h"

namespace korvessa {

bool MergeSink::FileStarted(std::size_t, std::size_t) { return true; }
bool MergeSink::FileLinesCounted(std::size_t) { return true; }
bool MergeSink::CountsLines() const { return true; }
bool MergeSink::LinesMerged(std::size_t, KeywordTableModel&) { return true; }
void MergeSink::Finished(KeywordTableModel&, const MergeResult&) {}

namespace {

// Lines parsed and handed over together: enough that handing over costs
// little per line, few enough that the chunks in flight stay in the caches.
constexpr std::size_t kChunkLines = 1024;
// Chunks the parsing may be ahead of the adding.
constexpr std::size_t kQueuedChunks = 16;

using ParsedLine = KeywordTableModel::ParsedLine;

// Room for the lines of all chunks in one array: many small pieces of fresh
// memory would each be entered page by page.
using ChunkLines = std::vector<ParsedLine, LargeArrayAllocator<ParsedLine>>;

// Lines of one part of a file, parsed, with what the adding needs to know
// about the file. A part gives at least one chunk, the last with partEnd set;
// a file's first chunk has fileStart set and its last fileEnd (both may be
// the same chunk). Only the parsed lines
// pass to the thread that adds them up; a line's texts, which it needs
// seldom, it finds in the file's text itself.
struct Chunk final : KeywordTableModel::LineTexts {
  ParsedLine* lines = nullptr;  // kChunkLines of them
  TextView text;                // the part's text
  std::size_t count = 0;
  std::size_t file = 0;
  bool fileStart = false;  // readOk and lineCount say how reading it went
  bool readOk = true;
  std::size_t lineCount = 0;
  bool fileEnd = false;
  bool partEnd = false;       // the last chunk of a part of the file
  bool keysParsed = false;    // the lines' keywords are parsed too
  bool progressStep = false;  // the sink hears of the lines done so far
  std::size_t linesRead = 0;  // lines of the file read up to the chunk's end
  std::exception_ptr error;   // thrown while producing the chunk

  ReportLineFields Fields(std::size_t i) const override {
    // The line starts after the blanks before its trimmed keyword, which
    // follow the line feed that ends the line before (data lines come after
    // the header lines).
    const char* line = lines[i].key;
    while (line > text.data() && (line[-1] == ' ' || line[-1] == '\xA1')) --line;
    return SplitReportLine(line, text.data() + text.size());
  }
};

// Takes the report texts part by part and cuts their data lines into
// chunks. With two threads, two buffers take turns, so that a part's text
// stays whole while its lines are added up and the next part is read and
// parsed.
class ChunkProducer {
 public:
  // `table` only parses lines (KeywordTableModel::ParseLine reads nothing
  // the adding changes).
  ChunkProducer(ReportTexts& texts, std::size_t buffers, const KeywordTableModel& table,
                bool countLines)
      : texts_(texts),
        fileCount_(texts.FileCount()),
        bufferCount_(buffers),
        table_(table),
        countLines_(countLines) {}

  // Whether the next chunk starts a part, and the part it belongs to
  // (counted from 0 over the run).
  bool AtPartStart() const { return !reader_.has_value(); }
  std::size_t Part() const { return part_; }

  // With `parseKeys`, the lines' keywords are parsed here too.
  void Produce(Chunk& chunk, bool parseKeys) {
    chunk.count = 0;
    chunk.fileStart = false;
    chunk.readOk = true;
    chunk.fileEnd = false;
    chunk.partEnd = false;
    chunk.progressStep = false;
    chunk.error = nullptr;
    if (!reader_) {
      const std::size_t slot = part_ % bufferCount_;
      if (begun_ == part_) Begin();
      if (beginError_) std::rethrow_exception(std::exchange(beginError_, nullptr));
      ReportPart part;
      const bool ok = texts_.EndPart(slot, countLines_, part);
      chunk.file = part.file;
      current_ = part;
      if (!ok) {
        chunk.fileStart = part.fileStart;
        chunk.readOk = false;
        lastPart_ = true;
        return;
      }
      chunk.fileStart = part.fileStart;
      chunk.lineCount = part.lineCount;
      lastPart_ = part.fileEnd && part.file + 1 == fileCount_;
      // A file's later parts go on from the lines its earlier parts had.
      if (part.fileStart) {
        linesBefore_ = 0;
        nextProgress_ = kMergeProgressLines;
      }
      reader_.emplace(part.text, linesBefore_);
      text_ = part.text;
    }
    chunk.file = current_.file;
    chunk.text = text_;
    // A chunk ends where the sink is to hear of progress, so that it hears
    // at the same lines however the work is shared out.
    bool ended = false;
    chunk.count = reader_->NextParsed(table_, chunk.lines, kChunkLines, nextProgress_, ended);
    if (ended) {
      chunk.partEnd = true;
      chunk.fileEnd = current_.fileEnd;
    }
    if (!chunk.fileEnd && reader_->LinesRead() >= nextProgress_) {
      nextProgress_ = reader_->LinesRead() + kMergeProgressLines;
      chunk.progressStep = true;
    }
    if (parseKeys) table_.ParseKeywords(chunk.lines, chunk.count, text_.data() + text_.size());
    chunk.keysParsed = parseKeys;
    chunk.linesRead = reader_->LinesRead();
    if (chunk.partEnd) {
      linesBefore_ = reader_->LinesRead();
      reader_.reset();
      ++part_;
    }
  }

  // With two buffers, begins the part after the current one as soon as the
  // part before the current one is all added up (`partsDone` parts are), so
  // that the other thread can read its pieces meanwhile.
  void ReadAhead(std::size_t partsDone) {
    if (bufferCount_ == 2 && reader_ && !lastPart_ && begun_ == part_ + 1 && partsDone >= part_) {
      Begin();
    }
  }

  // Reads a piece of the next part; false when there is none.
  bool ReadPendingPiece() { return texts_.ReadPiece(); }

  // Makes the table's memory for its next new rows ready. Only a head
  // start: when memory is short nothing is made ready, and the adding takes
  // the memory itself, and fails there if it must.
  void PrepareTableMemory() const noexcept {
    try {
      table_.PrepareMemory();
    } catch (const std::bad_alloc&) {
    }
  }

  // Whether the chunk just produced is the last one of the run.
  bool IsLast(const Chunk& chunk) const {
    return chunk.error || !chunk.readOk || (chunk.partEnd && lastPart_);
  }

 private:
  // Begins the next part not begun yet.
  void Begin() {
    const std::size_t part = begun_++;
    try {
      texts_.BeginPart(part % bufferCount_);
    } catch (...) {
      beginError_ = std::current_exception();
    }
  }

  ReportTexts& texts_;
  std::size_t fileCount_;
  std::size_t bufferCount_;  // 1 or 2
  const KeywordTableModel& table_;
  bool countLines_;
  std::size_t part_ = 0;
  std::size_t begun_ = 0;  // parts begun, or being read
  std::exception_ptr beginError_;
  ReportPart current_;
  bool lastPart_ = false;  // the current part is the run's last
  std::size_t linesBefore_ = 0;
  std::optional<ReportLineReader> reader_;
  TextView text_;
  std::size_t nextProgress_ = 0;
};

// Adds chunks in order and tells the sink.
class ChunkAdder {
 public:
  ChunkAdder(std::size_t fileCount, KeywordTableModel& table, MergeSink& sink, bool countLines)
      : fileCount_(fileCount), table_(table), sink_(sink), countLines_(countLines) {}

  // The file of the chunk taken last; kNoFile before the first.
  std::size_t File() const { return file_; }

  // False when the run ends with this chunk; `result` then says how.
  bool Take(Chunk& chunk, MergeResult& result) {
    file_ = chunk.file;
    if (chunk.error) std::rethrow_exception(chunk.error);
    if (chunk.fileStart && !sink_.FileStarted(chunk.file + 1, fileCount_)) return Stop(result);
    if (!chunk.readOk) {
      result.outcome = MergeOutcome::kReadFailed;
      result.failedFile = chunk.file;
      return false;
    }
    if (chunk.fileStart && countLines_ && !sink_.FileLinesCounted(chunk.lineCount)) {
      return Stop(result);
    }
    AddLines(chunk);
    if (chunk.fileEnd || chunk.progressStep) {
      if (!sink_.LinesMerged(chunk.linesRead, table_)) return Stop(result);
    }
    return !(chunk.fileEnd && chunk.file + 1 == fileCount_);
  }

 private:
  static bool Stop(MergeResult& result) {
    result.outcome = MergeOutcome::kStopped;
    return false;
  }

  // The lines come parsed, and usually their keywords too.
  void AddLines(Chunk& chunk) {
    if (!chunk.keysParsed) {
      table_.ParseKeywords(chunk.lines, chunk.count, chunk.text.data() + chunk.text.size());
    }
    table_.AddParsedLines(chunk.lines, chunk.count, chunk);
  }

  std::size_t fileCount_;
  KeywordTableModel& table_;
  MergeSink& sink_;
  bool countLines_;
  std::size_t file_ = kNoFile;
};

// Spins a little while `waiting` holds. A thread that runs out of work
// usually gets more within microseconds, while the other one finishes a
// chunk; going to sleep and being woken costs more than that on virtual
// machines, and both threads have a core of their own.
template <class Waiting>
void SpinWhile(Waiting waiting) {
  constexpr int kSpins = 2048;
  for (int i = 0; i < kSpins && waiting(); ++i) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }
}

// One thread reads, parses and adds, chunk by chunk.
void RunOnOneThread(ChunkProducer& producer, ChunkAdder& adder, MergeResult& result) {
  ChunkLines lines(kChunkLines);
  Chunk chunk;
  chunk.lines = lines.data();
  do {
    // As on the parsing thread: what reading a file throws reaches the adding
    // with the chunk, so that the run knows the file.
    try {
      producer.Produce(chunk, true);
    } catch (...) {
      chunk.error = std::current_exception();
    }
  } while (adder.Take(chunk, result));
}

// A second thread reads and parses while the calling thread adds up; the
// chunks pass through a ring in order, so lines are added in file order.
class TwoThreadRun {
 public:
  TwoThreadRun(ChunkProducer& producer, ChunkAdder& adder)
      : producer_(producer), adder_(adder), lines_(kQueuedChunks * kChunkLines) {
    for (std::size_t k = 0; k < kQueuedChunks; ++k)
      chunks_[k].lines = lines_.data() + k * kChunkLines;
  }

  // False, before anything has been read, when no thread can be started.
  bool Run(MergeResult& result) {
    std::thread parser;
    try {
      parser = std::thread([this] { Parse(); });
    } catch (const std::system_error&) {
      return false;
    }
    // Whatever way the adding ends, the parsing thread is stopped and joined
    // before the chunks and buffers it uses go away.
    struct Joiner {
      TwoThreadRun& run;
      std::thread& thread;
      ~Joiner() {
        run.StopParsing();
        thread.join();
      }
    } joiner{*this, parser};
    for (;;) {
      Chunk* chunk = nullptr;
      // While few lines are left to add, the next file's pending bytes are
      // read here, so that the reading thread has less of them to read.
      while (produced_.load() - consumed_.load(std::memory_order_relaxed) < kLowChunks &&
             producer_.ReadPendingPiece()) {
      }
      // With nothing to add, this thread makes the table's memory ready in
      // place of the other (mostly early on, when rows are many and new).
      if (produced_.load() == consumed_.load(std::memory_order_relaxed)) {
        producer_.PrepareTableMemory();
      }
      SpinWhile([&] { return produced_.load() == consumed_.load(std::memory_order_relaxed); });
      {
        std::unique_lock lock(mutex_);
        if (produced_ == consumed_) {
          adderWaiting_ = true;
          chunkReady_.wait(lock, [&] { return produced_ > consumed_; });
          adderWaiting_ = false;
        }
        chunk = &chunks_[consumed_ % kQueuedChunks];
      }
      const bool going = adder_.Take(*chunk, result);
      bool wake = false;
      {
        std::lock_guard lock(mutex_);
        ++consumed_;
        if (chunk->partEnd) ++partsDone_;
        wake = parserWaiting_ && produced_ - consumed_ <= kResumeChunks;
      }
      if (wake) spaceFree_.notify_one();
      if (!going) return true;
    }
  }

 private:
  // A parsing thread that found the ring full waits until this few chunks
  // are left in it, so that the threads wake each other seldom rather than
  // for every chunk.
  static constexpr std::size_t kResumeChunks = kQueuedChunks / 2;
  // Chunks waiting to be added from which the parsing counts as ahead. The
  // threads keep about this many chunks between them, which the adding goes
  // on with while the parsing reads the next file.
  static constexpr std::size_t kAheadChunks = 6;
  // Chunks waiting to be added below which the adding reads pending pieces.
  static constexpr std::size_t kLowChunks = 3;

  void StopParsing() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    spaceFree_.notify_one();
  }

  // Whether the next chunk's place in the ring is free, and when it starts a
  // part, that part's buffer: the part before the previous one must be done.
  bool CanProduce(std::size_t queuedAtMost) const {
    return produced_ - consumed_ <= queuedAtMost &&
           (!producer_.AtPartStart() || partsDone_ + 1 >= producer_.Part());
  }

  void Parse() {
    for (;;) {
      // Parsing the keywords is the part of the work that either thread can
      // do. This one does it while it is ahead; when the adding is about to
      // run out of chunks, it leaves them to the adding, so that the two
      // threads stay about equally busy whichever does more otherwise.
      bool parseKeys = true;
      // Ahead of the adding, this thread makes the memory of the table's
      // next rows ready and reads the next file's pending pieces, which the
      // adding would otherwise wait for, or read.
      if (!stopped_.load() && !CanProduce(kQueuedChunks - 1)) producer_.PrepareTableMemory();
      while (!stopped_.load() && !CanProduce(kQueuedChunks - 1) && producer_.ReadPendingPiece()) {
      }
      SpinWhile([&] { return !stopped_.load() && !CanProduce(kQueuedChunks - 1); });
      {
        std::unique_lock lock(mutex_);
        if (!stopped_ && !CanProduce(kQueuedChunks - 1)) {
          parserWaiting_ = true;
          spaceFree_.wait(lock, [&] { return stopped_ || CanProduce(kResumeChunks); });
          parserWaiting_ = false;
        }
        if (stopped_) return;
        parseKeys = produced_ - consumed_ >= kAheadChunks;
      }
      // Only this thread changes produced_, and the adding does not touch
      // the chunk until produced_ counts it.
      Chunk& chunk = chunks_[produced_ % kQueuedChunks];
      try {
        producer_.Produce(chunk, parseKeys);
      } catch (...) {
        chunk.error = std::current_exception();
      }
      const bool last = producer_.IsLast(chunk);
      if (!last) producer_.ReadAhead(partsDone_.load());
      bool wake = false;
      {
        std::lock_guard lock(mutex_);
        ++produced_;
        wake = adderWaiting_;
      }
      if (wake) chunkReady_.notify_one();
      if (last) return;
    }
  }

  ChunkProducer& producer_;
  ChunkAdder& adder_;
  ChunkLines lines_;
  Chunk chunks_[kQueuedChunks];
  std::mutex mutex_;
  std::condition_variable chunkReady_;
  std::condition_variable spaceFree_;
  // Changed under the mutex only; atomic so that a thread about to wait can
  // look at them without it first.
  std::atomic<std::size_t> produced_ = 0;
  std::atomic<std::size_t> consumed_ = 0;
  std::atomic<std::size_t> partsDone_ = 0;
  std::atomic<bool> stopped_ = false;
  bool parserWaiting_ = false;
  bool adderWaiting_ = false;
};

}  // namespace

MergeResult MergeReportFiles(ReportTexts& texts, KeywordTableModel& table, MergeSink& sink,
                             const MergeOptions& options) {
  MergeResult result;
  if (texts.FileCount() > 0) {
    const bool countLines = sink.CountsLines();
    ChunkAdder adder(texts.FileCount(), table, sink, countLines);
    // Running short of memory anywhere (reading, parsing, adding, the sink)
    // ends the run as an outcome of its own; the parsing thread hands what
    // it throws to the adding, so everything ends up here, on the calling
    // thread, after the parsing thread has been joined.
    try {
      bool done = false;
      if (options.secondThread) {
        ChunkProducer producer(texts, 2, table, countLines);
        done = std::make_unique<TwoThreadRun>(producer, adder)->Run(result);
        table.ReleaseSpareMemory();
      }
      // Without a second thread to be had, one thread does it all.
      if (!done) {
        ChunkProducer producer(texts, 1, table, countLines);
        RunOnOneThread(producer, adder, result);
      }
    } catch (const std::bad_alloc&) {
      table.ReleaseSpareMemory();
      result.outcome = MergeOutcome::kOutOfMemory;
      result.failedFile = adder.File();
    }
  }
  sink.Finished(table, result);
  return result;
}

}  // namespace korvessa
