// Cells of tab-separated text as LibreOffice's text save and the workbook
// reader write it, for tests that compare sheets cell by cell.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korvessa::testing {

using CellGrid = std::vector<std::vector<std::string>>;

// Fields in double quotes may hold tabs and line breaks, with "" for a
// quote. Line ends are LF or CR LF; the line break at the end makes no row.
inline CellGrid TabCells(std::string_view text) {
  CellGrid grid(1, std::vector<std::string>(1));
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    std::string& cell = grid.back().back();
    if (c == '"' && cell.empty()) {
      for (++i; i < text.size(); ++i) {
        if (text[i] == '"' && i + 1 < text.size() && text[i + 1] == '"') {
          cell.push_back('"');
          ++i;
        } else if (text[i] == '"') {
          break;
        } else {
          cell.push_back(text[i]);
        }
      }
    } else if (c == '\t') {
      grid.back().emplace_back();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      continue;
    } else if (c == '\n') {
      grid.emplace_back(1);
    } else {
      cell.push_back(c);
    }
  }
  if (grid.back() == std::vector<std::string>(1)) grid.pop_back();
  return grid;
}

}  // namespace korvessa::testing
