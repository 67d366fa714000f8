#include "merge/export.h"

#include <atomic>
#include <exception>
#include <system_error>
#include <thread>

#include "core/largepages.h"
#include "merge/column_texts.h"

namespace korvessa {
namespace {

// Rows between two progress reports while rendering.
constexpr std::size_t kProgressRows = 1024;

// Bytes a row is expected to take: about as long as its report line's six
// fields. The text grows geometrically when the guess is short.
constexpr std::size_t kExpectedRowBytes = 64;

// Rows from which a table is rendered in two halves at once, the second on a
// thread of its own: below, starting the thread costs more than it saves.
constexpr std::size_t kTwoThreadRows = std::size_t{1} << 16;

// Bytes of rows written whole before they are appended to the text: a small
// buffer that stays in the cache.
constexpr std::size_t kRowBufferBytes = 16384;

// Appends row `r` of `columns` cells, cell by cell.
void AppendRow(const TableRows& rows, std::size_t columns, std::size_t r, Text& out) {
  for (std::size_t k = 0; k < columns; ++k) {
    rows.AppendCell(r, k, out);
    out.push_back('\t');
  }
  out.append("\r\n");
}

// Appends rows [from, to) (numbered from 0) of `columns` cells each. Rows
// that the table writes whole go into a small buffer, appended a buffer at a
// time; the others are appended cell by cell. `step` hears of every
// kProgressRows rows done.
void AppendRows(const TableRows& rows, std::size_t columns, std::size_t from, std::size_t to,
                const std::function<void(std::size_t)>& step, Text& out) {
  char buffer[kRowBufferBytes];
  char* at = buffer;
  const char* const end = buffer + sizeof buffer;
  const auto flush = [&] {
    out.append(buffer, static_cast<std::size_t>(at - buffer));
    at = buffer;
  };
  const bool whole = columns == static_cast<std::size_t>(kKeywordTableColumns);
  std::size_t sinceStep = 0;
  for (std::size_t r = from; r < to; ++r) {
    char* next = whole ? rows.WriteRow(r, at, end) : nullptr;
    if (next == nullptr && whole && at != buffer) {
      flush();
      next = rows.WriteRow(r, at, end);
    }
    if (next == nullptr) {
      flush();
      AppendRow(rows, columns, r, out);
    } else {
      at = next;
    }
    if (step && ++sinceStep == kProgressRows) {
      step(sinceStep);
      sinceStep = 0;
    }
  }
  flush();
}

}  // namespace

std::vector<Text> KeywordTableTitles() {
  return {Text(column_texts::kColumn0), Text(column_texts::kColumn1), Text(column_texts::kColumn2),
          Text(column_texts::kColumn3), Text(column_texts::kColumn4), Text(column_texts::kColumn5),
          Text(column_texts::kColumn6)};
}

void RenderExport(const TableRows& rows, const std::vector<Text>& titles, Text& first, Text& second,
                  const ExportProgress& progress) {
  first.clear();
  second.clear();
  const std::size_t columns = titles.size();
  const std::size_t n = rows.RowCount();
  std::size_t firstHalf = n >= kTwoThreadRows ? n / 2 : n;
  ReserveLargeBlock(first, 64 + firstHalf * kExpectedRowBytes);
  for (const Text& title : titles) {
    first += title;
    first.push_back('\t');
  }
  first.append("\r\n");
  // Rows done by both threads; the first one reports them.
  std::atomic<std::size_t> done = 0;
  std::function<void(std::size_t)> firstStep;
  std::function<void(std::size_t)> secondStep;
  std::size_t reported = 0;
  const auto report = [&](std::size_t j) {
    if (j == reported) return;
    reported = j;
    progress(j, n);
  };
  if (progress) {
    if (n > 0) report(1);
    firstStep = [&](std::size_t rowsDone) { report(done += rowsDone); };
    secondStep = [&](std::size_t rowsDone) { done += rowsDone; };
  }
  std::thread other;
  // What the second half throws (std::bad_alloc) is thrown here, once both
  // halves are done with the table.
  std::exception_ptr otherError;
  if (firstHalf < n) {
    try {
      other = std::thread([&] {
        try {
          ReserveLargeBlock(second, (n - firstHalf) * kExpectedRowBytes);
          AppendRows(rows, columns, firstHalf, n, secondStep, second);
        } catch (...) {
          otherError = std::current_exception();
        }
      });
    } catch (const std::system_error&) {
      // Without a second thread, this one renders them all.
      firstHalf = n;
    }
  }
  try {
    AppendRows(rows, columns, 0, firstHalf, firstStep, first);
  } catch (...) {
    if (other.joinable()) other.join();
    throw;
  }
  if (other.joinable()) other.join();
  if (otherError) std::rethrow_exception(otherError);
  if (progress && n > 0) report(n);
}

Text RenderExportText(const std::vector<Text>& titles, const TableRows& rows,
                      const ExportProgress& progress) {
  Text first;
  Text second;
  RenderExport(rows, titles, first, second, progress);
  first += second;
  return first;
}

Text RenderExportText(const TableRows& table) {
  return RenderExportText(KeywordTableTitles(), table);
}

}  // namespace korvessa
