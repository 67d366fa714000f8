// Report files that are workbooks: a compound-file (.xls, BIFF8) or Office
// Open XML (.xlsx) workbook is turned into the text a spreadsheet's tab-text
// save writes for its active worksheet, so the merge reads it like any other
// report. The content decides, not the file name.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/text.h"
#include "workflow/workbookcells.h"

namespace korvessa {

enum class WorkbookKind { kNone, kCompoundFile, kOpenXml };

// What the bytes are, judged by their signature.
WorkbookKind DetectWorkbook(std::string_view bytes);

// The tab text of the workbook's active worksheet (or its first worksheet
// when the active sheet is not one): one line per row from row 1 to the last
// row that shows something, cells as shown, separated by tabs, CR LF after
// every line, GBK with "?" for characters GBK lacks. A cell holding a comma,
// a double quote, a tab or a line break is enclosed in double quotes with
// its inner quotes doubled.
WorkbookError WorkbookToText(std::string_view bytes, Text& text);

// Report bytes as the merge reads them: a workbook is replaced by its tab
// text, anything else stays as it is. On an error the bytes are left empty.
WorkbookError ReportBytesAsText(ByteBlock& bytes);

// A short English phrase for an error ("corrupt workbook", ...).
std::string_view WorkbookErrorText(WorkbookError error);

// Most bytes of tab text one workbook may give; more is kTooLarge.
inline constexpr std::size_t kMaxWorkbookTextBytes = std::size_t{256} << 20;

}  // namespace korvessa
