/*
 * Sums report lines into rows keyed by trimmed keyword. An open-addressed table with linear
 * probing maps keys to rows. Each key is stored as an offset into texts_, and texts_ holds every
 * row's raw keyword and field texts back to back. ParseLine reads no table state, so it can run
 * apart from the adding. AddParsedLine adds four numbers to an existing row or appends a new one,
 * and doubles the slots whenever rows reach more than half of them. AppendCell shows an unmerged
 * row's own texts and a merged row's sums, and the changed-row list records which rows to redraw.
 */
#include "workflow/tablemodel.h"

#include <algorithm>
#include <cstring>

namespace korvessa {
namespace {

// This is a power of two, so that hash & mask_ picks a slot.
constexpr std::size_t kInitialSlots = 1 << 14;

std::uint64_t Mix(std::uint64_t h) {
  h ^= h >> 32;
  h *= 0xD6E8FEB86659FD93ULL;
  h ^= h >> 32;
  return h;
}

std::uint64_t HashBytes(TextView bytes) {
  constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ULL;
  const std::size_t size = bytes.size();
  const char* p = bytes.data();
  // The length seeds the hash, so keys whose overlapping loads read the same bytes still differ
  // when their lengths differ.
  std::uint64_t h = size * kMultiplier;
  if (size >= 8) {
    std::size_t n = size;
    // The loop leaves 1 to 8 bytes for the final load. Example: for 12 bytes it takes bytes 0 to
    // 7, and the final word reads bytes 4 to 11.
    while (n > 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      h = (h ^ word) * kMultiplier;
      h ^= h >> 29;
      p += 8;
      n -= 8;
    }
    // The last eight bytes, overlapping the previous word when the length is
    // not a multiple of eight.
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + size - 8, 8);
    return Mix((h ^ word) * kMultiplier);
  }
  std::uint64_t word = 0;
  // For 4 to 7 bytes the two loads overlap and cover every byte. For 1 to 3 bytes the first,
  // middle and last bytes cover them all. An empty text hashes its seed alone.
  if (size >= 4) {
    std::uint32_t low, high;
    std::memcpy(&low, p, 4);
    std::memcpy(&high, p + size - 4, 4);
    word = low | (static_cast<std::uint64_t>(high) << 32);
  } else if (size > 0) {
    word = static_cast<unsigned char>(p[0]) |
           (static_cast<std::uint64_t>(static_cast<unsigned char>(p[size / 2])) << 8) |
           (static_cast<std::uint64_t>(static_cast<unsigned char>(p[size - 1])) << 16);
  }
  return Mix((h ^ word) * kMultiplier);
}

bool IsFullWidthSpace(TextView text, std::size_t pos) {
  // The caller must ensure that pos + 1 is inside the text.
  return static_cast<unsigned char>(text[pos]) == 0xA1 &&
         static_cast<unsigned char>(text[pos + 1]) == 0xA1;
}

// Equal bytes; short keywords are compared in a few word loads.
bool SameBytes(const char* a, const char* b, std::size_t n) {
  // For 8 to 16 bytes, two 8-byte loads from each end cover every byte between them.
  if (n >= 8) {
    if (n > 16) return std::memcmp(a, b, n) == 0;
    std::uint64_t a0, b0, a1, b1;
    std::memcpy(&a0, a, 8);
    std::memcpy(&b0, b, 8);
    std::memcpy(&a1, a + n - 8, 8);
    std::memcpy(&b1, b + n - 8, 8);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  if (n >= 4) {
    std::uint32_t a0, b0, a1, b1;
    std::memcpy(&a0, a, 4);
    std::memcpy(&b0, b, 4);
    std::memcpy(&a1, a + n - 4, 4);
    std::memcpy(&b1, b + n - 4, 4);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace

TextView TrimmedView(TextView text) {
  const std::size_t n = text.size();
  if (n == 0) return text;
  // Most keywords have nothing to trim: no blank at the start, and at the end
  // a byte below 0x80 that is no space, or a double-byte character that is no
  // full-width space. A run of lead bytes at the end pairs up from its start,
  // so an even run ends with a whole character and an odd one dangles.
  const auto first = static_cast<unsigned char>(text[0]);
  const auto last = static_cast<unsigned char>(text[n - 1]);
  // A first byte of 0xA1 may begin a full-width space, so it takes the slow path.
  if (first != ' ' && first != 0xA1) {
    if (last < 0x80) {
      if (last != ' ') return text;
    } else {
      std::size_t run = 1;
      while (run < n && static_cast<unsigned char>(text[n - 1 - run]) >= 0x80) ++run;
      // An even run ends on a whole character, so the last two bytes are tested. Example: "ab"
      // then B0 A1 gives a run of 2 and no full-width space, so the text is returned unchanged. An
      // odd run ends in a dangling lead byte and goes to the full scan.
      if (run % 2 == 0 && !IsFullWidthSpace(text, n - 2)) return text;
    }
  }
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
  // The scan steps one character at a time, so a byte that is not a blank only moves end past
  // itself when it starts a character.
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

// After this, every slot is empty again and the table is back to its initial size.
void KeywordTableModel::Clear() {
  rows_.clear();
  texts_.clear();
  changedRows_.clear();
  slots_.assign(kInitialSlots, Slot());
  mask_ = kInitialSlots - 1;
}

std::size_t KeywordTableModel::FindSlot(const PreparedKey& key) const {
  // Probing stops at the matching key or at the first empty slot. An empty slot always exists,
  // because Grow keeps rows at no more than half the slots.
  for (std::size_t slot = key.hash & mask_;; slot = (slot + 1) & mask_) {
    const Slot& s = slots_[slot];
    if (s.rowPlusOne == 0) return slot;
    // The hash and the length are compared first, so the bytes are compared only for likely
    // matches.
    if (s.hash == key.hash && s.keyLength == key.trimmed.size() &&
        SameBytes(texts_.data() + s.keyBegin, key.trimmed.data(), s.keyLength)) {
      return slot;
    }
  }
}

void KeywordTableModel::Grow() {
  // Keys in the table are all distinct, so they are placed again by their stored hashes alone,
  // with no byte comparisons.
  std::vector<Slot> old(slots_.size() * 2);
  old.swap(slots_);
  mask_ = slots_.size() - 1;
  for (const Slot& s : old) {
    if (s.rowPlusOne == 0) continue;
    std::size_t slot = s.hash & mask_;
    while (slots_[slot].rowPlusOne != 0) slot = (slot + 1) & mask_;
    slots_[slot] = s;
  }
}

void KeywordTableModel::NoteChanged(std::size_t row) {
  // A row enters changedRows_ at most once until TakeChangedRows clears its flag.
  if (!trackChanges_ || rows_[row].changed) return;
  rows_[row].changed = true;
  changedRows_.push_back(row);
}

void KeywordTableModel::ParseLine(const ReportLineFields& fields, ParsedLine& parsed) {
  parsed.fields = fields;
  parsed.key.trimmed = TrimmedView(fields.keyword);
  parsed.key.hash = HashBytes(parsed.key.trimmed);
  parsed.numbers[0] = CellNumberFromText(fields.visitors);
  parsed.numbers[1] = CellNumberFromText(fields.payingBuyers);
  parsed.numbers[2] = CellNumberFromText(fields.itemsPaid);
  parsed.numbers[3] = CellNumberFromText(fields.amountPaid);
}

// Only the home slot is touched; both prefetches are hints and change no result.
void KeywordTableModel::PrefetchSlot(const PreparedKey& key) const {
  __builtin_prefetch(&slots_[key.hash & mask_]);
}

void KeywordTableModel::PrefetchRow(const PreparedKey& key) const {
  const Slot& s = slots_[key.hash & mask_];
  // An occupied home slot may belong to another key after a collision, and the prefetch is still
  // harmless then.
  if (s.rowPlusOne == 0) return;
  __builtin_prefetch(texts_.data() + s.keyBegin);
  __builtin_prefetch(&rows_[s.rowPlusOne - 1]);
}

void KeywordTableModel::AddLine(const ReportLineFields& line) {
  ParsedLine parsed;
  ParseLine(line, parsed);
  AddParsedLine(parsed);
}

void KeywordTableModel::AddParsedLine(const ParsedLine& parsed) {
  const ReportLineFields& line = parsed.fields;
  const PreparedKey& key = parsed.key;
  const std::size_t slot = FindSlot(key);
  if (slots_[slot].rowPlusOne != 0) {
    const std::size_t r = slots_[slot].rowPlusOne - 1;
    Row& row = rows_[r];
    // Once a row is merged, AppendCell shows its sums in place of its original texts.
    for (int k = 0; k < 4; ++k) AddToCell(row.cells[k], parsed.numbers[k]);
    row.merged = true;
    NoteChanged(r);
    return;
  }
  Row& row = rows_.emplace_back();
  row.textBegin = texts_.size();
  row.keywordLength = static_cast<std::uint32_t>(line.keyword.size());
  // The raw keyword and the five field texts are stored in order, so FieldText finds field k by
  // adding the lengths before it.
  texts_.append(line.keyword);
  const TextView numbers[4] = {line.visitors, line.payingBuyers, line.itemsPaid, line.amountPaid};
  for (int k = 0; k < 4; ++k) {
    row.fieldLength[k] = static_cast<std::uint32_t>(numbers[k].size());
    texts_.append(numbers[k]);
    row.cells[k] = parsed.numbers[k];
  }
  row.fieldLength[4] = static_cast<std::uint32_t>(line.conversionRate.size());
  texts_.append(line.conversionRate);
  Slot& s = slots_[slot];
  s.hash = key.hash;
  // The trimmed keyword is a part of the keyword just stored.
  s.keyBegin = row.textBegin + static_cast<std::size_t>(key.trimmed.data() - line.keyword.data());
  s.keyLength = static_cast<std::uint32_t>(key.trimmed.size());
  // rowPlusOne is the new row's index plus one; 0 marks an empty slot.
  s.rowPlusOne = static_cast<std::uint32_t>(rows_.size());
  NoteChanged(rows_.size() - 1);
  // Growing comes after the slot is written, because Grow moves the slots. Example: with 16384
  // slots, the 8193rd row doubles them to 32768.
  if (rows_.size() * 2 > slots_.size()) Grow();
}

TextView KeywordTableModel::FieldText(const Row& row, int field) const {
  std::size_t begin = row.textBegin + row.keywordLength;
  for (int k = 0; k < field; ++k) begin += row.fieldLength[k];
  return TextView(texts_).substr(begin, row.fieldLength[field]);
}

Text KeywordTableModel::RateText(const Row& row) const {
  // Buyers over visitors, as read back from the cells just written.
  return NumberToText(RoundNumber(row.cells[1].Value() / row.cells[0].Value() * 100, 2));
}

void KeywordTableModel::AppendCell(std::size_t r, int column, Text& out) const {
  const Row& row = rows_[r];
  switch (column) {
    case 0:
      // Column 0 is the 1-based row number. Column 1 is the keyword as first read, untrimmed.
      out += NumberToText(static_cast<double>(r) + 1);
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
        // Columns 2 to 5 map to cells 0 to 3.
        out += NumberToText(row.cells[column - 2].Rendered());
      } else {
        out.append(FieldText(row, column - 2));
      }
      return;
  }
}

std::vector<Text> KeywordTableModel::RowCells(std::size_t r) const {
  std::vector<Text> cells(kKeywordTableColumns);
  for (int c = 0; c < kKeywordTableColumns; ++c) AppendCell(r, c, cells[c]);
  return cells;
}

void KeywordTableModel::AppendExportLine(std::size_t r, Text& out) const {
  for (int c = 0; c < kKeywordTableColumns; ++c) {
    AppendCell(r, c, out);
    // Each cell is followed by a tab, the last one too, and then the line ends in CR LF.
    out.push_back('\t');
  }
  out.append("\r\n");
}

std::vector<std::size_t> KeywordTableModel::TakeChangedRows() {
  std::vector<std::size_t> taken;
  // The swap leaves changedRows_ empty. The rows come back in ascending order, and their cleared
  // flags let them be noted again.
  taken.swap(changedRows_);
  std::sort(taken.begin(), taken.end());
  for (std::size_t r : taken) rows_[r].changed = false;
  return taken;
}

}  // namespace korvessa
