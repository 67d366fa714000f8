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
#include <deque>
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

  // The same in steps, so that a caller working through a batch of lines can
  // have the memory each lookup needs fetched while it works on the others:
  // PrepareKey for every line of the batch, then PrefetchRow for every line,
  // then AddLine. Only speed depends on the first two steps.
  struct PreparedKey {
    TextView trimmed;
    std::uint64_t hash = 0;
  };
  PreparedKey PrepareKey(TextView keyword) const;
  void PrefetchRow(const PreparedKey& key) const;
  void AddLine(const ReportLineFields& line, const PreparedKey& key);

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
    std::size_t textBegin = 0;  // keyword, then the five field texts, in texts_
    std::uint32_t keywordLength = 0;
    std::uint32_t fieldLength[5] = {};
    CellNumber cells[4];
    bool merged = false;
    bool changed = false;
  };

  // A slot of the open-addressing index: the row's full hash, where its
  // trimmed keyword lies in texts_, and the row index + 1 (0: a free slot).
  struct Slot {
    std::uint64_t hash = 0;
    std::size_t keyBegin = 0;
    std::uint32_t keyLength = 0;
    std::uint32_t rowPlusOne = 0;
  };
  TextView FieldText(const Row& row, int field) const;
  Text RateText(const Row& row) const;
  void AppendCell(std::size_t r, int column, Text& out) const;
  std::size_t FindSlot(const PreparedKey& key) const;
  void Grow();
  void NoteChanged(std::size_t row);

  // A deque: rows never move, and growing the table copies nothing.
  std::deque<Row> rows_;
  Text texts_;
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  bool trackChanges_ = false;
  std::vector<std::size_t> changedRows_;
};

// TrimBothEnds as a view: leading and trailing blanks (ASCII space, full-width
// space) removed; a dangling lead byte at the end is dropped and the blanks
// before it stay.
TextView TrimmedView(TextView text);

}  // namespace korvessa
