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
// WorkbookToText. Cells are kept already shown, in GBK and quoted; what they
// hold counts towards the limit. Cells that come row by row, left to right
// (as readers give them) go straight into their lines; the first one out of
// that order sends all of them into a list that Finish sorts.
class SheetTextBuilder final : public SheetCellSink {
 public:
  explicit SheetTextBuilder(std::size_t maxBytes = kMaxWorkbookTextBytes) : maxBytes_(maxBytes) {}

  std::size_t AddNumberFormat(std::u16string_view code) override;
  bool TextCell(std::uint32_t row, std::uint32_t column, std::u16string_view text,
                std::size_t format) override;
  bool NumberCell(std::uint32_t row, std::uint32_t column, double value,
                  std::size_t format) override;
  void ExpectSheetBytes(std::size_t bytes) override;
  void SharedStringCount(std::size_t count) override;
  bool SharedTextCell(std::uint32_t row, std::uint32_t column, std::size_t index,
                      std::u16string_view text, std::size_t format) override;
  void UseDateSystem1904() override;

  // The lines; false when they would be larger than the limit. Called once,
  // after the last cell: the lines take over the builder's memory.
  bool Finish(Text& text);

 private:
  struct Cell {
    std::uint32_t row;
    std::uint32_t column;
    std::uint32_t offset;
    std::uint32_t length;
  };
  // A line of cells that came in order: the column of its last cell and the
  // end of its bytes in buffer_, before the line break. It begins after the
  // breaks of the lines before it.
  struct Line {
    std::uint32_t row;
    std::uint32_t column;
    std::uint64_t end;
  };
  std::size_t LineBegin(std::size_t index) const;

  // The cell's text, shown (GBK, quoted where needed): ASCII as it is or in
  // shown_, other text in shown_.
  std::string_view ShowAscii(std::string_view ascii);
  void ShowUnits(std::u16string_view units);
  void AppendGbk(std::u16string_view units);
  bool Add(std::uint32_t row, std::uint32_t column, std::u16string_view shown);
  bool AddShown(std::uint32_t row, std::uint32_t column, std::string_view shown);
  void EndLine();
  void LeaveRowOrder();

  std::size_t maxBytes_;
  std::vector<NumberFormat> formats_;
  std::map<std::u16string, std::size_t> formatIndex_;
  bool date1904_ = false;
  std::string shown_;          // the cell being added
  std::size_t heldBytes_ = 0;  // every cell's bytes added so far, refused ones too
  std::size_t cellCount_ = 0;
  std::size_t cellBytes_ = 0;  // the kept cells' bytes
  // In row order: buffer_ holds the lines up to the current cell, each as
  // wide as its last cell (the empty rows before it as bare line breaks).
  bool inRowOrder_ = true;
  std::uint32_t row_ = 0;
  std::uint32_t column_ = 0;
  std::uint32_t lastColumn_ = 0;
  std::vector<Line> lines_;
  // Out of row order: the cells' bytes one after another in buffer_.
  std::string buffer_;
  std::vector<Cell> cells_;
  // GBK of characters converted one by one (0 until known), and of shared
  // strings by index (offset and length in sharedBytes_, plus one).
  std::vector<std::uint32_t> gbkUnits_;
  std::size_t sharedCount_ = 0;
  std::vector<std::uint64_t> shared_;
  std::string sharedBytes_;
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
