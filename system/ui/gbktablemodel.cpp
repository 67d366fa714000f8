/*
 * Stores a list view's rows in one of two forms: packed in rows_ (each row one string, cells
 * joined by zero bytes), or as a shared TableRows in shown_. It serves them to Qt through data and
 * headerData, and to the program through Cell, Rows and Table. Every change of the rows first
 * calls DropOrder and then CopyShownRows, which turns a shown table into packed rows that can be
 * edited. A sort keeps a map from view row to table row in order_, which data, setData and the
 * persistent-index update in SetOrder translate through.
 */
#include "system/ui/gbktablemodel.h"

#include <algorithm>
#include <climits>

#include "system/ui/gbkstring.h"

namespace korvessa {
namespace {

// Every stored cell passes through here, so no cell can hold the zero byte that separates cells.
TextView UpToZero(TextView text) {
  size_t zero = text.find('\0');
  return zero == TextView::npos ? text : text.substr(0, zero);
}

// The [begin, end) byte range of a cell inside a packed row.
std::pair<size_t, size_t> CellRange(const std::string& packed, int column) {
  size_t begin = 0;
  for (int c = 0; c < column; ++c) {
    size_t zero = packed.find('\0', begin);
    // A row with too few separators gives an empty range at its end. E.g. "a\0b" with column 3:
    // the second find fails, so the range is (3, 3).
    if (zero == std::string::npos) return {packed.size(), packed.size()};
    begin = zero + 1;
  }
  size_t end = packed.find('\0', begin);
  return {begin, end == std::string::npos ? packed.size() : end};
}

}  // namespace

GbkTableModel::GbkTableModel(std::vector<Text> columnTitles, QObject* parent)
    : QAbstractTableModel(parent), titles_(std::move(columnTitles)) {}

int GbkTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : RowCount();
}

int GbkTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : ColumnCount();
}

QVariant GbkTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return QVariant();
  // The view row is mapped through the sort order, so both the text and the check mark come from
  // the table row it shows.
  const int row = TableRow(index.row());
  if (role == Qt::DisplayRole) return GbkToQString(Cell(row, index.column()));
  if (role == Qt::CheckStateRole && index.column() == 0) {
    return IsChecked(row) ? Qt::Checked : Qt::Unchecked;
  }
  return QVariant();
}

bool GbkTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || index.column() != 0 || role != Qt::CheckStateRole) return false;
  // checked_ has one entry per row, so a row past the end is refused before it is indexed.
  if (index.row() >= RowCount()) return false;
  checked_[static_cast<size_t>(TableRow(index.row()))] =
      static_cast<Qt::CheckState>(value.toInt()) == Qt::Checked;
  emit dataChanged(index, index, {Qt::CheckStateRole});
  return true;
}

QVariant GbkTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QVariant();
  return GbkToQString(ColumnTitle(section));
}

Qt::ItemFlags GbkTableModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
  if (index.column() == 0) flags |= Qt::ItemIsUserCheckable;
  return flags;
}

Text GbkTableModel::ColumnTitle(int column) const {
  if (column < 0 || column >= ColumnCount()) return Text();
  return titles_[static_cast<size_t>(column)];
}

int GbkTableModel::RowCount() const {
  const std::size_t rows = shown_ ? shown_->RowCount() : rows_.size();
  // Qt counts rows in int, so a larger table shows only its first INT_MAX rows.
  return static_cast<int>(std::min<std::size_t>(rows, INT_MAX));
}

Text GbkTableModel::Cell(int row, int column) const {
  if (row < 0 || row >= RowCount() || column < 0 || column >= ColumnCount()) return Text();
  if (shown_) {
    Text cell;
    shown_->AppendCell(static_cast<size_t>(row), static_cast<size_t>(column), cell);
    // A shown table's cell may carry a zero byte; it is cut there, as packed cells are.
    return Text(UpToZero(cell));
  }
  const std::string& packed = rows_[static_cast<size_t>(row)];
  auto [begin, end] = CellRange(packed, column);
  return packed.substr(begin, end - begin);
}

void GbkTableModel::SetCell(int row, int column, TextView text) {
  if (row < 0 || row >= RowCount() || column < 0 || column >= ColumnCount()) return;
  // The order is dropped before the copy, so after it the view row equals the table row and
  // index(row, column) below names the cell just written.
  DropOrder();
  CopyShownRows();
  std::string& packed = rows_[static_cast<size_t>(row)];
  auto [begin, end] = CellRange(packed, column);
  // The row's length may change; the other cells stay findable because they are located by
  // counting separators.
  packed.replace(begin, end - begin, UpToZero(text));
  QModelIndex cell = index(row, column);
  emit dataChanged(cell, cell, {Qt::DisplayRole});
}

Text GbkTableModel::PackRow(const std::vector<Text>& cells) const {
  Text packed;
  // A row always gets ColumnCount-1 separators; missing cells stay empty and extra cells are
  // dropped. E.g. three columns and {"x"} give "x\0\0".
  for (int c = 0; c < ColumnCount(); ++c) {
    if (c > 0) packed += '\0';
    if (static_cast<size_t>(c) < cells.size()) packed += UpToZero(cells[static_cast<size_t>(c)]);
  }
  return packed;
}

int GbkTableModel::AppendRow(TextView column0) {
  DropOrder();
  CopyShownRows();
  int row = RowCount();
  beginInsertRows(QModelIndex(), row, row);
  rows_.push_back(PackRow({Text(column0)}));
  checked_.push_back(0);
  endInsertRows();
  return row;
}

void GbkTableModel::Clear() {
  DropOrder();
  beginResetModel();
  shown_.reset();
  rows_.clear();
  // shrink_to_fit gives back the memory a large table held.
  rows_.shrink_to_fit();
  checked_.clear();
  checked_.shrink_to_fit();
  endResetModel();
}

void GbkTableModel::UpdateRows(std::vector<ListRowUpdate> updates) {
  DropOrder();
  CopyShownRows();
  const int oldCount = RowCount();
  int newCount = oldCount;
  // Counts appends the way the second loop accepts them. An update for row N grows the count only
  // when N equals the count so far, so rows 5, 6, 8 on 5 rows insert rows 5 and 6 and skip 8.
  for (const ListRowUpdate& update : updates) {
    if (update.row == newCount) ++newCount;
  }
  if (newCount > oldCount) {
    beginInsertRows(QModelIndex(), oldCount, newCount - 1);
    rows_.reserve(static_cast<size_t>(newCount));
    checked_.reserve(static_cast<size_t>(newCount));
  }
  int firstChanged = oldCount;
  int lastChanged = -1;
  for (const ListRowUpdate& update : updates) {
    if (update.row < 0) continue;
    // RowCount grows as rows are pushed, because shown_ was emptied by CopyShownRows. A later
    // update in the same batch may therefore replace a row appended earlier in it.
    if (update.row < RowCount()) {
      rows_[static_cast<size_t>(update.row)] = PackRow(update.cells);
      // Appended rows are covered by the insertion notice, so only old rows widen the changed
      // range.
      if (update.row < oldCount) {
        firstChanged = std::min(firstChanged, update.row);
        lastChanged = std::max(lastChanged, update.row);
      }
    } else if (update.row == RowCount()) {
      rows_.push_back(PackRow(update.cells));
      checked_.push_back(0);
    }
  }
  if (newCount > oldCount) endInsertRows();
  if (lastChanged >= firstChanged) {
    // One notice spans the lowest to the highest replaced row, including any unchanged rows
    // between them.
    emit dataChanged(index(firstChanged, 0), index(lastChanged, ColumnCount() - 1),
                     {Qt::DisplayRole});
  }
}

void GbkTableModel::ShowRows(std::shared_ptr<const TableRows> rows) {
  DropOrder();
  const int oldCount = RowCount();
  // A null table shows as zero rows.
  const int newCount =
      rows ? static_cast<int>(std::min<std::size_t>(rows->RowCount(), INT_MAX)) : 0;
  // Fewer rows cause a reset, which drops every check mark. More or equal rows keep the old marks
  // and the view's place: the extra rows get an insertion notice and the old ones a change notice.
  if (newCount < oldCount) {
    beginResetModel();
    checked_.assign(static_cast<size_t>(newCount), 0);
  } else if (newCount > oldCount) {
    beginInsertRows(QModelIndex(), oldCount, newCount - 1);
    checked_.resize(static_cast<size_t>(newCount), 0);
  }
  // The store is swapped between the begin and end calls, as Qt's model protocol requires.
  rows_.clear();
  rows_.shrink_to_fit();
  shown_ = std::move(rows);
  if (newCount < oldCount) {
    endResetModel();
  } else {
    if (newCount > oldCount) endInsertRows();
    // index() needs at least one row and one column; otherwise no notice is sent.
    if (oldCount > 0 && ColumnCount() > 0) {
      emit dataChanged(index(0, 0), index(oldCount - 1, ColumnCount() - 1), {Qt::DisplayRole});
    }
  }
  // Emitted only when a table is set, not when a null one emptied the rows.
  if (shown_) emit TableShown();
}

void GbkTableModel::CopyShownRows() {
  if (!shown_) return;
  // shown_ is moved out first, so RowCount counts rows_ afterwards; the local keeps the table
  // alive while it is read.
  const std::shared_ptr<const TableRows> rows = std::move(shown_);
  const size_t count = static_cast<size_t>(std::min<std::size_t>(rows->RowCount(), INT_MAX));
  rows_.reserve(count);
  // One buffer is reused for all cells; AppendCell appends, so the buffer is cleared before each
  // cell.
  Text cell;
  for (size_t r = 0; r < count; ++r) {
    std::string packed;
    for (int c = 0; c < ColumnCount(); ++c) {
      if (c > 0) packed += '\0';
      cell.clear();
      rows->AppendCell(r, static_cast<size_t>(c), cell);
      packed += UpToZero(cell);
    }
    rows_.push_back(std::move(packed));
  }
}

std::shared_ptr<const TableRows> GbkTableModel::Table() const {
  if (shown_) return shown_;
  // Packed rows give a fresh OwnedTextRows copy, so later edits of the model do not reach it.
  return std::make_shared<OwnedTextRows>(Rows());
}

std::vector<std::vector<Text>> GbkTableModel::Rows() const {
  std::vector<std::vector<Text>> rows;
  if (shown_) {
    rows.resize(static_cast<size_t>(RowCount()));
    for (size_t r = 0; r < rows.size(); ++r) {
      rows[r].resize(static_cast<size_t>(ColumnCount()));
      for (size_t c = 0; c < rows[r].size(); ++c) {
        shown_->AppendCell(r, c, rows[r][c]);
        // Cut at the first zero byte, as Cell does.
        rows[r][c].resize(UpToZero(rows[r][c]).size());
      }
    }
    return rows;
  }
  rows.reserve(rows_.size());
  for (const std::string& packed : rows_) {
    std::vector<Text> cells;
    cells.reserve(static_cast<size_t>(ColumnCount()));
    size_t begin = 0;
    for (int c = 0; c < ColumnCount(); ++c) {
      size_t end = packed.find('\0', begin);
      if (end == std::string::npos) end = packed.size();
      cells.emplace_back(packed, begin, end - begin);
      // min keeps begin at the end when a row has fewer separators, so the remaining columns come
      // out empty.
      begin = std::min(end + 1, packed.size());
    }
    rows.push_back(std::move(cells));
  }
  return rows;
}

int GbkTableModel::TableRow(int viewRow) const {
  // View rows outside the order pass through unchanged.
  if (order_.empty() || viewRow < 0 || static_cast<std::size_t>(viewRow) >= order_.size()) {
    return viewRow;
  }
  return static_cast<int>(order_[static_cast<std::size_t>(viewRow)]);
}

std::vector<std::uint32_t> GbkTableModel::ViewRows() const {
  std::vector<std::uint32_t> viewRows(static_cast<std::size_t>(RowCount()));
  for (std::size_t v = 0; v < viewRows.size(); ++v) {
    // Inverts order_, so viewRows[table row] gives the view row. This relies on order_ being empty
    // or holding one entry per row, which SetOrder ensures.
    viewRows[order_.empty() ? v : order_[v]] = static_cast<std::uint32_t>(v);
  }
  return viewRows;
}

std::vector<std::size_t> GbkTableModel::RowOrder() const {
  return std::vector<std::size_t>(order_.begin(), order_.end());
}

bool GbkTableModel::SortBy(int column, ColumnKind kind, SortDirection direction) {
  if (!CanSort() || column < 0 || column >= ColumnCount()) return false;
  // DropOrder clears keys_ on every change of the rows, so keys built here always belong to the
  // current shown table.
  keys_.resize(static_cast<std::size_t>(ColumnCount()));
  std::unique_ptr<SortKeys>& keys = keys_[static_cast<std::size_t>(column)];
  // A column's keys are built on its first sort and reused when only the direction changes.
  if (!keys) keys = std::make_unique<SortKeys>(*shown_, static_cast<std::size_t>(column), kind);
  SetOrder(keys->Order(direction), column, direction);
  return true;
}

void GbkTableModel::ShowTableOrder() { SetOrder({}, -1, SortDirection::kAscending); }

void GbkTableModel::DropOrder() {
  keys_.clear();
  if (!order_.empty() || sortColumn_ >= 0) SetOrder({}, -1, SortDirection::kAscending);
}

void GbkTableModel::SetOrder(std::vector<std::uint32_t> order, int column,
                             SortDirection direction) {
  // An order of the wrong length falls back to table order, which keeps order_ either empty or
  // exactly one entry per row.
  if (static_cast<int>(order.size()) != RowCount()) order.clear();
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  // Persistent indexes (the current cell, a few kept rows) follow their rows.
  const QModelIndexList before = persistentIndexList();
  std::vector<int> tableRows;
  tableRows.reserve(static_cast<std::size_t>(before.size()));
  // Each persistent index is taken back to its table row under the old order before order_
  // changes. E.g. view row 0 showing table row 7 becomes view row viewRows[7] under the new order.
  for (const QModelIndex& index : before) tableRows.push_back(TableRow(index.row()));
  order_ = std::move(order);
  sortColumn_ = column;
  sortDirection_ = direction;
  if (!before.isEmpty()) {
    const std::vector<std::uint32_t> viewRows = ViewRows();
    QModelIndexList after;
    after.reserve(before.size());
    for (qsizetype i = 0; i < before.size(); ++i) {
      const int row = tableRows[static_cast<std::size_t>(i)];
      after.push_back(
          row >= 0 && row < RowCount()
              ? index(static_cast<int>(viewRows[static_cast<std::size_t>(row)]), before[i].column())
              : QModelIndex());
    }
    changePersistentIndexList(before, after);
  }
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
  // Also emitted when DropOrder returns to table order, with column -1.
  emit SortChanged(
      column, direction == SortDirection::kAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

Text GbkTableModel::RowsText(const std::vector<int>& tableRows, bool withTitles,
                             TextView lineEnd) const {
  Text text;
  // cellOf supplies either titles or cells, so both kinds of line share the tab and lineEnd
  // layout.
  auto addLine = [&](auto cellOf) {
    for (int c = 0; c < ColumnCount(); ++c) {
      if (c > 0) text += '\t';
      text += cellOf(c);
    }
    text += lineEnd;
  };
  if (withTitles) addLine([&](int c) { return ColumnTitle(c); });
  // The rows are table rows, read without the view order; a row out of range gives empty cells,
  // leaving only the tabs.
  for (int row : tableRows) addLine([&](int c) { return Cell(row, c); });
  return text;
}

bool GbkTableModel::IsChecked(int row) const {
  return row >= 0 && row < RowCount() && checked_[static_cast<size_t>(row)] != 0;
}

}  // namespace korvessa
