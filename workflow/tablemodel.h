// KeywordTableModel: the keyword table as the merge builds it, without any
// widget. One row per distinct keyword, in order of first appearance; rows are
// found by their keyword after TrimBothEnds through a hash index.
//
// A new row keeps the report's own texts. A merge into a row adds the four
// numbers and marks the row merged: its numeric cells then print as
// NumberToText of the sums and its rate is recomputed from them when the row
// is rendered, which gives the same texts as recomputing it after every
// addition.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/text.h"
#include "workflow/mergenumber.h"

namespace korvessa {

inline constexpr int kKeywordTableColumns = 7;

// The texts of one data line that the merge uses; views into the report.
struct ReportLineFields {
  TextView keyword;
  TextView visitors;
  TextView payingBuyers;
  TextView itemsPaid;
  TextView amountPaid;
  TextView conversionRate;
};

class KeywordTableModel {
 public:
  KeywordTableModel();

  // Adds one data line: into the row of its trimmed keyword, or as a new row.
  void AddLine(const ReportLineFields& line);

  std::size_t RowCount() const { return rows_.size(); }
  // The seven cell texts of a row as the table shows them.
  std::vector<Text> RowCells(std::size_t row) const;
  // Appends the row's seven cells, each followed by a tab, then CR LF.
  void AppendExportLine(std::size_t row, Text& out) const;

  // Change tracking for views that show the table while it is built: rows
  // added or merged into since the last call, in increasing order.
  void TrackChanges(bool on) { trackChanges_ = on; }
  std::vector<std::size_t> TakeChangedRows();

  void Clear();

 private:
  struct Row {
    std::uint64_t hash = 0;
    std::size_t textBegin = 0;  // keyword, then the five field texts, in texts_
    std::uint32_t keywordLength = 0;
    std::uint32_t trimBegin = 0;  // trimmed keyword, relative to textBegin
    std::uint32_t trimLength = 0;
    std::uint32_t fieldLength[5] = {};
    CellNumber cells[4];
    bool merged = false;
    bool changed = false;
  };

  TextView TrimmedKeyword(const Row& row) const {
    return TextView(texts_).substr(row.textBegin + row.trimBegin, row.trimLength);
  }
  TextView FieldText(const Row& row, int field) const;
  Text RateText(const Row& row) const;
  void AppendCell(const Row& row, int column, Text& out) const;
  std::size_t FindSlot(std::uint64_t hash, TextView trimmed) const;
  void Grow();
  void NoteChanged(std::size_t row);

  std::vector<Row> rows_;
  Text texts_;
  // Open addressing. A slot holds the upper half of the row's hash and the
  // row index + 1 in the lower half; 0 is a free slot.
  std::vector<std::uint64_t> slots_;
  std::size_t mask_ = 0;
  bool trackChanges_ = false;
  std::vector<std::size_t> changedRows_;
};

// TrimBothEnds as a view: leading and trailing blanks (ASCII space, full-width
// space) removed; a dangling lead byte at the end is dropped and the blanks
// before it stay.
TextView TrimmedView(TextView text);

}  // namespace korvessa
