// Arbitrary bytes as an .xlsx workbook: the reader must end with a result,
// keep the sink's contract and stay within its bounds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sheets/workbooktext.h"
#include "sheets/workbookxlsx.h"
#include "tests/support/cellsinks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvessa;
  // Lower bounds than a real reading, so bombs end quickly; the code that
  // checks them is the same.
  OpenXmlLimits limits;
  limits.sheetPartBytes = std::uint64_t{64} << 20;
  limits.otherPartBytes = std::uint64_t{16} << 20;
  limits.sharedStringBytes = std::uint64_t{16} << 20;
  testing::CheckingSink sink;
  const std::string_view bytes = std::string_view(reinterpret_cast<const char*>(data), size);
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
