// Generates sets of keyword report files as the shop's analytics export them
// after conversion: GBK, CR LF, five header lines, 14 tab-separated fields per
// line. Keywords are drawn with a skew from one pool, so most of them repeat
// within a file and across files, as in a real season of reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvessa::bench {

struct ReportSetShape {
  std::size_t files = 10;
  std::size_t linesPerFile = 10000;  // data lines, header lines not counted
  std::size_t distinctKeywords = 200000;
  std::uint64_t seed = 1;
};

// The bytes of file `index` of the set.
std::string GenerateReport(const ReportSetShape& shape, std::size_t index);

// Writes the set into `folder` as report0000.txt, report0001.txt, ...;
// returns the total number of bytes.
std::size_t WriteReportSet(const ReportSetShape& shape, const std::string& folder);

}  // namespace korvessa::bench
