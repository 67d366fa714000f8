// Arbitrary bytes as an .xls workbook: the reader must end cleanly, hand on
// only cells inside the format's bounds and stop when the sink refuses.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sheets/workbookbiff.h"
#include "sheets/workbooktext.h"
#include "tests/support/cellsinks.h"

using namespace korvessa;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The format's bounds: 65,536 rows of 256 columns.
  testing::CheckingSink sink(65535, 255, 3000000);
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (ReadBiffWorkbook(bytes, sink) != WorkbookError::kNone) return 0;
  // A workbook that reads: the cells as the merge gets them, through the
  // number formats and the tab-text layout.
  SheetTextBuilder builder(std::size_t{16} << 20);
  if (ReadBiffWorkbook(bytes, builder) == WorkbookError::kNone) {
    Text text;
    builder.Finish(text);
  }
  return 0;
}
