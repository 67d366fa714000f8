#include "sheets/tableworkbook.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string_view>

#include "core/encoding.h"

namespace korvessa {
namespace {

// Digits a double holds exactly through a decimal text and back.
constexpr int kMaxSignificantDigits = 15;
// Decimals a number format is made for; a text with more stays text.
constexpr int kMaxDecimals = 15;
// Column widths, in characters of the default font.
constexpr double kMinWidth = 6;
constexpr double kMaxWidth = 80;
// Room for the auto-filter's button beside a title.
constexpr std::size_t kFilterButtonWidth = 3;
// How often progress is reported.
constexpr std::size_t kProgressRows = 4096;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Whether `text` is a plain decimal: "-"? ("0" | [1-9][0-9]*) ("." [0-9]+)?,
// not a negative zero, with at most kMaxSignificantDigits significant
// digits and kMaxDecimals decimals. `decimals` gets the number after the
// point.
bool IsPlainDecimal(std::string_view text, int& decimals) {
  std::size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  const std::size_t integerStart = i;
  while (i < text.size() && IsDigit(text[i])) ++i;
  const std::size_t integerDigits = i - integerStart;
  if (integerDigits == 0) return false;
  if (integerDigits > 1 && text[integerStart] == '0') return false;
  std::size_t fractionDigits = 0;
  if (i < text.size() && text[i] == '.') {
    ++i;
    const std::size_t fractionStart = i;
    while (i < text.size() && IsDigit(text[i])) ++i;
    fractionDigits = i - fractionStart;
    if (fractionDigits == 0) return false;
  }
  if (i != text.size()) return false;
  if (fractionDigits > static_cast<std::size_t>(kMaxDecimals)) return false;
  // Significant digits: from the first non-zero digit to the last digit.
  std::size_t significant = 0;
  bool seen = false;
  for (std::size_t k = integerStart; k < text.size(); ++k) {
    if (!IsDigit(text[k])) continue;
    if (text[k] != '0') seen = true;
    if (seen) ++significant;
  }
  if (!seen && text[0] == '-') return false;  // "-0" shows as "0"
  if (significant > static_cast<std::size_t>(kMaxSignificantDigits)) return false;
  decimals = static_cast<int>(fractionDigits);
  return true;
}

// The double nearest to a plain decimal, scaled by 10^-exponent.
double DecimalValue(std::string_view text, int exponent) {
  char buffer[64];
  std::size_t n = std::min(text.size(), sizeof buffer - 8);
  std::copy_n(text.data(), n, buffer);
  if (exponent != 0) {
    buffer[n++] = 'e';
    buffer[n++] = '-';
    buffer[n++] = static_cast<char>('0' + exponent);
  }
  double value = 0;
  std::from_chars(buffer, buffer + n, value);
  return value;
}

// A text's width on screen: a double-byte GBK character takes two columns,
// as its two bytes do.
std::size_t DisplayWidth(TextView text) { return text.size(); }

// The UTF-8 text of a cell. Characters XML cannot hold (control characters)
// the library writes as "_xHHHH_", which spreadsheets decode. A text that
// itself looks like such an escape ("_x0041_") is written as it is:
// LibreOffice shows it unchanged, while readers that decode every "_xHHHH_"
// (Excel among them) show the character instead.
void CellText(TextView gbk, std::string& out) {
  for (char c : gbk) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      out = GbkToUtf8(gbk);
      return;
    }
  }
  out.assign(gbk);
}

class Writer {
 public:
  Writer(const std::string& path, std::size_t columnCount) : widths_(columnCount, 0) {
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    // Without zip64 extensions, which older spreadsheet versions refuse: a
    // worksheet's part stays far below 4 GB for any table that fits one
    // (a larger part makes the write fail).
    options.use_zip64 = LXW_FALSE;
    workbook_ = workbook_new_opt(path.c_str(), &options);
    if (workbook_) sheet_ = workbook_add_worksheet(workbook_, nullptr);
  }
  ~Writer() {
    // A workbook is only freed by closing it; an abandoned one is written
    // out too, to a file its caller then throws away.
    if (workbook_) workbook_close(workbook_);
  }

  bool Ready() const { return sheet_ != nullptr; }

  lxw_format* NumberFormat(int decimals, bool percent) {
    lxw_format*& format = (percent ? percentFormats_ : numberFormats_)[decimals];
    if (!format) {
      std::string code = "0";
      if (decimals > 0) code += "." + std::string(static_cast<std::size_t>(decimals), '0');
      if (percent) code += "%";
      format = workbook_add_format(workbook_);
      format_set_num_format(format, code.c_str());
    }
    return format;
  }

  lxw_error Title(std::size_t column, TextView title) {
    if (!bold_) {
      bold_ = workbook_add_format(workbook_);
      format_set_bold(bold_);
    }
    widths_[column] = std::max(widths_[column], DisplayWidth(title) + kFilterButtonWidth);
    CellText(title, utf8_);
    return worksheet_write_string(sheet_, 0, static_cast<lxw_col_t>(column), utf8_.c_str(), bold_);
  }

  lxw_error Cell(lxw_row_t row, std::size_t column, TextView text, WorkbookColumn kind) {
    widths_[column] = std::max(widths_[column], DisplayWidth(text));
    const auto col = static_cast<lxw_col_t>(column);
    if (text.empty()) return LXW_NO_ERROR;
    if (kind != WorkbookColumn::kText) {
      int decimals = 0;
      if (IsPlainDecimal(text, decimals)) {
        return worksheet_write_number(sheet_, row, col, DecimalValue(text, 0),
                                      NumberFormat(decimals, false));
      }
      if (kind == WorkbookColumn::kPercent && text.back() == '%' &&
          IsPlainDecimal(text.substr(0, text.size() - 1), decimals)) {
        return worksheet_write_number(sheet_, row, col,
                                      DecimalValue(text.substr(0, text.size() - 1), 2),
                                      NumberFormat(decimals, true));
      }
    }
    CellText(text, utf8_);
    return worksheet_write_string(sheet_, row, col, utf8_.c_str(), nullptr);
  }

  lxw_error Finish(std::size_t lastRow) {
    for (std::size_t k = 0; k < widths_.size(); ++k) {
      const double width = std::clamp(static_cast<double>(widths_[k]) + 1, kMinWidth, kMaxWidth);
      const auto col = static_cast<lxw_col_t>(k);
      if (lxw_error e = worksheet_set_column(sheet_, col, col, width, nullptr)) return e;
    }
    if (!widths_.empty()) {
      if (lxw_error e = worksheet_autofilter(sheet_, 0, 0, static_cast<lxw_row_t>(lastRow),
                                             static_cast<lxw_col_t>(widths_.size() - 1))) {
        return e;
      }
    }
    worksheet_freeze_panes(sheet_, 1, 0);
    lxw_workbook* workbook = workbook_;
    workbook_ = nullptr;
    return workbook_close(workbook);
  }

 private:
  lxw_workbook* workbook_ = nullptr;
  lxw_worksheet* sheet_ = nullptr;
  lxw_format* bold_ = nullptr;
  lxw_format* numberFormats_[kMaxDecimals + 1] = {};
  lxw_format* percentFormats_[kMaxDecimals + 1] = {};
  std::vector<std::size_t> widths_;
  std::string utf8_;
};

bool Failed(lxw_error e, std::string& error) {
  if (e == LXW_ERROR_MAX_STRING_LENGTH_EXCEEDED) {
    error = "a cell holds more than 32,767 characters, more than a workbook cell can";
  } else {
    error = lxw_strerror(e);
  }
  return false;
}

}  // namespace

bool WriteTableWorkbook(const std::string& nativePath, const std::vector<Text>& titles,
                        const std::vector<WorkbookColumn>& columns, const TableRows& rows,
                        std::string& error, const WorkbookProgress& progress) {
  const std::size_t rowCount = rows.RowCount();
  if (rowCount >= kWorkbookMaxRows) {
    error = "the table has more rows than a worksheet holds (1,048,575 and the titles)";
    return false;
  }
  if (titles.size() > 16384) {
    error = "the table has more columns than a worksheet holds";
    return false;
  }
  Writer writer(nativePath, titles.size());
  if (!writer.Ready()) {
    error = "the workbook could not be started";
    return false;
  }
  for (std::size_t k = 0; k < titles.size(); ++k) {
    if (lxw_error e = writer.Title(k, titles[k])) return Failed(e, error);
  }
  std::vector<WorkbookColumn> kinds(titles.size(), WorkbookColumn::kText);
  std::copy_n(columns.begin(), std::min(columns.size(), kinds.size()), kinds.begin());
  Text cell;
  for (std::size_t j = 0; j < rowCount; ++j) {
    const auto row = static_cast<lxw_row_t>(j + 1);
    for (std::size_t k = 0; k < kinds.size(); ++k) {
      cell.clear();
      rows.AppendCell(j, k, cell);
      if (lxw_error e = writer.Cell(row, k, cell, kinds[k])) return Failed(e, error);
    }
    if (progress && ((j + 1) % kProgressRows == 0 || j + 1 == rowCount) &&
        !progress(j + 1, rowCount)) {
      error = "stopped";
      return false;
    }
  }
  if (lxw_error e = writer.Finish(rowCount)) return Failed(e, error);
  return true;
}

}  // namespace korvessa
