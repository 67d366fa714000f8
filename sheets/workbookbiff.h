// Reading the cells of one worksheet out of an Excel 97-2003 workbook (BIFF8
// records in the "Workbook" stream of a compound file).
#pragma once

#include <string_view>

#include "sheets/workbookcells.h"

namespace korvessa {

// Hands the cells of the active worksheet (or, when the active tab is not a
// worksheet, the first worksheet) to `sink`. Numbers and strings (the cached
// results of formulas too) come with the format of their cell; booleans and
// error values come as text. A workbook encrypted with the default password
// (a write-protected one) is read like any other.
//
// kEncrypted: a workbook protected with another password (also an encrypted
// .xlsx, which is a compound file too). kUnsupported: an older workbook (BIFF5
// and before, whatever its stream is called) or a workbook without a
// worksheet. kNotWorkbook: a compound file without a workbook stream.
// kTooLarge: the sink refused a cell. kCorrupt: anything that does not hold
// together. The sink may have received cells before a failure.
WorkbookError ReadBiffWorkbook(std::string_view fileBytes, SheetCellSink& sink);

}  // namespace korvessa
