// Cell sinks for the workbook readers' tests and fuzzers: one that keeps
// what it is given for checks, one that checks the reader keeps the sink's
// contract and crashes when it does not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sheets/workbookcells.h"

namespace korvessa::testing {

struct CellValue {
  bool isNumber = false;
  std::u16string text;    // text cells
  double number = 0;      // number cells
  std::u16string format;  // the code behind the handle; empty for kNoFormat

  bool operator==(const CellValue&) const = default;
};

// A string in a cell of this format.
inline CellValue TextValue(std::u16string text, std::u16string format = u"General") {
  return {false, std::move(text), 0, std::move(format)};
}
// A boolean or error value, which no format changes.
inline CellValue AsIsValue(std::u16string text) { return {false, std::move(text), 0, u""}; }
inline CellValue NumberValue(double v, std::u16string format = u"General") {
  return {true, u"", v, std::move(format)};
}

// Keeps the cells by row and column (a later call for the same cell replaces
// it) and the number formats by handle; refuses cells after `refuseAfter`.
class RecordingSink : public SheetCellSink {
 public:
  std::size_t AddNumberFormat(std::u16string_view code) override {
    formats.emplace_back(code);
    return formats.size() - 1;
  }
  bool TextCell(std::uint32_t row, std::uint32_t column, std::u16string_view text,
                std::size_t format) override {
    if (++calls > refuseAfter) return false;
    cells[{row, column}] =
        CellValue{false, std::u16string(text), 0, format == kNoFormat ? u"" : formats.at(format)};
    return true;
  }
  bool NumberCell(std::uint32_t row, std::uint32_t column, double value,
                  std::size_t format) override {
    if (++calls > refuseAfter) return false;
    cells[{row, column}] = CellValue{true, u"", value, formats.at(format)};
    return true;
  }
  void UseDateSystem1904() override { date1904 = true; }

  std::map<std::pair<std::uint32_t, std::uint32_t>, CellValue> cells;
  std::vector<std::u16string> formats;  // by handle
  bool date1904 = false;
  std::size_t calls = 0;
  std::size_t refuseAfter = std::numeric_limits<std::size_t>::max();
};

// For the fuzzers: traps on a cell beyond the given bounds, on a number
// format handle never given out, on a shared string index beyond the
// announced count or with another text than before, and on a cell offered
// after the sink refused one. Reads every unit of a text, so a view into freed or foreign
// memory shows. Refuses after `maxCells` cells, as a real sink does when the
// text grows too big.
class CheckingSink : public SheetCellSink {
 public:
  explicit CheckingSink(std::uint32_t maxRow = kWorkbookMaxRow,
                        std::uint32_t maxColumn = kWorkbookMaxColumn, std::size_t maxCells = 100000)
      : maxRow_(maxRow), maxColumn_(maxColumn), maxCells_(maxCells) {}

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
  bool NumberCell(std::uint32_t row, std::uint32_t column, double value,
                  std::size_t format) override {
    Check(row, column);
    if (format >= formats_) __builtin_trap();
    sum_ += static_cast<std::uint64_t>(value == value);
    return Accept();
  }
  void SharedStringCount(std::size_t count) override { sharedHashes_.assign(count, 0); }
  bool SharedTextCell(std::uint32_t row, std::uint32_t column, std::size_t index,
                      std::u16string_view text, std::size_t format) override {
    if (index >= sharedHashes_.size()) __builtin_trap();
    // The same index always comes with the same text.
    std::uint64_t hash = 1469598103934665603u + text.size();
    for (const char16_t unit : text) hash = (hash ^ unit) * 1099511628211u;
    if (sharedHashes_[index] == 0) {
      sharedHashes_[index] = hash | 1;
    } else if (sharedHashes_[index] != (hash | 1)) {
      __builtin_trap();
    }
    return TextCell(row, column, text, format);
  }

 private:
  void Check(std::uint32_t row, std::uint32_t column) const {
    if (row > maxRow_ || column > maxColumn_) __builtin_trap();
    if (refused_) __builtin_trap();
  }
  void Touch(std::u16string_view text) {
    for (const char16_t unit : text) sum_ += unit;
  }
  bool Accept() {
    refused_ = ++cells_ > maxCells_;
    return !refused_;
  }

  std::uint32_t maxRow_;
  std::uint32_t maxColumn_;
  std::size_t maxCells_;
  std::size_t formats_ = 0;
  std::size_t cells_ = 0;
  std::uint64_t sum_ = 0;
  bool refused_ = false;
  std::vector<std::uint64_t> sharedHashes_;
};

}  // namespace korvessa::testing
