// Arbitrary XML as the parts of an .xlsx workbook. The input is cut at the
// bytes "\xFF\xFE\xFD" (never valid in a UTF-8 part) into the worksheet, the
// shared strings, the styles and the workbook part; the parts are packed
// uncompressed into a package that the reader then reads. A missing workbook
// part is the usual one with a single sheet, an empty shared strings or
// styles part is left out.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "../xlsxpackage.h"
#include "checkingsink.h"
#include "workflow/workbookxlsx.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvessa;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> parts;
  constexpr std::string_view kCut = "\xFF\xFE\xFD";
  while (parts.size() < 3) {
    const std::size_t cut = input.find(kCut);
    if (cut == std::string_view::npos) break;
    parts.emplace_back(input.substr(0, cut));
    input.remove_prefix(cut + kCut.size());
  }
  parts.emplace_back(input);
  parts.resize(4);

  std::vector<testing::ZipEntry> entries =
      testing::OneSheetParts(parts[0], parts[1], parts[2], parts[3]);
  for (testing::ZipEntry& entry : entries) entry.store = true;
  const std::string package = testing::ZipOf(entries);

  OpenXmlLimits limits;
  limits.sharedStringBytes = std::uint64_t{16} << 20;
  testing::CheckingSink sink;
  ReadOpenXmlWorkbook(package, sink, limits);
  return 0;
}
