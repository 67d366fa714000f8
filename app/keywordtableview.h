// The report-style list view of the keyword table.
//
// Behaves like a classic report list: a row is selected by its first cell
// only; columns stay in place; nothing is edited in place; the selection is
// not shown while the view has no focus. As desktop tables do, it also
//  - sorts on a header click once the merge is done (its table is finished):
//    the first click on the keyword column sorts ascending, on a number
//    column descending, a second click turns the order round, a click on the
//    row-number column gives back the merge order; an arrow shows the column
//    and direction, and the selected rows stay selected;
//  - selects several rows (click, Shift, Ctrl, Ctrl+A) and copies them
//    (Ctrl+C or the context menu) as tab-separated text, with the titles
//    first when every row is copied;
//  - widens its number columns to their widest text when a merged table
//    arrives (the widths it was given are the least), fits a column to its
//    texts on a double click on the header's edge, and shows the whole text
//    of a cell too narrow for it as a tooltip;
//  - moves to the first and last row with Home and End.
#pragma once

#include <QTableView>
#include <vector>

#include "core/columnsort.h"

namespace korvessa {

class GbkTableModel;

class KeywordTableView : public QTableView {
  Q_OBJECT

 public:
  explicit KeywordTableView(QWidget* parent = nullptr);

  // The model must be a GbkTableModel; `keywordColumn` sorts as text, the
  // other columns as numbers. `leastWidths` are the columns' widths, which
  // fitting never goes below.
  void SetTable(GbkTableModel* model, int keywordColumn, std::vector<int> leastWidths);

  // What a click on the header of `column` does.
  void SortByHeader(int column);
  // The selected rows as the clipboard gets them.
  QString SelectedRowsText() const;
  void CopySelectedRows();

  // Widest text of a column in pixels, over every row, as the delegate sizes it.
  int sizeHintForColumn(int column) const override;

 public slots:
  void selectAll() override;

 protected:
  void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
  QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  void ShowSortIndicator(int column, Qt::SortOrder order);
  void FitNumberColumns();
  // Width the delegate asks for the cell of table row `tableRow`.
  int CellWidth(int tableRow, int column) const;
  int IndexWidth(const QModelIndex& index) const;
  // Table rows of the selection, in the order the view shows them.
  std::vector<int> SelectedTableRows() const;

  GbkTableModel* table_ = nullptr;
  int keywordColumn_ = 1;
  std::vector<int> leastWidths_;
};

}  // namespace korvessa
