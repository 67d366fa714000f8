// Small .xls workbooks built byte by byte for the tests and benchmarks:
// BIFF8 records and a compound file around them, through the writers of
// sheets/.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sheets/biffrecords.h"
#include "sheets/biffwriter.h"
#include "sheets/bytewriter.h"

namespace xlstest {

using korvessa::Le16;
using korvessa::Le32;
inline std::string F64(double v) { return korvessa::LeF64(v); }

// One record: type, length, body.
inline std::string Record(std::uint16_t type, std::string_view body) {
  return korvessa::BiffRecord(type, body);
}

// The first six bytes of a cell record.
std::string Cell(unsigned row, unsigned column, unsigned xf);

// An XLUnicodeString with 8-bit characters (Latin-1 only) or UTF-16 ones.
std::string CompressedString(std::u16string_view text);
std::string WideString(std::u16string_view text);

std::string Bof(unsigned substreamType);  // 0x0005 globals, 0x0010 worksheet, 0x0020 chart
std::string Eof();
std::string Window1(unsigned activeTab);
std::string Format(unsigned id, std::u16string_view code);
std::string Xf(unsigned formatId);

std::string LabelSst(unsigned row, unsigned column, unsigned xf, std::uint32_t index);
std::string Number(unsigned row, unsigned column, unsigned xf, double value);
std::string Rk(unsigned row, unsigned column, unsigned xf, std::uint32_t rk);
std::string Label(unsigned row, unsigned column, unsigned xf, std::u16string_view text);

// An SST record holding strings as compressed or wide XLUnicodeRichExtendedStrings
// (wide when a character is beyond Latin-1), without CONTINUE.
std::string SimpleSst(const std::vector<std::u16string>& strings);

struct Sheet {
  std::string name = "Sheet";
  std::uint8_t type = 0;  // BoundSheet8 dt: 0 worksheet, 2 chart
  std::string records;    // between the sheet's BOF and EOF
  unsigned bofType = 0x0010;
};

// A Workbook stream: BOF, `before` (DATEMODE, WINDOW1, FORMAT, XF...), one
// BoundSheet8 per sheet with the right offsets, `after` (SST...), EOF, then
// the sheet substreams.
std::string WorkbookStream(std::string_view before, const std::vector<Sheet>& sheets,
                           std::string_view after);

struct CfbImage {
  std::string bytes;
  std::size_t sectorSize = 512;
  std::vector<std::uint32_t> streamStarts;  // first sector (regular or mini) per stream
  std::uint32_t directoryStart = 0;
  std::uint32_t firstDifatSector = 0xFFFFFFFE;
  std::vector<std::uint32_t> streamEntries;  // directory entry per stream
};

// A compound file with the given streams directly under the root. Streams
// below 4096 bytes go to the mini stream. sectorShift 9 gives version 3,
// 12 gives version 4.
CfbImage CompoundFile(const std::vector<std::pair<std::u16string, std::string>>& streams,
                      unsigned sectorShift = 9);

// Relinks the root's children of an image from CompoundFile into one chain
// through their right pointers, in directory order: a tree as deep as it
// can be, still ordered.
void ChainRootEntries(CfbImage& image);

// Overwrites four bytes.
void Patch32(std::string& bytes, std::size_t at, std::uint32_t v);

}  // namespace xlstest
