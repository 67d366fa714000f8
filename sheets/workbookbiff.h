// Reading the cells of one worksheet out of an Excel 97-2003 workbook (BIFF8
// records in the "Workbook" stream of a compound file).
#pragma once

#include <string_view>

#include "sheets/workbookcells.h"

namespace korvessa {

// Hands the cells of the active worksheet (or, when the active tab is not a
// worksheet, the first worksheet) to `sink`. Numbers come with the format code
// of their cell; text, booleans, error values and the cached results of
// formulas come as text.
//
// kEncrypted: a password-protected workbook (also an encrypted .xlsx, which is
// a compound file too). kUnsupported: an older workbook (BIFF5 and before), a
// compound file without a workbook, or a workbook without a worksheet.
// kTooLarge: the sink refused a cell. kCorrupt: anything that does not hold
// together. The sink may have received cells before a failure.
WorkbookError ReadBiffWorkbook(std::string_view fileBytes, SheetCellSink& sink);

}  // namespace korvessa
