// Reading .xlsx workbooks (Office Open XML: a zip package of XML parts). The
// cells of the worksheet that a tab-text save writes (the active tab when it
// is a worksheet, else the first worksheet) go to a SheetCellSink.
//
// The package is read straight from memory and every part is streamed: the
// worksheet XML is parsed while it is being inflated, never held whole. Bad
// input is expected; every bound below ends the reading with an error instead
// of letting a crafted file take unbounded time or memory.
#pragma once

#include <cstdint>
#include <string_view>

#include "sheets/workbookcells.h"

namespace korvessa {

// Bounds on the work one workbook may cause. The defaults are far beyond any
// real report; tests and fuzzers lower them to reach the bounds quickly.
struct OpenXmlLimits {
  // Inflated bytes of the worksheet part, and of every other part. Declared
  // sizes in the zip are not trusted: the bytes are counted as they come.
  std::uint64_t sheetPartBytes = std::uint64_t{1} << 30;
  std::uint64_t otherPartBytes = std::uint64_t{256} << 20;
  // The shared strings held in memory: their number, and their UTF-16 size.
  std::uint64_t sharedStrings = std::uint64_t{16} << 20;
  std::uint64_t sharedStringBytes = std::uint64_t{256} << 20;
  // UTF-8 bytes of one string or cell value.
  std::uint64_t textBytes = std::uint64_t{4} << 20;
};

// Reads the workbook in fileBytes. Cells reach the sink as they are read, so
// on an error the sink may already hold some of them.
WorkbookError ReadOpenXmlWorkbook(std::string_view fileBytes, SheetCellSink& sink);
WorkbookError ReadOpenXmlWorkbook(std::string_view fileBytes, SheetCellSink& sink,
                                  const OpenXmlLimits& limits);

}  // namespace korvessa
