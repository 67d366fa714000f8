#include "merge/export.h"

#include <exception>
#include <system_error>
#include <thread>
#include <type_traits>

#include "core/largepages.h"
#include "merge/column_texts.h"

namespace korvessa {
namespace {

// Rows between two progress reports while rendering; the window thread does
// not repaint while it renders, so only the final state can be seen anyway.
constexpr std::size_t kProgressRows = 1024;

// Bytes a row is expected to take: about as long as its report line's six
// fields. The text grows geometrically when the guess is short.
constexpr std::size_t kExpectedRowBytes = 64;

// Rows from which the merge's own table is rendered in two halves at once,
// the second on a thread of its own.
constexpr std::size_t kTwoThreadRows = std::size_t{1} << 16;

// Appends row `r` of `columns` cells, cell by cell.
template <typename Rows>
void AppendRow(const Rows& rows, std::size_t columns, std::size_t r, Text& out) {
  for (std::size_t k = 0; k < columns; ++k) {
    rows.AppendCell(r, k, out);
    out.push_back('\t');
  }
  out.append("\r\n");
}

// Appends rows [from, to) (numbered from 0) of `columns` cells each.
template <typename Rows>
void AppendRows(const Rows& rows, std::size_t columns, std::size_t from, std::size_t to,
                const ExportProgress& progress, Text& out) {
  const std::size_t n = rows.RowCount();
  const auto report = [&](std::size_t j) {
    if (progress && (j == 1 || j == n || j % kProgressRows == 0)) progress(j, n);
  };
  if constexpr (std::is_same_v<Rows, KeywordTableModel>) {
    if (columns == static_cast<std::size_t>(kKeywordTableColumns)) {
      // The merge's own rows are written whole into a small buffer that
      // stays in the cache, and appended a buffer at a time.
      char buffer[16384];
      char* at = buffer;
      const char* const end = buffer + sizeof buffer;
      const auto flush = [&] {
        out.append(buffer, static_cast<std::size_t>(at - buffer));
        at = buffer;
      };
      for (std::size_t j = from + 1; j <= to; ++j) {
        report(j);
        char* next = rows.WriteRowText(j - 1, at, end);
        if (next == nullptr && at != buffer) {
          flush();
          next = rows.WriteRowText(j - 1, at, end);
        }
        if (next == nullptr) {
          AppendRow(rows, columns, j - 1, out);
        } else {
          at = next;
        }
      }
      flush();
      return;
    }
  }
  for (std::size_t j = from + 1; j <= to; ++j) {
    report(j);
    AppendRow(rows, columns, j - 1, out);
  }
}

// The one renderer, appending to `out`. It is instantiated for the merge's
// own table as well, whose cells are then read without a virtual call. With
// `second`, a large table is rendered in two halves at once, the second half
// into `second`, to follow `out` (the other tables are rendered on the
// window's thread, with progress).
template <typename Rows>
void RenderRows(const std::vector<Text>& titles, const Rows& rows, const ExportProgress& progress,
                Text& out, Text* second = nullptr) {
  const std::size_t columns = titles.size();
  const std::size_t n = rows.RowCount();
  const bool halves = second != nullptr && !progress && n >= kTwoThreadRows;
  std::size_t firstHalf = halves ? n / 2 : n;
  ReserveLargeBlock(out, 64 + firstHalf * kExpectedRowBytes);
  for (const Text& title : titles) {
    out += title;
    out.push_back('\t');
  }
  out.append("\r\n");
  std::thread other;
  // What the second half throws (std::bad_alloc) is thrown here, once both
  // halves are done with the table.
  std::exception_ptr otherError;
  if (halves) {
    try {
      other = std::thread([&] {
        try {
          ReserveLargeBlock(*second, (n - firstHalf) * kExpectedRowBytes);
          AppendRows(rows, columns, firstHalf, n, progress, *second);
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
    AppendRows(rows, columns, 0, firstHalf, progress, out);
  } catch (...) {
    if (other.joinable()) other.join();
    throw;
  }
  if (other.joinable()) other.join();
  if (otherError) std::rethrow_exception(otherError);
}

}  // namespace

std::vector<Text> KeywordTableTitles() {
  return {Text(column_texts::kColumn0), Text(column_texts::kColumn1), Text(column_texts::kColumn2),
          Text(column_texts::kColumn3), Text(column_texts::kColumn4), Text(column_texts::kColumn5),
          Text(column_texts::kColumn6)};
}

Text RenderExportText(const std::vector<Text>& titles, const TableRows& rows,
                      const ExportProgress& progress) {
  Text out;
  RenderRows(titles, rows, progress, out);
  return out;
}

void RenderExportParts(const KeywordTableModel& table, Text& first, Text& second) {
  first.clear();
  second.clear();
  RenderRows(KeywordTableTitles(), table, {}, first, &second);
}

Text RenderExportText(const KeywordTableModel& table) {
  Text first;
  Text second;
  RenderExportParts(table, first, second);
  first += second;
  return first;
}

}  // namespace korvessa
