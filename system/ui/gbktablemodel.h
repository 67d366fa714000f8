// The rows of a report-style list view, held as GBK texts.
//
// The view shows them converted to Unicode only when it paints, so a table of
// a million rows costs one compact string per row. The rows can also be a
// table held elsewhere (ShowRows), whose cells are read only when they are
// shown or asked for; a change of the rows then works on a copy. Column 0
// carries a check box that the user may tick; the program never reads it.
// Cells cannot be edited in the view.
//
// Once the rows are a finished table (ShowRows), the view may show them
// sorted by a column (SortBy, core/columnsort.h); rows keep their indexes in
// the GBK face (the table as the merge left it), and the Qt face lists them
// in the sorted order. Any change of the rows gives back the table order.
#pragma once

#include <QAbstractTableModel>
#include <memory>
#include <vector>

#include "core/columnsort.h"
#include "core/text.h"
#include "system/controls.h"

namespace korvessa {

class GbkTableModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit GbkTableModel(std::vector<Text> columnTitles, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // The GBK face used by the control operations. Rows and columns from 0; a
  // cell outside the table reads as the empty text and is not written. A text
  // holding a zero byte ends at that byte.
  int RowCount() const;
  int ColumnCount() const { return static_cast<int>(titles_.size()); }
  Text ColumnTitle(int column) const;
  Text Cell(int row, int column) const;
  void SetCell(int row, int column, TextView text);
  // Appends a row with the given column-0 text; returns its index.
  int AppendRow(TextView column0);
  void Clear();
  // Each update replaces one whole row; an update whose row equals the row
  // count at that moment appends a row; other rows are skipped. One insertion
  // and one change notification for the whole batch.
  void UpdateRows(std::vector<ListRowUpdate> updates);
  // From now on the rows are those of `rows`, which must not change any
  // more. Rows already there keep their check marks; a view scrolled down
  // stays where it is when there are at least as many rows as before.
  void ShowRows(std::shared_ptr<const TableRows> rows);
  std::vector<std::vector<Text>> Rows() const;
  // The table handed to ShowRows while the rows are its own, otherwise a
  // copy of the rows.
  std::shared_ptr<const TableRows> Table() const;
  bool IsChecked(int row) const;

  // Sorting the view. Only a finished table sorts; SortBy returns false and
  // changes nothing otherwise. The sort changes the layout (persistent
  // indexes follow their rows); the table's own rows stay as they are.
  bool CanSort() const { return shown_ != nullptr; }
  bool SortBy(int column, ColumnKind kind, SortDirection direction);
  void ShowTableOrder();
  // -1 while the rows are in table order.
  int SortColumn() const { return sortColumn_; }
  SortDirection SortOrder() const { return sortDirection_; }
  // The table rows in the order the view lists them; empty in table order.
  std::vector<std::size_t> RowOrder() const;
  // The table row that view row `viewRow` shows, and the other way round.
  int TableRow(int viewRow) const;
  std::vector<std::uint32_t> ViewRows() const;
  // The rows' cells as tab-separated text, each row on a line of its own
  // ending with `lineEnd`; the column titles first when `withTitles`.
  Text RowsText(const std::vector<int>& tableRows, bool withTitles, TextView lineEnd) const;

 signals:
  // The view order changed: sorted by `column` (-1: table order).
  void SortChanged(int column, Qt::SortOrder order);
  // The rows became a finished table.
  void TableShown();

 private:
  Text PackRow(const std::vector<Text>& cells) const;
  // Copies the rows of the table shown into rows_, before they change.
  void CopyShownRows();
  // Lists the rows in `order` (empty: table order), as one layout change.
  void SetOrder(std::vector<std::uint32_t> order, int column, SortDirection direction);
  // Before the rows change: back to table order, keys dropped.
  void DropOrder();

  std::vector<Text> titles_;
  // A row's cells joined by zero bytes, which no text contains.
  std::vector<std::string> rows_;
  // When set, the rows are this table's and rows_ is empty.
  std::shared_ptr<const TableRows> shown_;
  std::vector<char> checked_;
  // View row -> table row; empty for table order.
  std::vector<std::uint32_t> order_;
  int sortColumn_ = -1;
  SortDirection sortDirection_ = SortDirection::kAscending;
  // Keys of the columns sorted so far, made once per finished table.
  std::vector<std::unique_ptr<SortKeys>> keys_;
};

}  // namespace korvessa
