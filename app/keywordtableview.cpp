#include "app/keywordtableview.h"

#include <QHeaderView>

namespace korvessa {

KeywordTableView::KeywordTableView(QWidget* parent) : QTableView(parent) {
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectItems);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSortingEnabled(false);
  setShowGrid(true);
  setWordWrap(false);
  setCornerButtonEnabled(false);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);

  QHeaderView* header = horizontalHeader();
  header->setSectionsClickable(true);
  header->setSectionsMovable(false);
  header->setHighlightSections(false);
  header->setSortIndicatorShown(false);
  header->setStretchLastSection(false);
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  header->setSectionResizeMode(QHeaderView::Interactive);
  // Pressing a section would select its column; here it only presses.
  disconnect(header, SIGNAL(sectionPressed(int)), this, SLOT(selectColumn(int)));
  disconnect(header, SIGNAL(sectionEntered(int)), this, SLOT(_q_selectColumn(int)));

  // Every row has the same height, which keeps a million rows cheap.
  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);

  QPalette colors = palette();
  colors.setColor(QPalette::Base, Qt::white);
  colors.setColor(QPalette::Text, Qt::black);
  colors.setColor(QPalette::Inactive, QPalette::Highlight, Qt::white);
  colors.setColor(QPalette::Inactive, QPalette::HighlightedText, Qt::black);
  setPalette(colors);
}

void KeywordTableView::setSelection(const QRect& rect,
                                    QItemSelectionModel::SelectionFlags command) {
  const QModelIndex hit = indexAt(rect.topLeft());
  if (!hit.isValid() || model() == nullptr) {
    QTableView::setSelection(rect, command);
    return;
  }
  const QModelIndex first = model()->index(hit.row(), 0);
  selectionModel()->select(first, command);
  selectionModel()->setCurrentIndex(first, QItemSelectionModel::NoUpdate);
}

QModelIndex KeywordTableView::moveCursor(CursorAction cursorAction,
                                         Qt::KeyboardModifiers modifiers) {
  const QModelIndex moved = QTableView::moveCursor(cursorAction, modifiers);
  if (!moved.isValid() || model() == nullptr) return moved;
  return model()->index(moved.row(), 0);
}

}  // namespace korvessa
