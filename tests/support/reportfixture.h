// Report files for the merge tests, written as GBK bytes.
#pragma once

#include <iconv.h>

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace korvessa::testing {

// GBK words used by the fixtures.
inline constexpr std::string_view kDress = "\xC1\xAC\xD2\xC2\xC8\xB9";  // 连衣裙
inline constexpr std::string_view kSummerDress = "\xCF\xC4\xBC\xBE\xC1\xAC\xD2\xC2\xC8\xB9";
inline constexpr std::string_view kWomen = "\xC5\xAE\xD7\xB0";  // 女装
inline constexpr std::string_view kFullWidthSpace = "\xA1\xA1";
inline constexpr std::string_view kFullWidthComma = "\xA3\xAC";

// A data line with fields 1, 7, 10, 11, 12 and 13 set and the others filled
// with plausible report values, plus a 14th field.
inline std::string DataLine(std::string_view keyword, std::string_view visitors,
                            std::string_view buyers, std::string_view items,
                            std::string_view amount, std::string_view rate) {
  std::string line(keyword);
  for (std::string_view filler : {"1203", "45.6", "3", "0.8", "12"})
    line.append("\t").append(filler);
  line.append("\t").append(visitors);
  line.append("\t7\t2.1");
  line.append("\t").append(buyers).append("\t").append(items).append("\t").append(amount);
  line.append("\t").append(rate).append("\t99");
  return line;
}

// A report: five header lines, then the given lines, each ended by CR LF.
inline std::string Report(std::initializer_list<std::string_view> lines) {
  std::string text = "h1\r\nh2\tx\r\nh3\r\nh4\r\nh5\r\n";
  for (std::string_view line : lines) text.append(line).append("\r\n");
  return text;
}

// A GBK report as a spreadsheet's "Unicode text" save (UTF-16LE after the
// mark FF FE) or as UTF-8 after the mark EF BB BF, recoded by the system's
// iconv.
inline std::string Recoded(std::string_view gbk, bool utf16) {
  iconv_t cd = iconv_open(utf16 ? "UTF-16LE" : "UTF-8", "GBK");
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv_open");
  std::string in(gbk);
  std::string out(in.size() * 4 + 4, '\0');
  char* inp = in.data();
  char* outp = out.data();
  std::size_t inLeft = in.size();
  std::size_t outLeft = out.size();
  const std::size_t done = iconv(cd, &inp, &inLeft, &outp, &outLeft);
  iconv_close(cd);
  if (done == static_cast<std::size_t>(-1)) throw std::runtime_error("iconv");
  out.resize(out.size() - outLeft);
  return (utf16 ? "\xFF\xFE" : "\xEF\xBB\xBF") + out;
}

using Rows = std::vector<std::vector<std::string>>;

}  // namespace korvessa::testing
