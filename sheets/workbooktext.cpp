#include "sheets/workbooktext.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/encoding.h"
#include "core/largepages.h"
#include "sheets/workbookbiff.h"
#include "sheets/workbookformat.h"
#include "sheets/workbookxlsx.h"

namespace korvessa {
namespace {

constexpr std::string_view kCompoundFileSignature = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
constexpr std::string_view kZipSignature = "PK\x03\x04";

// Characters whose GBK form is the same alone as among others: no
// surrogates, and no combining marks, which may join the character before
// them.
bool ConvertsAlone(char16_t u) {
  return u < 0x0300 || (u >= 0x2000 && u <= 0x206F) || (u >= 0x3000 && u <= 0x3029) ||
         (u >= 0x3400 && u <= 0x4DBF) || (u >= 0x4E00 && u <= 0x9FFF) ||
         (u >= 0xFF00 && u <= 0xFFEF);
}

bool NeedsQuotes(char c) { return c == ',' || c == '"' || c == '\t' || c == '\r' || c == '\n'; }

// A character's GBK bytes as kept in SheetTextBuilder::gbkUnits_: bit 31
// set, the count in bits 16 and 17, the bytes from bit 0.
constexpr std::uint32_t kKnownUnit = 0x80000000u;

}  // namespace

std::size_t SheetTextBuilder::AddNumberFormat(std::u16string_view code) {
  const auto [it, added] = formatIndex_.try_emplace(std::u16string(code), formats_.size());
  if (added) formats_.emplace_back(code);
  return it->second;
}

bool SheetTextBuilder::TextCell(std::uint32_t row, std::uint32_t column, std::u16string_view text,
                                std::size_t format) {
  if (format < formats_.size() && formats_[format].ChangesText()) {
    return Add(row, column, formats_[format].RenderText(text));
  }
  return Add(row, column, text);
}

bool SheetTextBuilder::NumberCell(std::uint32_t row, std::uint32_t column, double value,
                                  std::size_t format) {
  if (format < formats_.size()) {
    char ascii[NumberFormat::kShortTextSize];
    if (const std::size_t length = formats_[format].RenderShort(value, ascii); length != 0) {
      if (row > kWorkbookMaxRow || column > kWorkbookMaxColumn) return false;
      return AddShown(row, column, ShowAscii(std::string_view(ascii, length)));
    }
    return Add(row, column, formats_[format].Render(value, date1904_));
  }
  return Add(row, column, GeneralNumberText(value));
}

void SheetTextBuilder::ExpectSheetBytes(std::size_t bytes) {
  // A number takes more bytes in a workbook than as text, a shared string
  // mostly less: room for as many bytes of lines saves copying them as they
  // grow. Room that stays unused costs address space only.
  if (cellCount_ != 0) return;
  ReserveLargeBlock(buffer_, std::min(bytes, maxBytes_));
  // A line takes a few records at least.
  lines_.reserve(std::min<std::size_t>(bytes / 64, std::size_t{kWorkbookMaxRow} + 1));
}

void SheetTextBuilder::SharedStringCount(std::size_t count) {
  shared_.clear();
  sharedBytes_.clear();
  sharedCount_ = count;
}

bool SheetTextBuilder::SharedTextCell(std::uint32_t row, std::uint32_t column, std::size_t index,
                                      std::u16string_view text, std::size_t format) {
  if (index >= sharedCount_ || (format < formats_.size() && formats_[format].ChangesText())) {
    return TextCell(row, column, text, format);
  }
  if (text.empty()) return true;
  if (row > kWorkbookMaxRow || column > kWorkbookMaxColumn) return false;
  if (index >= shared_.size()) shared_.resize(index + 1);
  std::uint64_t& known = shared_[index];
  if (known == 0) {
    ShowUnits(text);
    known = (std::uint64_t{sharedBytes_.size()} << 32 | shown_.size()) + 1;
    sharedBytes_.append(shown_);
    return AddShown(row, column, shown_);
  }
  const std::uint64_t at = known - 1;
  return AddShown(
      row, column,
      std::string_view(sharedBytes_).substr(static_cast<std::size_t>(at >> 32), at & 0xFFFFFFFFu));
}

void SheetTextBuilder::UseDateSystem1904() { date1904_ = true; }

std::string_view SheetTextBuilder::ShowAscii(std::string_view ascii) {
  if (std::none_of(ascii.begin(), ascii.end(), NeedsQuotes)) return ascii;
  shown_.clear();
  shown_.push_back('"');
  for (char c : ascii) {
    if (c == '"') shown_.push_back('"');
    shown_.push_back(c);
  }
  shown_.push_back('"');
  return shown_;
}

void SheetTextBuilder::ShowUnits(std::u16string_view units) {
  shown_.clear();
  const bool quoted = units.find_first_of(u",\"\t\r\n") != std::u16string_view::npos;
  if (quoted) shown_.push_back('"');
  AppendGbk(units);
  if (quoted) shown_.push_back('"');
}

// Appends the GBK form of the units, quotes doubled, to shown_.
void SheetTextBuilder::AppendGbk(std::u16string_view units) {
  if (!std::all_of(units.begin(), units.end(), ConvertsAlone)) {
    const Text gbk = Utf16ToGbk(units, false);
    // GBK trail bytes are 0x40 and above, so a '"' byte is a quote.
    for (char c : gbk) {
      if (c == '"') shown_.push_back('"');
      shown_.push_back(c);
    }
    return;
  }
  for (char16_t u : units) {
    if (u < 0x80) {
      if (u == u'"') shown_.push_back('"');
      shown_.push_back(static_cast<char>(u));
      continue;
    }
    if (gbkUnits_.empty()) gbkUnits_.assign(0x10000, 0);
    std::uint32_t& known = gbkUnits_[u];
    if (known == 0) {
      const Text gbk = Utf16ToGbk(std::u16string_view(&u, 1), false);
      known = kKnownUnit;
      // One character gives at most two bytes.
      for (std::size_t i = 0; i < gbk.size() && i < 2; ++i) {
        known |= static_cast<std::uint32_t>(static_cast<unsigned char>(gbk[i])) << (8 * i);
      }
      known |= static_cast<std::uint32_t>(std::min<std::size_t>(gbk.size(), 2)) << 16;
    }
    const std::uint32_t count = (known >> 16) & 3;
    for (std::uint32_t i = 0; i < count; ++i) {
      const char c = static_cast<char>((known >> (8 * i)) & 0xFF);
      if (c == '"') shown_.push_back('"');
      shown_.push_back(c);
    }
  }
}

bool SheetTextBuilder::Add(std::uint32_t row, std::uint32_t column, std::u16string_view shown) {
  if (shown.empty()) return true;
  if (row > kWorkbookMaxRow || column > kWorkbookMaxColumn) return false;
  ShowUnits(shown);
  return AddShown(row, column, shown_);
}

// Keeps the cell's bytes, unless the limit refuses them.
bool SheetTextBuilder::AddShown(std::uint32_t row, std::uint32_t column, std::string_view shown) {
  // What the cells hold in memory counts towards the limit as well: the
  // bytes of every cell offered, and a list entry per cell kept.
  heldBytes_ += shown.size();
  if (heldBytes_ + (cellCount_ + 1) * sizeof(Cell) > maxBytes_) return false;
  ++cellCount_;
  cellBytes_ += shown.size();
  if (inRowOrder_) {
    const bool first = cellCount_ == 1;
    if (first || row > row_ || (row == row_ && column > column_)) {
      // The lines so far, with the breaks and tabs up to this cell; spread
      // cells give more tabs than bytes, and their list is smaller then.
      const std::size_t breaks = first ? row : row - row_;
      const std::size_t tabs = first || row != row_ ? column : column - column_;
      if (buffer_.size() + 2 * breaks + tabs + shown.size() <= maxBytes_) {
        if (!first && row != row_) EndLine();
        if (first || row != row_) {
          for (std::uint32_t r = first ? 0 : row_ + 1; r < row; ++r) buffer_.append("\r\n");
        }
        lastColumn_ = std::max(lastColumn_, column);
        buffer_.append(tabs, '\t');
        buffer_.append(shown);
        row_ = row;
        column_ = column;
        return true;
      }
    }
    LeaveRowOrder();
  }
  cells_.push_back(Cell{row, column, static_cast<std::uint32_t>(buffer_.size()),
                        static_cast<std::uint32_t>(shown.size())});
  buffer_.append(shown);
  return true;
}

// Where line `index` begins in buffer_: after the line before it, its break
// and a break per empty row between them.
std::size_t SheetTextBuilder::LineBegin(std::size_t index) const {
  if (index == 0) return 2 * std::size_t{lines_[0].row};
  const Line& before = lines_[index - 1];
  return static_cast<std::size_t>(before.end) + 2 * std::size_t{lines_[index].row - before.row};
}

// Ends the current line in buffer_, as wide as its last cell.
void SheetTextBuilder::EndLine() {
  lines_.push_back(Line{row_, column_, buffer_.size()});
  buffer_.append("\r\n");
}

// Turns the lines so far into the list of cells: every field that is not
// empty is a cell. Fields are split at tabs outside quotes; a field with a
// quote or a tab in it is quoted, and GBK bytes never look like either.
void SheetTextBuilder::LeaveRowOrder() {
  inRowOrder_ = false;
  if (cellCount_ == 1) return;  // the cell being added is the first
  lines_.push_back(Line{row_, column_, buffer_.size()});
  std::string bytes;
  bytes.reserve(cellBytes_);
  std::vector<Cell> cells;
  cells.reserve(cellCount_);
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const Line& line = lines_[i];
    const std::size_t begin = LineBegin(i);
    const std::string_view text = std::string_view(buffer_).substr(begin, line.end - begin);
    std::uint32_t column = 0;
    std::size_t at = 0;
    while (true) {
      std::size_t end = at;
      if (end < text.size() && text[end] == '"') {
        for (++end; end < text.size(); ++end) {
          if (text[end] != '"') continue;
          if (end + 1 < text.size() && text[end + 1] == '"') {
            ++end;
            continue;
          }
          ++end;
          break;
        }
      } else {
        end = std::min(text.find('\t', at), text.size());
      }
      if (end > at) {
        cells.push_back(Cell{line.row, column, static_cast<std::uint32_t>(bytes.size()),
                             static_cast<std::uint32_t>(end - at)});
        bytes.append(text.substr(at, end - at));
      }
      if (end >= text.size()) break;
      at = end + 1;  // past the tab
      ++column;
    }
  }
  lines_ = {};
  buffer_ = std::move(bytes);
  cells_ = std::move(cells);
}

bool SheetTextBuilder::Finish(Text& text) {
  text.clear();
  if (cellCount_ == 0) return true;
  if (inRowOrder_) {
    const std::size_t rows = std::size_t{row_} + 1;
    const std::size_t size = cellBytes_ + rows * (lastColumn_ + std::size_t{2});
    if (size > maxBytes_) return false;
    EndLine();
    // Often every line is as wide as the widest already: the lines are done.
    const bool full = (lines_.size() == rows || lastColumn_ == 0) &&
                      std::all_of(lines_.begin(), lines_.end(),
                                  [&](const Line& line) { return line.column == lastColumn_; });
    if (full) {
      text.swap(buffer_);
      return true;
    }
    // Lines narrower than the widest get their empty cells at the end, in
    // place: from the last line back, each line moves to where it ends up,
    // which is never before where it is.
    buffer_.resize(size);
    std::size_t to = size;
    std::uint32_t row = row_ + 1;
    const auto endLine = [&](std::uint32_t width) {
      to -= 2;
      buffer_[to] = '\r';
      buffer_[to + 1] = '\n';
      to -= lastColumn_ - width;
      std::fill_n(buffer_.begin() + static_cast<std::ptrdiff_t>(to), lastColumn_ - width, '\t');
    };
    for (std::size_t i = lines_.size(); i-- > 0;) {
      const Line& line = lines_[i];
      for (; row > line.row + 1; --row) endLine(0);
      endLine(line.column);
      const std::size_t begin = LineBegin(i);
      to -= line.end - begin;
      std::memmove(buffer_.data() + to, buffer_.data() + begin, line.end - begin);
      --row;
    }
    for (; row > 0; --row) endLine(0);
    text.swap(buffer_);
    return true;
  }
  // Later cells replace earlier ones at the same place.
  std::stable_sort(cells_.begin(), cells_.end(), [](const Cell& a, const Cell& b) {
    return a.row != b.row ? a.row < b.row : a.column < b.column;
  });
  const auto replaced = [&](std::size_t i) {
    return i + 1 < cells_.size() && cells_[i + 1].row == cells_[i].row &&
           cells_[i + 1].column == cells_[i].column;
  };
  // Every line has as many cells as the widest one, as the tab-text save
  // writes the sheet's used area: an empty row in the middle is a line of
  // tabs, which the merge reads as a data line like any other.
  std::size_t cellBytes = 0;
  std::uint32_t lastColumn = 0;
  for (std::size_t i = 0; i < cells_.size(); ++i) {
    if (replaced(i)) continue;
    cellBytes += cells_[i].length;
    lastColumn = std::max(lastColumn, cells_[i].column);
  }
  const std::size_t rows = static_cast<std::size_t>(cells_.back().row) + 1;
  const std::size_t size = cellBytes + rows * (lastColumn + std::size_t{2});
  if (size > maxBytes_) return false;

  text.reserve(size);
  std::uint32_t row = 0;
  std::uint32_t column = 0;
  const auto endLine = [&] {
    text.append(lastColumn - column, '\t');
    text.append("\r\n");
    column = 0;
  };
  for (std::size_t i = 0; i < cells_.size(); ++i) {
    if (replaced(i)) continue;
    const Cell& cell = cells_[i];
    for (; row < cell.row; ++row) endLine();
    text.append(cell.column - column, '\t');
    column = cell.column;
    text.append(buffer_, cell.offset, cell.length);
  }
  endLine();
  return true;
}

WorkbookKind DetectWorkbook(std::string_view bytes) {
  if (bytes.substr(0, kCompoundFileSignature.size()) == kCompoundFileSignature) {
    return WorkbookKind::kCompoundFile;
  }
  if (bytes.substr(0, kZipSignature.size()) == kZipSignature) return WorkbookKind::kOpenXml;
  return WorkbookKind::kNone;
}

WorkbookError WorkbookToText(std::string_view bytes, Text& text) {
  text.clear();
  // The readers' threads hand what they throw to this one; memory that runs
  // short anywhere ends here, with the reader's memory given back.
  try {
    SheetTextBuilder builder;
    WorkbookError error = WorkbookError::kUnsupported;
    switch (DetectWorkbook(bytes)) {
      case WorkbookKind::kCompoundFile:
        error = ReadBiffWorkbook(bytes, builder);
        break;
      case WorkbookKind::kOpenXml:
        error = ReadOpenXmlWorkbook(bytes, builder);
        break;
      case WorkbookKind::kNone:
        break;
    }
    if (error != WorkbookError::kNone) return error;
    return builder.Finish(text) ? WorkbookError::kNone : WorkbookError::kTooLarge;
  } catch (const std::bad_alloc&) {
    text = Text();
    return WorkbookError::kOutOfMemory;
  }
}

std::string_view WorkbookErrorText(WorkbookError error) {
  switch (error) {
    case WorkbookError::kNone:
      return "no error";
    case WorkbookError::kCorrupt:
      return "damaged or incomplete workbook";
    case WorkbookError::kEncrypted:
      return "workbook is protected with a password";
    case WorkbookError::kUnsupported:
      return "not a workbook that can be read (Excel 97 or later, with a worksheet)";
    case WorkbookError::kTooLarge:
      return "workbook too large for a report";
    case WorkbookError::kNotWorkbook:
      return "no workbook in this file";
    case WorkbookError::kOutOfMemory:
      return "not enough memory";
  }
  return "unknown error";
}

}  // namespace korvessa
