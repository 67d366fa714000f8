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

  // The same in steps. ParseLine needs no table and may run on another
  // thread. A caller working through a batch of parsed lines calls
  // PrefetchSlot for every line, then PrefetchRow for every line, then
  // AddParsedLine in line order: the memory each lookup needs then arrives
  // while the others are worked on. Only speed depends on the prefetches.
  struct PreparedKey {
    TextView trimmed;
    std::uint64_t hash = 0;
  };
  struct ParsedLine {
    ReportLineFields fields;
    PreparedKey key;
    CellNumber numbers[4];  // visitors, buyers, items, amount
  };
  static void ParseLine(const ReportLineFields& fields, ParsedLine& parsed);
  void PrefetchSlot(const PreparedKey& key) const;
  void PrefetchRow(const PreparedKey& key) const;
  void AddParsedLine(const ParsedLine& line);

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
