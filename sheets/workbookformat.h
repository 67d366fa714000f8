// Numbers as a spreadsheet shows them: a number format code ("0.00%",
// "#,##0", "General", "yyyy-mm-dd", ...) applied to a cell's value. The text
// is what the spreadsheet's tab-text save writes for the cell, in UTF-16.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace korvessa {

// A parsed number format. Codes that cannot be read show numbers as General.
class NumberFormat {
 public:
  explicit NumberFormat(std::u16string_view code);
  ~NumberFormat();
  NumberFormat(NumberFormat&&) noexcept;
  NumberFormat& operator=(NumberFormat&&) noexcept;

  // The value as shown. Dates count days from 1899-12-30, or from 1904-01-01
  // with date1904.
  std::u16string Render(double value, bool date1904 = false) const;

  // Room RenderShort needs.
  static constexpr std::size_t kShortTextSize = 48;
  // The short way for the formats most cells have (General, "0", "0.00",
  // "#,##0.00", "0.00%" and their like) and values held to the places they
  // show: the text Render gives, in ASCII, written to `out` (kShortTextSize
  // characters) without building strings; its length, or 0 when the value or
  // the format needs Render.
  std::size_t RenderShort(double value, char* out) const;

  // Text as the format's text section shows it ("_(@_)" gives " Gas " for
  // "Gas"); a format without one shows text as it is.
  std::u16string RenderText(std::u16string_view text) const;
  // Whether RenderText shows any text otherwise than as it is.
  bool ChangesText() const;

 private:
  struct Parsed;
  std::unique_ptr<Parsed> parsed_;
};

// The code of a built-in number format, which a workbook names by its number
// alone. The short date (14, 22) is shown the way a Chinese system shows it;
// ids without a fixed code (currencies, other locales' dates) show General.
std::u16string_view BuiltInNumberFormatCode(unsigned id);

// A number in the General format: up to 15 significant digits, plain
// notation between 1E-9 and 1E+15 (whole numbers up to 2^53 exactly), and
// scientific notation such as "1.5E+016" or "1E-10" outside it.
std::u16string GeneralNumberText(double value);

}  // namespace korvessa
