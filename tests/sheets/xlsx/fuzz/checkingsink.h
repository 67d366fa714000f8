// A sink for the fuzzers that checks the reader keeps the sink's contract.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sheets/workbookcells.h"

namespace korvessa::testing {

class CheckingSink : public SheetCellSink {
 public:
  std::size_t AddNumberFormat(std::u16string_view code) override {
    Touch(code);
    return formats_++;
  }
  bool TextCell(std::uint32_t row, std::uint32_t column, std::u16string_view text,
                std::size_t format) override {
    Check(row, column);
    if (format != kNoFormat && format >= formats_) __builtin_trap();
    Touch(text);
    return Accept();
  }
  bool NumberCell(std::uint32_t row, std::uint32_t column, double, std::size_t format) override {
    Check(row, column);
    if (format >= formats_) __builtin_trap();
    return Accept();
  }

 private:
  static void Check(std::uint32_t row, std::uint32_t column) {
    if (row > kWorkbookMaxRow || column > kWorkbookMaxColumn) __builtin_trap();
  }
  // Reads every unit, so a view into freed or foreign memory shows.
  void Touch(std::u16string_view text) {
    for (const char16_t unit : text) sum_ += unit;
  }
  // Refuses after a while, as a real sink does when the text grows too big.
  bool Accept() { return ++cells_ <= 100000; }

  std::size_t formats_ = 0;
  std::size_t cells_ = 0;
  std::uint64_t sum_ = 0;
};

}  // namespace korvessa::testing
