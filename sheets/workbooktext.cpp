#include "sheets/workbooktext.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/encoding.h"
#include "sheets/workbookbiff.h"
#include "sheets/workbookformat.h"
#include "sheets/workbookxlsx.h"

namespace korvessa {
namespace {

constexpr std::string_view kCompoundFileSignature = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
constexpr std::string_view kZipSignature = "PK\x03\x04";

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
  const std::u16string shown = format < formats_.size() ? formats_[format].Render(value, date1904_)
                                                        : GeneralNumberText(value);
  return Add(row, column, shown);
}

void SheetTextBuilder::UseDateSystem1904() { date1904_ = true; }

bool SheetTextBuilder::Add(std::uint32_t row, std::uint32_t column, std::u16string_view shown) {
  if (shown.empty()) return true;
  if (row > kWorkbookMaxRow || column > kWorkbookMaxColumn) return false;
  const bool quoted = shown.find_first_of(u",\"\t\r\n") != std::u16string_view::npos;
  const std::size_t start = buffer_.size();
  if (quoted) buffer_.push_back('"');
  if (std::all_of(shown.begin(), shown.end(), [](char16_t u) { return u < 0x80; })) {
    for (char16_t u : shown) {
      if (u == u'"') buffer_.push_back('"');
      buffer_.push_back(static_cast<char>(u));
    }
  } else {
    const Text gbk = Utf16ToGbk(shown, false);
    // GBK trail bytes are 0x40 and above, so a '"' byte is a quote.
    for (char c : gbk) {
      if (c == '"') buffer_.push_back('"');
      buffer_.push_back(c);
    }
  }
  if (quoted) buffer_.push_back('"');
  // What the cells hold in memory counts towards the limit as well.
  if (buffer_.size() + (cells_.size() + 1) * sizeof(Cell) > maxBytes_) return false;
  cells_.push_back(Cell{row, column, static_cast<std::uint32_t>(start),
                        static_cast<std::uint32_t>(buffer_.size() - start)});
  return true;
}

bool SheetTextBuilder::Finish(Text& text) {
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
  text.clear();
  if (cells_.empty()) return true;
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
  }
  return "unknown error";
}

}  // namespace korvessa
