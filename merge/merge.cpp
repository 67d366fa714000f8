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

bool PendingBytes::Finish(const std::string* error, ByteBlock& bytes) {
  if (error == nullptr) return true;
  bytes.clear();
  return false;
}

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

// Lines of one file, parsed, with what the adding needs to know about the
// file. A file gives at least one chunk, the first with fileStart set and the
// last with fileEnd set (both may be the same chunk). Only the parsed lines
// pass to the thread that adds them up; a line's texts, which it needs
// seldom, it finds in the file's text itself.
struct Chunk final : KeywordTableModel::LineTexts {
  ParsedLine* lines = nullptr;  // kChunkLines of them
  TextView text;                // the file's text
  std::size_t count = 0;
  std::size_t file = 0;
  bool fileStart = false;  // readOk and lineCount say how reading it went
  bool readOk = true;
  std::size_t lineCount = 0;
  bool fileEnd = false;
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

// Reads the pending bytes of a file in pieces, on whichever thread has time:
// the thread that adds up reads them while it waits for lines, and the one
// that reads the files reads what is left when it comes to the file.
class PendingRead {
 public:
  // Starts reading the rest of `bytes`, whose `pending` is set.
  void Start(ReportBytes& bytes) {
    std::lock_guard lock(mutex_);
    source_ = bytes.pending.get();
    data_ = bytes.own.data();
    begin_ = bytes.pendingFrom;
    end_ = bytes.own.size();
    readEnd_ = bytes.own.size();
    inFlight_ = 0;
    firstZero_ = TextView::npos;
    failed_ = false;
    error_.clear();
    exception_ = nullptr;
  }

  // Reads one piece that no thread is reading yet; false when there is none.
  bool ReadPiece() {
    std::size_t offset = 0;
    std::size_t size = 0;
    PendingBytes* source = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (source_ == nullptr || failed_ || begin_ >= end_) return false;
      // From the end down: the file's start, which is scanned first, is
      // read last, mostly by the thread that scans it, and is still in its
      // cache then.
      size = std::min(kPieceBytes, end_ - begin_);
      end_ -= size;
      offset = end_;
      ++inFlight_;
      source = source_;
    }
    std::size_t got = 0;
    std::string error;
    bool ok = false;
    std::exception_ptr exception;
    // The text ends at its first zero byte: each piece is looked through
    // while it is fresh in the cache of the thread that read it.
    const void* zero = nullptr;
    try {
      ok = source->ReadAt(offset, data_ + offset, size, got, error);
      if (ok) zero = std::memchr(data_ + offset, 0, got);
    } catch (...) {
      exception = std::current_exception();
    }
    std::lock_guard lock(mutex_);
    if (zero != nullptr) {
      firstZero_ =
          std::min(firstZero_, static_cast<std::size_t>(static_cast<const char*>(zero) - data_));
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
      readEnd_ = std::min(readEnd_, offset + got);
    }
    --inFlight_;
    return true;
  }

  // Where the first zero byte of the pieces read is; npos for none. Good
  // after Finish.
  std::size_t FirstZero() const { return firstZero_; }

  // Reads what is left, waits for the pieces the other thread is reading and
  // gives what the reader says of the file: whether it is merged. Its bytes
  // are then whole, or end where the file ended.
  bool Finish(ReportBytes& bytes) {
    while (ReadPiece()) {
    }
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (inFlight_ == 0) {
          source_ = nullptr;
          break;
        }
      }
      std::this_thread::yield();
    }
    const std::shared_ptr<PendingBytes> pending = std::move(bytes.pending);
    bytes.pendingFrom = 0;
    if (exception_) std::rethrow_exception(std::exchange(exception_, nullptr));
    if (failed_) return pending->Finish(&error_, bytes.own);
    bytes.own.resize(readEnd_);
    return pending->Finish(nullptr, bytes.own);
  }

 private:
  // Bytes read at a time: small enough that the thread that adds up is not
  // kept from lines for long.
  static constexpr std::size_t kPieceBytes = std::size_t{256} << 10;

  std::mutex mutex_;
  PendingBytes* source_ = nullptr;  // while a file is being read
  char* data_ = nullptr;
  std::size_t begin_ = 0;    // where the pending bytes start
  std::size_t end_ = 0;      // where the pieces not yet read end
  std::size_t readEnd_ = 0;  // the end of the file's bytes
  std::size_t inFlight_ = 0;
  std::size_t firstZero_ = TextView::npos;
  bool failed_ = false;
  std::string error_;
  std::exception_ptr exception_;
};

// Reads the files in turn and cuts their data lines into chunks. With two
// threads, two buffers take turns, so that a file's text stays whole while
// its lines are added up and the next file is read and parsed.
class ChunkProducer {
 public:
  // `table` only parses lines (KeywordTableModel::ParseLine reads nothing
  // the adding changes).
  ChunkProducer(std::size_t fileCount, const ReportBytesReader& read, std::size_t buffers,
                const KeywordTableModel& table, bool countLines)
      : fileCount_(fileCount),
        read_(read),
        bufferCount_(buffers),
        table_(table),
        countLines_(countLines) {}

  // Whether the next chunk starts a file, and the file it belongs to.
  bool AtFileStart() const { return !reader_.has_value(); }
  std::size_t File() const { return file_; }

  // With `parseKeys`, the lines' keywords are parsed here too.
  void Produce(Chunk& chunk, bool parseKeys) {
    chunk.count = 0;
    chunk.file = file_;
    chunk.fileStart = false;
    chunk.readOk = true;
    chunk.fileEnd = false;
    chunk.progressStep = false;
    chunk.error = nullptr;
    if (!reader_) {
      chunk.fileStart = true;
      ReportBytes& bytes = buffers_[file_ % bufferCount_];
      if (opened_ == file_) Open();
      Opening& opening = openings_[file_ % 2];
      if (opening.exception) std::rethrow_exception(std::exchange(opening.exception, nullptr));
      bool ok = opening.ok;
      const bool inPieces = ok && bytes.pending;
      const std::size_t head = bytes.pendingFrom;
      if (inPieces) ok = pendingRead_.Finish(bytes);
      if (!ok) {
        bytes.Clear();
        chunk.readOk = false;
        return;
      }
      chunk.lineCount = 0;
      const TextView whole = bytes.View();
      TextView text;
      if (countLines_) {
        text = ReportTextOf(whole, chunk.lineCount);
      } else if (inPieces) {
        // The pieces were looked through for a zero byte as they were read;
        // the start read at once is looked through here.
        const TextView start = ReportText(whole.substr(0, head));
        text = start.size() < std::min(head, whole.size())
                   ? start
                   : whole.substr(0, std::min(pendingRead_.FirstZero(), whole.size()));
      } else {
        text = ReportText(whole);
      }
      reader_.emplace(text);
      text_ = text;
      nextProgress_ = kMergeProgressLines;
    }
    chunk.text = text_;
    // A chunk ends where the sink is to hear of progress, so that it hears
    // at the same lines however the work is shared out.
    bool ended = false;
    chunk.count = reader_->NextParsed(table_, chunk.lines, kChunkLines, nextProgress_, ended);
    if (ended) {
      chunk.fileEnd = true;
    } else if (reader_->LinesRead() >= nextProgress_) {
      nextProgress_ = reader_->LinesRead() + kMergeProgressLines;
      chunk.progressStep = true;
    }
    if (parseKeys) table_.ParseKeywords(chunk.lines, chunk.count, text_.data() + text_.size());
    chunk.keysParsed = parseKeys;
    chunk.linesRead = reader_->LinesRead();
    if (chunk.fileEnd) {
      reader_.reset();
      ++file_;
    }
  }

  // With two buffers, reads the file after the current one as soon as the
  // file before the current one is all added up (`filesDone` files are), so
  // that the other thread can read its pending pieces meanwhile.
  void ReadAhead(std::size_t filesDone) {
    if (bufferCount_ == 2 && reader_ && opened_ == file_ + 1 && opened_ < fileCount_ &&
        filesDone >= file_) {
      Open();
    }
  }

  // Reads a piece of the next file's pending bytes; false when there is none.
  bool ReadPendingPiece() { return pendingRead_.ReadPiece(); }

  // Makes the table's memory for its next new rows ready. Only a head
  // start: when memory is short nothing is made ready, and the adding takes
  // the memory itself, and fails there if it must.
  void PrepareTableMemory() const noexcept {
    try {
      table_.PrepareMemory();
    } catch (const std::bad_alloc&) {
    }
  }

  // Leaves the file buffers, emptied but with their room, in `spent`; when
  // there is no memory to list them, they are freed instead.
  void LeaveBuffers(std::vector<ByteBlock>& spent) noexcept {
    for (std::size_t k = 0; k < bufferCount_; ++k) {
      buffers_[k].Clear();
      if (buffers_[k].own.capacity() == 0) continue;
      try {
        spent.push_back(std::move(buffers_[k].own));
      } catch (const std::bad_alloc&) {
        buffers_[k].own = ByteBlock();
      }
    }
  }

  // Whether the chunk just produced is the last one of the run.
  bool IsLast(const Chunk& chunk) const {
    return chunk.error || !chunk.readOk || (chunk.fileEnd && file_ == fileCount_);
  }

 private:
  std::size_t fileCount_;
  const ReportBytesReader& read_;
  std::size_t bufferCount_;  // 1 or 2
  const KeywordTableModel& table_;
  bool countLines_;
  ReportBytes buffers_[2];
  // How reading a file went, kept until its first chunk says so.
  struct Opening {
    bool ok = false;
    std::exception_ptr exception;
  };

  // Reads the next file not read yet into its buffer.
  void Open() {
    const std::size_t file = opened_++;
    ReportBytes& bytes = buffers_[file % bufferCount_];
    Opening& opening = openings_[file % 2];
    opening = Opening();
    bytes.ReleaseHeld();
    try {
      opening.ok = read_(file, bytes);
    } catch (...) {
      opening.exception = std::current_exception();
      return;
    }
    if (opening.ok && bytes.pending) pendingRead_.Start(bytes);
  }

  std::size_t file_ = 0;
  std::size_t opened_ = 0;  // files read, or being read
  Opening openings_[2];
  PendingRead pendingRead_;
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
    if (chunk.fileStart) {
      if (!sink_.FileStarted(chunk.file + 1, fileCount_)) return Stop(result);
      if (!chunk.readOk) {
        result.outcome = MergeOutcome::kReadFailed;
        result.failedFile = chunk.file;
        return false;
      }
      if (countLines_ && !sink_.FileLinesCounted(chunk.lineCount)) return Stop(result);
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
        if (chunk->fileEnd) ++filesDone_;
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
  // file, that file's buffer: the file before the previous one must be done.
  bool CanProduce(std::size_t queuedAtMost) const {
    return produced_ - consumed_ <= queuedAtMost &&
           (!producer_.AtFileStart() || filesDone_ + 1 >= producer_.File());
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
      if (!last) producer_.ReadAhead(filesDone_.load());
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
  std::atomic<std::size_t> filesDone_ = 0;
  std::atomic<bool> stopped_ = false;
  bool parserWaiting_ = false;
  bool adderWaiting_ = false;
};

}  // namespace

bool ReadPendingBytes(ReportBytes& bytes) {
  PendingRead read;
  read.Start(bytes);
  return read.Finish(bytes);
}

MergeResult MergeReportFiles(std::size_t fileCount, const ReportFileReader& read,
                             KeywordTableModel& table, MergeSink& sink,
                             const MergeOptions& options) {
  return MergeReportFiles(
      fileCount,
      [&read](std::size_t index, ReportBytes& bytes) {
        bytes.own.clear();
        return read(index, bytes.own);
      },
      table, sink, options);
}

MergeResult MergeReportFiles(std::size_t fileCount, const ReportBytesReader& read,
                             KeywordTableModel& table, MergeSink& sink,
                             const MergeOptions& options) {
  MergeResult result;
  if (fileCount > 0) {
    const bool countLines = sink.CountsLines();
    ChunkAdder adder(fileCount, table, sink, countLines);
    // Running short of memory anywhere (reading, parsing, adding, the sink)
    // ends the run as an outcome of its own; the parsing thread hands what
    // it throws to the adding, so everything ends up here, on the calling
    // thread, after the parsing thread has been joined. The files' buffers
    // are freed on the way out.
    try {
      bool done = false;
      if (options.secondThread) {
        ChunkProducer producer(fileCount, read, 2, table, countLines);
        done = std::make_unique<TwoThreadRun>(producer, adder)->Run(result);
        table.ReleaseSpareMemory();
        if (done && options.spentBuffers != nullptr) producer.LeaveBuffers(*options.spentBuffers);
      }
      // Without a second thread to be had, one thread does it all.
      if (!done) {
        ChunkProducer producer(fileCount, read, 1, table, countLines);
        RunOnOneThread(producer, adder, result);
        if (options.spentBuffers != nullptr) producer.LeaveBuffers(*options.spentBuffers);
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
