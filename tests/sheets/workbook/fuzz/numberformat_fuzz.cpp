// Number format codes and values as a damaged or crafted workbook may hold
// them. The input is a value (8 bytes), a flag byte (1904 dates) and the code
// in UTF-16LE. Checks that showing never fails, stays short, and that General
// keeps 15 significant digits.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sheets/workbookformat.h"
#include "sheets/workbooktext.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvessa;
  if (size < 9) return 0;
  double value;
  std::memcpy(&value, data, sizeof value);
  const bool date1904 = (data[8] & 1) != 0;
  std::u16string code;
  for (std::size_t i = 9; i + 1 < size; i += 2) {
    code.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  }
  const NumberFormat format(code);
  const std::u16string shown = format.Render(value, date1904);
  // At most the code's characters, each shown as a handful, and a number's
  // digits: anything longer is a runaway.
  if (shown.size() > 4096) std::abort();
  // Text through the code's text section: the text at most at every "@".
  const std::u16string textShown = format.RenderText(u"text");
  if (textShown.size() > 4 * code.size() + 4096) std::abort();
  if (!format.ChangesText() && textShown != u"text") std::abort();

  const std::u16string general = GeneralNumberText(value);
  if (std::isfinite(value)) {
    // Read back wider than a double: 15 digits of the largest doubles round
    // beyond them ("1.79769313486232E+308").
    std::string ascii(general.begin(), general.end());
    const long double back = std::strtold(ascii.c_str(), nullptr);
    if (std::fabs(back - value) > std::fabs(static_cast<long double>(value)) * 1e-14L) std::abort();
  }

  SheetTextBuilder builder(1 << 16);
  const std::size_t handle = builder.AddNumberFormat(code);
  builder.NumberCell(data[8] >> 1, 1, value, handle);
  builder.TextCell(data[8] >> 1, 2, u"text", handle);
  Text text;
  builder.Finish(text);
  return 0;
}
