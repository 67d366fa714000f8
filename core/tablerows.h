// A table of texts read cell by cell from whoever holds it: the export
// renders any table through it, and the window's list view shows a table it
// does not copy (the merge's own table once the merge is done).
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "core/text.h"

namespace korvessa {

// Rows and columns from 0. A table that is read through this interface from
// another thread must not change any more.
class TableRows {
 public:
  virtual ~TableRows() = default;
  virtual std::size_t RowCount() const = 0;
  // Appends the text of one cell of a row below RowCount(); a column the row
  // does not have appends nothing.
  virtual void AppendCell(std::size_t row, std::size_t column, Text& out) const = 0;
  // A quicker way for tables that have one: writes the row as the export has
  // it, each cell followed by a tab and the row by CR LF, into [out, end),
  // and gives where it ends; nullptr when the row needs more room or the
  // table writes it only cell by cell (what was written then counts for
  // nothing).
  virtual char* WriteRow(std::size_t row, char* out, const char* end) const;
};

inline char* TableRows::WriteRow(std::size_t, char*, const char*) const { return nullptr; }

// Rows held as lists of cell texts, column 0 first. A view: the rows must
// outlive it.
class TextRows final : public TableRows {
 public:
  explicit TextRows(const std::vector<std::vector<Text>>& rows) : rows_(rows) {}

  std::size_t RowCount() const override { return rows_.size(); }
  void AppendCell(std::size_t row, std::size_t column, Text& out) const override {
    const std::vector<Text>& cells = rows_[row];
    if (column < cells.size()) out += cells[column];
  }

 private:
  const std::vector<std::vector<Text>>& rows_;
};

// Rows held as lists of cell texts, column 0 first, owned.
class OwnedTextRows final : public TableRows {
 public:
  explicit OwnedTextRows(std::vector<std::vector<Text>> rows) : rows_(std::move(rows)) {}

  std::size_t RowCount() const override { return rows_.size(); }
  void AppendCell(std::size_t row, std::size_t column, Text& out) const override {
    const std::vector<Text>& cells = rows_[row];
    if (column < cells.size()) out += cells[column];
  }

 private:
  std::vector<std::vector<Text>> rows_;
};

// The rows of another table in another order: row r is row order[r] there.
// Keeps the table alive.
class RowsInOrder final : public TableRows {
 public:
  RowsInOrder(std::shared_ptr<const TableRows> rows, std::vector<std::size_t> order)
      : rows_(std::move(rows)), order_(std::move(order)) {}

  std::size_t RowCount() const override { return order_.size(); }
  void AppendCell(std::size_t row, std::size_t column, Text& out) const override {
    rows_->AppendCell(order_[row], column, out);
  }
  char* WriteRow(std::size_t row, char* out, const char* end) const override {
    return rows_->WriteRow(order_[row], out, end);
  }

 private:
  std::shared_ptr<const TableRows> rows_;
  std::vector<std::size_t> order_;
};

}  // namespace korvessa
