// Arbitrary XML as the parts of an .xlsx workbook, packed by PackXmlParts
// (the input cut at "\xFF\xFE\xFD" into worksheet, shared strings, styles and
// workbook part) and read like any package.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "../xlsxpackage.h"
#include "checkingsink.h"
#include "workflow/workbookxlsx.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvessa;
  const std::string package =
      testing::PackXmlParts(std::string_view(reinterpret_cast<const char*>(data), size));
  OpenXmlLimits limits;
  limits.sharedStringBytes = std::uint64_t{16} << 20;
  testing::CheckingSink sink;
  ReadOpenXmlWorkbook(package, sink, limits);
  return 0;
}
