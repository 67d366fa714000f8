/*
 * Builds keyword report files in memory and writes them out as a set. GenerateReport seeds its own
 * Random from the shape's seed and the file index, so the same shape and index always give the
 * same bytes. It writes the header lines, then one tab-separated line per data line. Each line
 * starts with a keyword that AppendKeyword builds from a skewed number, followed by figures drawn
 * from the same generator in a fixed order. WriteReportSet calls GenerateReport for each index and
 * stores the result.
 */
#include "reportgenerator.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string_view>

namespace korvessa::bench {
namespace {

// Two-character GBK words of the clothing trade (连衣裙, 夏季, 新款, ...).
constexpr std::string_view kWords[] = {
    "\xC1\xAC\xD2\xC2", "\xC8\xB9",         "\xCF\xC4\xBC\xBE", "\xD0\xC2\xBF\xEE",
    "\xC5\xAE\xD7\xB0", "\xB3\xA4\xBF\xEE", "\xB6\xCC\xBF\xEE", "\xCB\xC9\xC9\xA2",
    "\xCF\xD4\xCA\xDD", "\xB4\xF3\xC2\xEB", "\xD1\xA9\xB7\xC4", "\xC3\xDE\xC2\xE9",
    "\xCB\xE9\xBB\xA8", "\xB0\xD7\xC9\xAB", "\xBA\xDA\xC9\xAB", "\xBA\xEC\xC9\xAB",
    "\xD1\xFC\xC9\xED", "\xB3\xC4\xC9\xC0", "\xCD\xE2\xCC\xD7", "\xBF\xE3\xD7\xD3",
    "\xB1\xB3\xD0\xC4", "\xC7\xEF\xBC\xBE", "\xB6\xAC\xBC\xBE", "\xB3\xB1\xC1\xF7",
    "\xBA\xAB\xB0\xE6", "\xB7\xA8\xCA\xBD", "\xB8\xDF\xD1\xFC", "\xB0\xEB\xC9\xED",
    "\xCD\xAF\xD7\xB0", "\xC4\xD0\xCA\xBF"};
constexpr std::size_t kWordCount = sizeof kWords / sizeof kWords[0];

// Xorshift generator on a single 64-bit state word; Next shifts and xors it in place, so the whole
// sequence follows from the constructor's seed.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ULL + 1) {}
  std::uint64_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }
  std::size_t Below(std::size_t n) { return static_cast<std::size_t>(Next() % n); }
  // Keeps the top 53 bits and divides by 2^53, giving a double in [0, 1) that never reaches 1.
  double Unit() { return static_cast<double>(Next() >> 11) / 9007199254740992.0; }

 private:
  std::uint64_t state_;
};

// Worked example: id 7 gives 2 + 7 % 3 = 3 words. rest becomes 2, so the words are kWords[2],
// kWords[0] and kWords[0]. rest is then 0, which adds no year or size, and the keyword ends with
// "0".
void AppendKeyword(std::size_t id, std::string& out) {
  // Two to four words chosen by the keyword's number; some keywords carry a
  // year or a size, and a few come with a stray blank the merge trims.
  std::size_t rest = id;
  const std::size_t words = 2 + rest % 3;
  rest /= 3;
  for (std::size_t w = 0; w < words; ++w) {
    out.append(kWords[rest % kWordCount]);
    rest /= kWordCount;
  }
  if (rest % 5 == 1) out.append("2024");
  if (rest % 7 == 2) out.append(" XL");
  out.append(std::to_string(rest % 97));
  if (id % 53 == 0) out.push_back(' ');
}

// 24 bytes hold the 20 digits of the largest 64-bit value; to_chars writes no terminator, so only
// the range up to result.ptr is appended.
void AppendNumber(std::uint64_t n, std::string& out) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, n);
  out.append(buffer, result.ptr);
}

// Always exactly two digits after the point: 12345 gives "123.45" and 5 gives "0.05".
void AppendCents(std::uint64_t cents, std::string& out) {
  AppendNumber(cents / 100, out);
  out.push_back('.');
  out.push_back(static_cast<char>('0' + cents / 10 % 10));
  out.push_back(static_cast<char>('0' + cents % 10));
}

}  // namespace

std::string GenerateReport(const ReportSetShape& shape, std::size_t index) {
  Random rng(shape.seed * 1000003 + index);
  std::string out;
  out.reserve(shape.linesPerFile * 72 + 256);
  // 关键词报表 / 统计日期 / 终端 / 来源 / the column titles
  out.append("\xB9\xD8\xBC\xFC\xB4\xCA\xB1\xA8\xB1\xED\r\n");
  out.append("\xCD\xB3\xBC\xC6\xC8\xD5\xC6\xDA\t2024-06-");
  AppendNumber(1 + index % 28, out);
  out.append("\r\n\xD6\xD5\xB6\xCB\t\xCB\xF9\xD3\xD0\r\n\xC0\xB4\xD4\xB4\t\xCB\xD1\xCB\xF7\r\n");
  out.append("\xB9\xD8\xBC\xFC\xB4\xCA\tA\tB\tC\tD\tE\tF\tG\tH\tI\tJ\tK\tL\tM\r\n");
  for (std::size_t line = 0; line < shape.linesPerFile; ++line) {
    // Skewed choice: low keyword numbers are far more frequent.
    const double u = rng.Unit();
    // Cubing u pulls ids toward zero: u = 0.5 gives 0.125, which is id 25,000 of 200,000. As u
    // stays below 1, id stays below distinctKeywords.
    const auto id =
        static_cast<std::size_t>(static_cast<double>(shape.distinctKeywords) * u * u * u);
    AppendKeyword(id, out);
    // visitors runs from 1 to 1 + 199 * 19 / 10 = 379 and is never zero, which the rate division
    // below relies on.
    const std::uint64_t visitors = 1 + rng.Below(200) * rng.Below(20) / 10;
    // buyers is at most visitors / 8 + 1, which never exceeds visitors, so the conversion rate
    // stays within 100.00%.
    const std::uint64_t buyers = rng.Below(visitors / 8 + 2);
    const std::uint64_t items = buyers + rng.Below(buyers + 1);
    const std::uint64_t cents = items * (990 + rng.Below(30000));
    out.push_back('\t');
    AppendNumber(visitors * 31 + rng.Below(100), out);  // impressions
    out.push_back('\t');
    AppendCents(rng.Below(10000), out);  // click rate
    out.push_back('\t');
    AppendNumber(rng.Below(10), out);
    out.push_back('\t');
    AppendCents(rng.Below(300), out);
    out.push_back('\t');
    AppendNumber(rng.Below(60), out);
    out.push_back('\t');
    AppendNumber(visitors, out);
    out.push_back('\t');
    AppendNumber(rng.Below(30), out);
    out.push_back('\t');
    AppendCents(rng.Below(500), out);
    out.push_back('\t');
    AppendNumber(buyers, out);
    out.push_back('\t');
    AppendNumber(items, out);
    out.push_back('\t');
    AppendCents(cents, out);
    out.push_back('\t');
    // Rate in hundredths of a percent: 3 buyers of 40 visitors give 750, printed as "7.50%".
    AppendCents(buyers * 10000 / visitors, out);
    out.push_back('%');
    out.push_back('\t');
    AppendNumber(rng.Below(3), out);
    out.append("\r\n");
  }
  return out;
}

// Each name begins with '/' and is appended to folder as given. Binary mode keeps the CR LF line
// ends unchanged.
std::size_t WriteReportSet(const ReportSetShape& shape, const std::string& folder) {
  std::size_t total = 0;
  for (std::size_t i = 0; i < shape.files; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/report%04zu.txt", i);
    const std::string bytes = GenerateReport(shape, i);
    std::ofstream(folder + name, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    total += bytes.size();
  }
  return total;
}

}  // namespace korvessa::bench
