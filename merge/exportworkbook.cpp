/*
 * Gives the keyword table's column types for a workbook (number, except one text column and one
 * percent column) and writes a table to a workbook file with those types through
 * WriteTableWorkbook.
 */
#include "merge/exportworkbook.h"

#include "merge/tablemodel.h"

namespace korvessa {
namespace {

// The keyword table's columns: 编号, 关键词, 访客, 支付买家, 支付件数, 支付金额,
// 支付转化率.
constexpr int kKeywordColumn = 1;
constexpr int kRateColumn = 6;

}  // namespace

std::vector<WorkbookColumn> KeywordWorkbookColumns() {
  // Every column starts as a number and the two lines below retype columns 1 and 6, so
  // kKeywordTableColumns must be above 6.
  std::vector<WorkbookColumn> columns(kKeywordTableColumns, WorkbookColumn::kNumber);
  columns[kKeywordColumn] = WorkbookColumn::kText;
  columns[kRateColumn] = WorkbookColumn::kPercent;
  return columns;
}

bool WriteExportWorkbook(const std::string& nativePath, const std::vector<Text>& titles,
                         const TableRows& rows, std::string& error,
                         const WorkbookProgress& progress) {
  // Only the column types are fixed here; the result and error come straight from
  // WriteTableWorkbook.
  return WriteTableWorkbook(nativePath, titles, KeywordWorkbookColumns(), rows, error, progress);
}

}  // namespace korvessa
