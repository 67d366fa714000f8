// A cell sink that keeps what it is given, for checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sheets/workbookcells.h"

namespace xlstest {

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

class RecordingSink : public korvessa::SheetCellSink {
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

}  // namespace xlstest
