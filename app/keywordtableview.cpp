/*
 * Shows a keyword table as a report list whose selection is always whole rows, held as
 * first-column cells only: setSelection, moveCursor and selectAll each narrow what the base view
 * would pick to column 0. A header click (SortByHeader) asks the GbkTableModel to sort and
 * rebuilds the selection through the model's row mapping, since the model reorders rows.
 * SelectedTableRows reads the selection back as table rows and feeds both copying and
 * sort-keeping. Column fitting (sizeHintForColumn, FitNumberColumns) estimates every row cheaply
 * and measures only the widest few through the delegate.
 */
#include "app/keywordtableview.h"

#include <QAbstractItemDelegate>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QToolTip>
#include <algorithm>
#include <array>

#include "app/window_texts.h"
#include "system/ui/gbkstring.h"
#include "system/ui/gbktablemodel.h"

namespace korvessa {
namespace {

// Lines of copied rows end as the desktop's text does.
#ifdef Q_OS_WIN
constexpr TextView kCopiedLineEnd = "\r\n";
#else
// Appended by RowsText after each copied row.
constexpr TextView kCopiedLineEnd = "\n";
#endif

// Rows measured exactly per column when fitting: those whose texts are the
// widest by a quick estimate (a sum of character advances).
constexpr std::size_t kMeasuredRows = 4;

}  // namespace

// The Inactive highlight colours equal Base and Text, so selected rows look unselected while the
// view has no focus.
KeywordTableView::KeywordTableView(QWidget* parent) : QTableView(parent) {
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionBehavior(QAbstractItemView::SelectItems);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSortingEnabled(false);
  setShowGrid(true);
  setWordWrap(false);
  setCornerButtonEnabled(false);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  setFocusPolicy(Qt::StrongFocus);
  setContextMenuPolicy(Qt::DefaultContextMenu);

  QHeaderView* header = horizontalHeader();
  header->setSectionsClickable(true);
  header->setSectionsMovable(false);
  header->setHighlightSections(false);
  header->setSortIndicatorShown(false);
  header->setStretchLastSection(false);
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  header->setSectionResizeMode(QHeaderView::Interactive);
  // Pressing a section would select its column; here it sorts (SortByHeader).
  disconnect(header, SIGNAL(sectionPressed(int)), this, SLOT(selectColumn(int)));
  // Dragging across sections would otherwise select columns too, so both header-to-column
  // connections are dropped.
  disconnect(header, SIGNAL(sectionEntered(int)), this, SLOT(_q_selectColumn(int)));
  connect(header, &QHeaderView::sectionClicked, this, &KeywordTableView::SortByHeader);
  // A double click on a section's edge fits the column (resizeColumnToContents,
  // which QTableView connects, asks sizeHintForColumn).

  // Every row has the same height, which keeps a million rows cheap.
  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // Four pixels of padding over the font's line height, fixed for every row.
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);

  QPalette colors = palette();
  colors.setColor(QPalette::Base, Qt::white);
  colors.setColor(QPalette::Text, Qt::black);
  colors.setColor(QPalette::Inactive, QPalette::Highlight, Qt::white);
  colors.setColor(QPalette::Inactive, QPalette::HighlightedText, Qt::black);
  setPalette(colors);
}

// setModel runs before table_ is stored; widths are applied only for as many columns as
// leastWidths holds.
void KeywordTableView::SetTable(GbkTableModel* model, int keywordColumn,
                                std::vector<int> leastWidths) {
  setModel(model);
  table_ = model;
  keywordColumn_ = keywordColumn;
  leastWidths_ = std::move(leastWidths);
  for (int c = 0; c < static_cast<int>(leastWidths_.size()); ++c) {
    setColumnWidth(c, leastWidths_[static_cast<std::size_t>(c)]);
  }
  // The model's SortChanged drives the header arrow; TableShown, when a merged table arrives,
  // widens the number columns.
  connect(model, &GbkTableModel::SortChanged, this, &KeywordTableView::ShowSortIndicator);
  connect(model, &GbkTableModel::TableShown, this, &KeywordTableView::FitNumberColumns);
}

void KeywordTableView::ShowSortIndicator(int column, Qt::SortOrder order) {
  QHeaderView* header = horizontalHeader();
  // A negative column hides the arrow.
  header->setSortIndicatorShown(column >= 0);
  header->setSortIndicator(column, order);
}

void KeywordTableView::SortByHeader(int column) {
  // Clicks before the table can sort do nothing, leaving order and selection as they are.
  if (table_ == nullptr || !table_->CanSort()) return;
  // The selection is kept by table row: the selection model would otherwise
  // keep every selected cell as a persistent index through the layout change.
  const std::vector<int> selected = SelectedTableRows();
  // Cleared before sorting so no cell index survives the reorder.
  selectionModel()->clearSelection();
  if (column == 0) {
    table_->ShowTableOrder();
  } else {
    const bool keyword = column == keywordColumn_;
    // First click: keywords ascending, numbers descending; clicking the current sort column again
    // flips it, e.g. column 3 goes descending, then ascending.
    SortDirection direction = keyword ? SortDirection::kAscending : SortDirection::kDescending;
    if (table_->SortColumn() == column) {
      direction = table_->SortOrder() == SortDirection::kAscending ? SortDirection::kDescending
                                                                   : SortDirection::kAscending;
    }
    table_->SortBy(column, keyword ? ColumnKind::kKeywords : ColumnKind::kNumbers, direction);
  }
  if (selected.empty()) return;
  // ViewRows maps a table row to its new view row.
  const std::vector<std::uint32_t> viewRows = table_->ViewRows();
  std::vector<char> marked(viewRows.size(), 0);
  for (int row : selected) marked[viewRows[static_cast<std::size_t>(row)]] = 1;
  QItemSelection selection;
  // Consecutive marked view rows become one range, e.g. rows 2, 3, 4 and 7 give the ranges 2–4 and
  // 7–7, keeping the selection to a few ranges.
  for (std::size_t v = 0; v < marked.size();) {
    if (!marked[v]) {
      ++v;
      continue;
    }
    std::size_t end = v;
    while (end < marked.size() && marked[end]) ++end;
    selection.select(model()->index(static_cast<int>(v), 0),
                     model()->index(static_cast<int>(end - 1), 0));
    v = end;
  }
  selectionModel()->select(selection, QItemSelectionModel::Select);
}

// Overlapping ranges are merged by marking each view row once; ranges are clamped to the row
// count; the result follows view order through TableRow.
std::vector<int> KeywordTableView::SelectedTableRows() const {
  std::vector<int> rows;
  if (table_ == nullptr || selectionModel() == nullptr) return rows;
  const int count = model()->rowCount();
  std::vector<char> marked(static_cast<std::size_t>(count), 0);
  for (const QItemSelectionRange& range : selectionModel()->selection()) {
    for (int r = std::max(range.top(), 0); r <= std::min(range.bottom(), count - 1); ++r) {
      marked[static_cast<std::size_t>(r)] = 1;
    }
  }
  for (int v = 0; v < count; ++v) {
    if (marked[static_cast<std::size_t>(v)]) rows.push_back(table_->TableRow(v));
  }
  return rows;
}

QString KeywordTableView::SelectedRowsText() const {
  if (table_ == nullptr) return QString();
  const std::vector<int> rows = SelectedTableRows();
  if (rows.empty()) return QString();
  // Selecting every row asks RowsText for the titles line as well.
  const bool all = static_cast<int>(rows.size()) == table_->RowCount();
  return GbkToQString(table_->RowsText(rows, all, kCopiedLineEnd));
}

void KeywordTableView::CopySelectedRows() {
  const QString text = SelectedRowsText();
  if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text);
}

// Selects only column 0 of every row, matching how a single row is selected.
void KeywordTableView::selectAll() {
  if (model() == nullptr || model()->rowCount() == 0) return;
  const QItemSelection all(model()->index(0, 0), model()->index(model()->rowCount() - 1, 0));
  selectionModel()->select(all, QItemSelectionModel::ClearAndSelect);
}

void KeywordTableView::setSelection(const QRect& rect,
                                    QItemSelectionModel::SelectionFlags command) {
  // rowAt gives -1 past the last row, and either corner that misses a row is taken as the last
  // row.
  if (model() == nullptr || model()->rowCount() == 0) return;
  // The rows the rectangle spans, by their first cells; a rectangle reaching
  // below the last row ends there.
  const QRect area = rect.normalized();
  const int last = model()->rowCount() - 1;
  int top = rowAt(area.top());
  int bottom = rowAt(area.bottom());
  if (top < 0) top = last;
  if (bottom < 0) bottom = last;
  const QItemSelection rows(model()->index(top, 0), model()->index(bottom, 0));
  selectionModel()->select(rows, command);
  const QModelIndex current = currentIndex();
  // The current index is moved to column 0 with NoUpdate so the selection just made stays
  // untouched.
  if (current.isValid() && current.column() != 0) {
    selectionModel()->setCurrentIndex(model()->index(current.row(), 0),
                                      QItemSelectionModel::NoUpdate);
  }
}

// Every move lands in column 0, so left and right keep the row and the cursor never leaves the
// first column.
QModelIndex KeywordTableView::moveCursor(CursorAction cursorAction,
                                         Qt::KeyboardModifiers modifiers) {
  if (model() == nullptr || model()->rowCount() == 0) return QModelIndex();
  // Home and End go to the first and last row, as in a list.
  if (cursorAction == MoveHome) return model()->index(0, 0);
  if (cursorAction == MoveEnd) return model()->index(model()->rowCount() - 1, 0);
  const QModelIndex moved = QTableView::moveCursor(cursorAction, modifiers);
  if (!moved.isValid()) return moved;
  return model()->index(moved.row(), 0);
}

void KeywordTableView::keyPressEvent(QKeyEvent* event) {
  // The copy keystroke copies whole selected rows instead of the base view's copy.
  if (event == QKeySequence::Copy) {
    CopySelectedRows();
    event->accept();
    return;
  }
  QTableView::keyPressEvent(event);
}

void KeywordTableView::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  QAction* copy = menu.addAction(GbkToQString(window_texts::kCopyRows));
  // The shortcut only labels the item; the keystroke itself reaches keyPressEvent.
  copy->setShortcut(QKeySequence::Copy);
  copy->setEnabled(selectionModel() != nullptr && selectionModel()->hasSelection());
  connect(copy, &QAction::triggered, this, &KeywordTableView::CopySelectedRows);
  // exec is modal; the menu and its action live only for this call.
  menu.exec(event->globalPos());
}

bool KeywordTableView::viewportEvent(QEvent* event) {
  // Only tooltip events are handled here; everything else goes to the base view.
  if (event->type() != QEvent::ToolTip) return QTableView::viewportEvent(event);
  // A cell too narrow for its text shows the whole text.
  auto* help = static_cast<QHelpEvent*>(event);
  const QModelIndex index = indexAt(help->pos());
  const QRect cell = visualRect(index);
  if (index.isValid() && IndexWidth(index) > cell.width()) {
    QToolTip::showText(help->globalPos(), index.data(Qt::DisplayRole).toString(), viewport(), cell);
  } else {
    QToolTip::hideText();
    // Ignoring the event while returning true shows no tooltip and stops the base view from
    // showing one.
    event->ignore();
  }
  return true;
}

// With no sort column the view row is the table row; otherwise ViewRows maps it.
int KeywordTableView::CellWidth(int tableRow, int column) const {
  if (table_ == nullptr || tableRow < 0) return 0;
  const std::vector<std::uint32_t> viewRows =
      table_->SortColumn() < 0 ? std::vector<std::uint32_t>() : table_->ViewRows();
  const int viewRow = viewRows.empty() ? tableRow : static_cast<int>(viewRows[tableRow]);
  return IndexWidth(model()->index(viewRow, column));
}

// Uses the view's own item option, so the width matches what the delegate paints.
int KeywordTableView::IndexWidth(const QModelIndex& index) const {
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  return itemDelegateForIndex(index)->sizeHint(option, index).width();
}

int KeywordTableView::sizeHintForColumn(int column) const {
  if (table_ == nullptr || column < 0 || column >= table_->ColumnCount()) return -1;
  const int rows = table_->RowCount();
  if (rows == 0) return 0;
  // A quick estimate finds the widest texts; only those are measured.
  const QFontMetrics metrics(font());
  // Byte-based estimate: ASCII bytes take their own advance, and each other byte half a CJK
  // character's, so a two-byte GBK character counts as one wide character.
  std::array<int, 128> ascii{};
  for (int c = 0; c < 128; ++c) ascii[c] = metrics.horizontalAdvance(QChar(c));
  const int wideHalf = (metrics.horizontalAdvance(QChar(0x4E2D)) + 1) / 2;
  std::vector<std::pair<int, int>> widest;  // estimate, table row
  for (int r = 0; r < rows; ++r) {
    const Text cell = table_->Cell(r, column);
    int estimate = 0;
    for (unsigned char byte : cell) estimate += byte < 128 ? ascii[byte] : wideHalf;
    // widest stays sorted from widest down, holding at most kMeasuredRows entries; a row replaces
    // the smallest only when strictly wider, so earlier rows win ties.
    if (widest.size() < kMeasuredRows) {
      widest.emplace_back(estimate, r);
      std::sort(widest.begin(), widest.end(), std::greater<>());
    } else if (estimate > widest.back().first) {
      widest.back() = {estimate, r};
      std::sort(widest.begin(), widest.end(), std::greater<>());
    }
  }
  int width = 0;
  for (const auto& [estimate, row] : widest) width = std::max(width, CellWidth(row, column));
  // One extra pixel makes room for the grid line.
  return width + (showGrid() ? 1 : 0);
}

// Skips the keyword column; never makes a column narrower than its least width, or than its
// current width when none was given.
void KeywordTableView::FitNumberColumns() {
  if (table_ == nullptr) return;
  for (int c = 0; c < table_->ColumnCount(); ++c) {
    if (c == keywordColumn_) continue;
    const int least = c < static_cast<int>(leastWidths_.size())
                          ? leastWidths_[static_cast<std::size_t>(c)]
                          : columnWidth(c);
    setColumnWidth(c, std::max(least, sizeHintForColumn(c)));
  }
}

}  // namespace korvessa
