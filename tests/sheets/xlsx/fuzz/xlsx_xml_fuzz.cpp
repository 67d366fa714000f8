// Arbitrary XML as the parts of an .xlsx workbook, packed by PackXmlParts
// (the input cut at "\xFF\xFE\xFD" into worksheet, shared strings, styles and
// workbook part) and read like any package.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sheets/workbooktext.h"
#include "sheets/workbookxlsx.h"
#include "tests/support/cellsinks.h"
#include "tests/support/xlsxpackage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvessa;
  const std::string package =
      testing::PackXmlParts(std::string_view(reinterpret_cast<const char*>(data), size));
  OpenXmlLimits limits;
  limits.sharedStringBytes = std::uint64_t{16} << 20;
  testing::CheckingSink sink;
  const std::string_view bytes = package;
  if (ReadOpenXmlWorkbook(bytes, sink, limits) != WorkbookError::kNone) return 0;
  // A workbook that reads: the cells as the merge gets them, through the
  // number formats and the tab-text layout.
  SheetTextBuilder builder(std::size_t{16} << 20);
  if (ReadOpenXmlWorkbook(bytes, builder, limits) == WorkbookError::kNone) {
    Text text;
    builder.Finish(text);
  }
  return 0;
}
