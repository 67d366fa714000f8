#include "workflow/tablemodel.h"

#include <algorithm>
#include <cstring>

namespace korvessa {
namespace {

constexpr std::size_t kInitialSlots = 1024;

std::uint64_t Mix(std::uint64_t h) {
  h ^= h >> 32;
  h *= 0xD6E8FEB86659FD93ULL;
  h ^= h >> 32;
  return h;
}

std::uint64_t HashBytes(TextView bytes) {
  constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ULL;
  std::uint64_t h = bytes.size() * kMultiplier;
  const char* p = bytes.data();
  std::size_t n = bytes.size();
  while (n >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    h = (h ^ word) * kMultiplier;
    h ^= h >> 29;
    p += 8;
    n -= 8;
  }
  if (n > 0) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, n);
    h = (h ^ word) * kMultiplier;
  }
  return Mix(h);
}

std::uint64_t SlotValue(std::uint64_t hash, std::size_t row) {
  return (hash & 0xFFFFFFFF00000000ULL) | static_cast<std::uint32_t>(row + 1);
}

bool IsFullWidthSpace(TextView text, std::size_t pos) {
  return static_cast<unsigned char>(text[pos]) == 0xA1 &&
         static_cast<unsigned char>(text[pos + 1]) == 0xA1;
}

}  // namespace

TextView TrimmedView(TextView text) {
  const std::size_t n = text.size();
  std::size_t begin = 0;
  while (begin < n) {
    if (text[begin] == ' ') {
      ++begin;
    } else if (begin + 1 < n && IsFullWidthSpace(text, begin)) {
      begin += 2;
    } else {
      break;
    }
  }
  std::size_t end = begin;  // end of the last character that is not a blank
  std::size_t pos = begin;
  while (pos < n) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      if (text[pos] != ' ') end = pos + 1;
      ++pos;
      continue;
    }
    if (pos + 1 == n) {
      // A dangling lead byte goes; the blanks before it stay.
      return text.substr(begin, pos - begin);
    }
    if (!IsFullWidthSpace(text, pos)) end = pos + 2;
    pos += 2;
  }
  return text.substr(begin, end - begin);
}

KeywordTableModel::KeywordTableModel() { Clear(); }

void KeywordTableModel::Clear() {
  rows_.clear();
  texts_.clear();
  changedRows_.clear();
  slots_.assign(kInitialSlots, 0);
  mask_ = kInitialSlots - 1;
}

std::size_t KeywordTableModel::FindSlot(std::uint64_t hash, TextView trimmed) const {
  const std::uint64_t tag = hash & 0xFFFFFFFF00000000ULL;
  std::size_t slot = hash & mask_;
  for (;; slot = (slot + 1) & mask_) {
    const std::uint64_t value = slots_[slot];
    if (value == 0) return slot;
    if ((value & 0xFFFFFFFF00000000ULL) != tag) continue;
    const Row& row = rows_[static_cast<std::uint32_t>(value) - 1];
    if (row.hash == hash && TrimmedKeyword(row) == trimmed) return slot;
  }
}

void KeywordTableModel::Grow() {
  slots_.assign(slots_.size() * 2, 0);
  mask_ = slots_.size() - 1;
  for (std::size_t r = 0; r < rows_.size(); ++r) {
    std::size_t slot = rows_[r].hash & mask_;
    while (slots_[slot] != 0) slot = (slot + 1) & mask_;
    slots_[slot] = SlotValue(rows_[r].hash, r);
  }
}

void KeywordTableModel::NoteChanged(std::size_t row) {
  if (!trackChanges_ || rows_[row].changed) return;
  rows_[row].changed = true;
  changedRows_.push_back(row);
}

void KeywordTableModel::AddLine(const ReportLineFields& line) {
  const TextView trimmed = TrimmedView(line.keyword);
  const std::uint64_t hash = HashBytes(trimmed);
  const std::size_t slot = FindSlot(hash, trimmed);
  const TextView numbers[4] = {line.visitors, line.payingBuyers, line.itemsPaid,
                               line.amountPaid};
  if (slots_[slot] != 0) {
    const std::size_t r = static_cast<std::uint32_t>(slots_[slot]) - 1;
    Row& row = rows_[r];
    for (int k = 0; k < 4; ++k) AddToCell(row.cells[k], CellNumberFromText(numbers[k]));
    row.merged = true;
    NoteChanged(r);
    return;
  }
  Row row;
  row.hash = hash;
  row.textBegin = texts_.size();
  row.keywordLength = static_cast<std::uint32_t>(line.keyword.size());
  row.trimBegin = static_cast<std::uint32_t>(trimmed.data() - line.keyword.data());
  row.trimLength = static_cast<std::uint32_t>(trimmed.size());
  texts_.append(line.keyword);
  for (int k = 0; k < 4; ++k) {
    row.fieldLength[k] = static_cast<std::uint32_t>(numbers[k].size());
    texts_.append(numbers[k]);
    row.cells[k] = CellNumberFromText(numbers[k]);
  }
  row.fieldLength[4] = static_cast<std::uint32_t>(line.conversionRate.size());
  texts_.append(line.conversionRate);
  rows_.push_back(row);
  slots_[slot] = SlotValue(hash, rows_.size() - 1);
  NoteChanged(rows_.size() - 1);
  if (rows_.size() * 2 > slots_.size()) Grow();
}

TextView KeywordTableModel::FieldText(const Row& row, int field) const {
  std::size_t begin = row.textBegin + row.keywordLength;
  for (int k = 0; k < field; ++k) begin += row.fieldLength[k];
  return TextView(texts_).substr(begin, row.fieldLength[field]);
}

Text KeywordTableModel::RateText(const Row& row) const {
  // Buyers over visitors, as read back from the cells just written.
  return NumberToText(RoundNumber(row.cells[1].value / row.cells[0].value * 100, 2));
}

void KeywordTableModel::AppendCell(const Row& row, int column, Text& out) const {
  switch (column) {
    case 0:
      out += NumberToText(static_cast<double>(&row - rows_.data()) + 1);
      return;
    case 1:
      out.append(texts_, row.textBegin, row.keywordLength);
      return;
    case 6:
      if (row.merged) {
        out += RateText(row);
      } else {
        out.append(FieldText(row, 4));
      }
      return;
    default:
      if (row.merged) {
        out += NumberToText(row.cells[column - 2].rendered);
      } else {
        out.append(FieldText(row, column - 2));
      }
      return;
  }
}

std::vector<Text> KeywordTableModel::RowCells(std::size_t r) const {
  std::vector<Text> cells(kKeywordTableColumns);
  for (int c = 0; c < kKeywordTableColumns; ++c) AppendCell(rows_[r], c, cells[c]);
  return cells;
}

void KeywordTableModel::AppendExportLine(std::size_t r, Text& out) const {
  for (int c = 0; c < kKeywordTableColumns; ++c) {
    AppendCell(rows_[r], c, out);
    out.push_back('\t');
  }
  out.append("\r\n");
}

std::vector<std::size_t> KeywordTableModel::TakeChangedRows() {
  std::vector<std::size_t> taken;
  taken.swap(changedRows_);
  std::sort(taken.begin(), taken.end());
  for (std::size_t r : taken) rows_[r].changed = false;
  return taken;
}

}  // namespace korvessa
