// Arbitrary bytes as an .xls workbook: the reader must end cleanly, hand on
// only cells inside the format's bounds and stop when the sink refuses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sheets/workbookbiff.h"
#include "sheets/workbooktext.h"

namespace {

using namespace korvessa;

class CheckingSink : public SheetCellSink {
 public:
  std::size_t AddNumberFormat(std::u16string_view code) override {
    sum_ += code.size();
    return formats_++;
  }
  bool TextCell(std::uint32_t row, std::uint32_t column, std::u16string_view text,
                std::size_t format) override {
    Check(row, column);
    if (format != kNoFormat && format >= formats_) std::abort();
    for (char16_t c : text) sum_ += c;
    return ++cells_ < kMaxCells;
  }
  bool NumberCell(std::uint32_t row, std::uint32_t column, double value,
                  std::size_t format) override {
    Check(row, column);
    if (format >= formats_) std::abort();
    sum_ += static_cast<std::size_t>(value == value);
    return ++cells_ < kMaxCells;
  }

 private:
  static constexpr std::size_t kMaxCells = 3000000;

  void Check(std::uint32_t row, std::uint32_t column) {
    if (row > 65535 || column > 255) std::abort();
    if (refused_) std::abort();  // a call after the sink said stop
    refused_ = cells_ + 1 >= kMaxCells;
  }

  std::size_t formats_ = 0;
  std::size_t cells_ = 0;
  std::size_t sum_ = 0;
  bool refused_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CheckingSink sink;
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
