// Report files that are workbooks: a compound-file (.xls, BIFF8) or Office
// Open XML (.xlsx) workbook is turned into the text a spreadsheet's tab-text
// save writes for its active worksheet, so the merge reads it like any other
// report. The content decides, not the file name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/encoding.h"
#include "core/text.h"
#include "sheets/workbookcells.h"
#include "sheets/workbookformat.h"

namespace korvessa {

// Most bytes of tab text one workbook may give; more is kTooLarge.
inline constexpr std::size_t kMaxWorkbookTextBytes = std::size_t{256} << 20;

// Lays out the cells a reader hands on as the tab text described at
// WorkbookToText. Cells are kept already shown, in GBK and quoted, in one
// buffer; what they hold counts towards the limit.
class SheetTextBuilder final : public SheetCellSink {
 public:
  explicit SheetTextBuilder(std::size_t maxBytes = kMaxWorkbookTextBytes) : maxBytes_(maxBytes) {}

  std::size_t AddNumberFormat(std::u16string_view code) override;
  bool TextCell(std::uint32_t row, std::uint32_t column, std::u16string_view text,
                std::size_t format) override;
  bool NumberCell(std::uint32_t row, std::uint32_t column, double value,
                  std::size_t format) override;
  void UseDateSystem1904() override;

  // The lines; false when they would be larger than the limit.
  bool Finish(Text& text);

 private:
  struct Cell {
    std::uint32_t row;
    std::uint32_t column;
    std::uint32_t offset;
    std::uint32_t length;
  };

  bool Add(std::uint32_t row, std::uint32_t column, std::u16string_view shown);

  std::size_t maxBytes_;
  std::vector<NumberFormat> formats_;
  std::map<std::u16string, std::size_t> formatIndex_;
  bool date1904_ = false;
  std::string buffer_;
  std::vector<Cell> cells_;
};

enum class WorkbookKind { kNone, kCompoundFile, kOpenXml };

// What the bytes are, judged by their signature.
WorkbookKind DetectWorkbook(std::string_view bytes);

// The tab text of the workbook's active worksheet (or its first worksheet
// when the active sheet is not one): one line per row from row 1 to the last
// row that shows something, cells as shown, separated by tabs, every line
// as wide as the widest (empty cells at the end included), CR LF after
// every line, GBK with "?" for characters GBK lacks. A cell holding a comma,
// a double quote, a tab or a line break is enclosed in double quotes with
// its inner quotes doubled.
WorkbookError WorkbookToText(std::string_view bytes, Text& text);

// A short English phrase for an error ("corrupt workbook", ...).
std::string_view WorkbookErrorText(WorkbookError error);

}  // namespace korvessa
