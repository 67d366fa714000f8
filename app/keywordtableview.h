// The report-style list view of the keyword table.
//
// Behaves like a classic report list: a row is selected by its first cell
// only, one row at a time; header sections press but do nothing; columns stay
// in place; nothing is edited in place; the selection is not shown while the
// view has no focus.
#pragma once

#include <QTableView>

namespace korvessa {

class KeywordTableView : public QTableView {
  Q_OBJECT

 public:
  explicit KeywordTableView(QWidget* parent = nullptr);

 protected:
  void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
  QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
};

}  // namespace korvessa
