// The merge written the slow, literal way with the text primitives: split
// every file at CR LF, every line at tabs, scan all rows for the trimmed
// keyword, and re-read and re-render the cells after every addition. The fast
// engine must give the same table for any input.
#pragma once

#include <string>
#include <vector>

#include "core/text.h"

namespace korvessa::testing {

// A report cell as a number: one pair of enclosing quotes and every comma
// (ASCII and full-width) dropped, then TextToNumber.
inline double ReferenceNumber(const Text& cell) {
  Text inner = cell;
  if (inner.size() >= 2 && inner.front() == '"' && inner.back() == '"') {
    std::size_t last = 0;
    for (std::size_t i = 0; i < inner.size();
         i += static_cast<unsigned char>(inner[i]) >= 0x80 ? 2 : 1) {
      last = i;
    }
    if (last == inner.size() - 1) inner = TextMid(inner, 2, TextLength(inner) - 2);
  }
  inner = ReplaceText(inner, ",", "", std::nullopt, std::nullopt, true);
  inner = ReplaceText(inner, "\xA3\xAC", "", std::nullopt, std::nullopt, true);
  return TextToNumber(inner);
}

inline std::vector<std::vector<Text>> ReferenceMerge(const std::vector<ByteBlock>& files) {
  std::vector<std::vector<Text>> rows;
  for (const ByteBlock& file : files) {
    const TextList lines = SplitText(BytesToText(file), "\r\n");
    for (int j = 6; j <= TextListSize(lines); ++j) {
      const Text& line = TextListItem(lines, j);
      if (line.empty()) continue;
      const TextList fields = SplitText(line, "\t");
      auto field = [&](int k) {
        return k <= TextListSize(fields) ? TextListItem(fields, k) : Text();
      };
      const Text keyword = field(1);
      const Text numbers[4] = {field(7), field(10), field(11), field(12)};
      std::size_t m = 0;
      while (m < rows.size() && !TextEqual(TrimBothEnds(rows[m][1]), TrimBothEnds(keyword))) ++m;
      if (m == rows.size()) {
        rows.push_back({NumberToText(static_cast<double>(rows.size()) + 1), keyword, numbers[0],
                        numbers[1], numbers[2], numbers[3], field(13)});
        continue;
      }
      auto& row = rows[m];
      for (int k = 0; k < 4; ++k) {
        row[2 + k] = NumberToText(ReferenceNumber(numbers[k]) + ReferenceNumber(row[2 + k]));
      }
      row[6] =
          NumberToText(RoundNumber(ReferenceNumber(row[3]) / ReferenceNumber(row[2]) * 100, 2));
    }
  }
  return rows;
}

inline Text ReferenceExport(const std::vector<Text>& titles,
                            const std::vector<std::vector<Text>>& rows) {
  Text out;
  for (const Text& title : titles) out += title + "\t";
  out += "\r\n";
  for (const auto& row : rows) {
    for (const Text& cell : row) out += cell + "\t";
    out += "\r\n";
  }
  return out;
}

}  // namespace korvessa::testing
