// What the workbook readers hand on: the cells of the one worksheet being
// turned into text. A reader calls AddNumberFormat for each number format its
// cells use and then one of the cell calls per cell that shows something.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace korvessa {

// Largest row and column index a reader hands on (from 0): the limits of the
// newer workbook format; the older one stays below them.
inline constexpr std::uint32_t kWorkbookMaxRow = 1048575;
inline constexpr std::uint32_t kWorkbookMaxColumn = 16383;

class SheetCellSink {
 public:
  virtual ~SheetCellSink() = default;

  // A handle for a number format code as the workbook stores it ("0.00%",
  // "#,##0", "General", "@", ...). Equal codes may give equal handles.
  virtual std::size_t AddNumberFormat(std::u16string_view code) = 0;

  // The format handle of text that no number format changes: booleans and
  // error values.
  static constexpr std::size_t kNoFormat = static_cast<std::size_t>(-1);

  // Rows and columns count from 0 and are at most kWorkbookMaxRow and
  // kWorkbookMaxColumn. Cells may come in any order; a later call for the
  // same cell replaces the earlier one. Each call returns false when the text
  // has grown beyond what a report can be; the reader then stops and fails.
  //
  // Text: strings, rich text reduced to its characters and formula results
  // that are strings, with the handle of their cell's format (its text
  // section shows them); booleans as "TRUE" / "FALSE" and error values as
  // "#DIV/0!" and the like, with kNoFormat.
  virtual bool TextCell(std::uint32_t row, std::uint32_t column, std::u16string_view text,
                        std::size_t format) = 0;
  // A number (a formula's cached number too) with the handle of its format.
  virtual bool NumberCell(std::uint32_t row, std::uint32_t column, double value,
                          std::size_t format) = 0;

  // Before the cells: about how many bytes of the workbook the sheet's cells
  // take, for a sink to make room by. Only a guess; the cells may take more.
  virtual void ExpectSheetBytes(std::size_t bytes) { static_cast<void>(bytes); }

  // The workbook's table of shared strings has `count` strings: cells may
  // then come as SharedTextCell with an index below it.
  virtual void SharedStringCount(std::size_t count) { static_cast<void>(count); }
  // A text cell holding shared string `index`, which is `text`; every cell
  // with that index holds the same text. Otherwise as TextCell.
  virtual bool SharedTextCell(std::uint32_t row, std::uint32_t column, std::size_t index,
                              std::u16string_view text, std::size_t format) {
    static_cast<void>(index);
    return TextCell(row, column, text, format);
  }

  // The workbook counts dates from 1904-01-01 instead of 1899-12-30.
  virtual void UseDateSystem1904() {}
};

// How reading a workbook ended.
enum class WorkbookError {
  kNone,
  kCorrupt,      // truncated or inconsistent structure
  kEncrypted,    // protected with a password
  kUnsupported,  // a workbook, but of a kind not read here (older versions, no worksheet)
  kTooLarge,     // beyond the size limits, or the sink refused more cells
  kNotWorkbook,  // a sound compound file or zip package of another kind (a document, an archive)
  kOutOfMemory,  // memory ran short while reading it
};

}  // namespace korvessa
