/*
 * Tests ReadBiffWorkbook end to end: each test builds a BIFF8 workbook stream from record helpers,
 * wraps it in a compound file and reads it into a RecordingSink. It then compares the cells, the
 * format codes behind their handles and the returned WorkbookError. The local helpers Xls,
 * OneSheet, Formula, Special, RkInt and RkDouble encode pieces the builder helpers lack.
 * TwoSheetStream gives a larger workbook that the encryption and scattered-sector tests share;
 * they check that decrypted or reshuffled files give the same cells as the plain one. The
 * broken-input tables check only the error code.
 */
#include "sheets/workbookbiff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tests/sheets/xls/scatteredsectors.h"
#include "tests/sheets/xls/xlsencrypt.h"
#include "tests/support/cellsinks.h"
#include "tests/support/xlsbuilder.h"

namespace {

using namespace korvessa::testing;
using namespace xlstest;
using korvessa::ReadBiffWorkbook;
using korvessa::WorkbookError;

// BIFF record type of CONTINUE, which carries on the data of the record before it.
constexpr std::uint16_t kContinue = 0x003C;

// Wraps a stream as the compound file's only stream, named Workbook. A shift of 9 gives 512-byte
// sectors and 12 gives 4096-byte ones.
std::string Xls(const std::string& workbookStream, unsigned sectorShift = 9) {
  return CompoundFile({{u"Workbook", workbookStream}}, sectorShift).bytes;
}

// A workbook of one worksheet named Sheet1 that holds cells; before and after are passed on to
// WorkbookStream unchanged.
std::string OneSheet(const std::string& cells, const std::string& before = "",
                     const std::string& after = "") {
  return WorkbookStream(before, {Sheet{"Sheet1", 0, cells}}, after);
}

// FORMULA record: the cell, an 8-byte cached result, a zero 16-bit field and a zero 32-bit field,
// then a 3-byte expression with its length in front. The expected cells depend only on the cached
// result.
std::string Formula(unsigned row, unsigned column, unsigned xf, const std::string& value) {
  return Record(0x0006, Cell(row, column, xf) + value + Le16(0) + Le32(0) + Le16(3) +
                            std::string("\x1E\x01\x00", 3));
}

// A cached result that is not a number: type byte, value byte, 0xFFFF at the end.
std::string Special(int type, int value) {
  // Going by the expectations below: type 0 takes its text from the STRING record that follows, 1
  // is a boolean (value 1 is TRUE), 2 is an error code and 3 is an empty string.
  return std::string{static_cast<char>(type), 0, static_cast<char>(value), 0, 0, 0, '\xFF', '\xFF'};
}

// RK integer: the value sits in the top 30 bits, bit 1 marks an integer and bit 0 means divide by
// 100. So RkInt(345, true) reads as 3.45, and -536870912, or -2^29, is the lowest value that fits.
std::uint32_t RkInt(std::int32_t v, bool x100 = false) {
  return (static_cast<std::uint32_t>(v) << 2) | 2 | (x100 ? 1 : 0);
}

// RK float: the upper 32 bits of the double, assembled from bytes 7 down to 4, with the two low
// bits cleared for the flags. It is exact only for doubles whose lower bits are zero, such as 1.5,
// 2.5 and 12.5; with x100, 12.5 reads as 0.125.
std::uint32_t RkDouble(double v, bool x100 = false) {
  const std::string bytes = F64(v);
  std::uint32_t high = 0;
  for (int i = 7; i >= 4; --i) high = high << 8 | static_cast<unsigned char>(bytes[i]);
  return (high & 0xFFFFFFFC) | (x100 ? 1 : 0);
}

TEST(ReadBiffWorkbook, NumbersInAllTheirRecordsWithTheirFormats) {
  // XF i comes from the i-th Xf call: 0 is General, 1 and 4 built-in format 10, 2 the custom 164,
  // 3 format 3, 5 format 7 and 6 format 49. Per the expectations, 10 is 0.00%, 3 is #,##0, 49 is
  // @, and 7 shows as General.
  const std::string before = Window1(0) + Format(164, u"0.0%") + Xf(0) + Xf(10) + Xf(164) + Xf(3) +
                             Xf(10) + Xf(7) + Xf(49);
  // MULRK: row 4, first column 1, three pairs of XF and RK value, then the last column, 3.
  const std::string mulRk =
      Record(0x00BD, Le16(4) + Le16(1) + Le16(1) + Le32(RkInt(7)) + Le16(3) + Le32(RkDouble(2.5)) +
                         Le16(0) + Le32(RkInt(-42)) + Le16(3));
  // The BLANK and MULBLANK records at the end write no cells; none of them appear in expected.
  const std::string cells =
      Number(0, 0, 0, 1234.5) + Number(0, 1, 1, 0.0345) + Number(0, 2, 2, 0.125) +
      Number(0, 3, 3, 1234567) + Number(0, 4, 4, 0.5) + Number(0, 5, 5, 9.99) +
      Number(0, 6, 99, 3) +  // an XF beyond the table shows as General
      Number(0, 7, 6, 12) + Rk(1, 0, 0, RkInt(5)) + Rk(1, 1, 0, RkInt(-3)) +
      Rk(1, 2, 1, RkInt(345, true)) + Rk(1, 3, 0, RkDouble(1.5)) +
      Rk(1, 4, 0, RkDouble(12.5, true)) + Rk(1, 5, 0, RkInt(-536870912)) + mulRk +
      Record(0x0201, Cell(5, 0, 0)) +                                   // BLANK
      Record(0x00BE, Le16(5) + Le16(1) + Le16(0) + Le16(0) + Le16(2));  // MULBLANK
  RecordingSink sink;
  ASSERT_EQ(ReadBiffWorkbook(Xls(OneSheet(cells, before)), sink), WorkbookError::kNone);

  const std::map<std::pair<std::uint32_t, std::uint32_t>, CellValue> expected = {
      {{0, 0}, NumberValue(1234.5)},
      {{0, 1}, NumberValue(0.0345, u"0.00%")},
      {{0, 2}, NumberValue(0.125, u"0.0%")},
      {{0, 3}, NumberValue(1234567, u"#,##0")},
      {{0, 4}, NumberValue(0.5, u"0.00%")},
      {{0, 5}, NumberValue(9.99)},
      {{0, 6}, NumberValue(3)},
      {{0, 7}, NumberValue(12, u"@")},
      {{1, 0}, NumberValue(5)},
      {{1, 1}, NumberValue(-3)},
      {{1, 2}, NumberValue(3.45, u"0.00%")},
      {{1, 3}, NumberValue(1.5)},
      {{1, 4}, NumberValue(0.125)},
      {{1, 5}, NumberValue(-536870912)},
      {{4, 1}, NumberValue(7, u"0.00%")},
      {{4, 2}, NumberValue(2.5, u"#,##0")},
      {{4, 3}, NumberValue(-42)},
  };
  EXPECT_EQ(sink.cells, expected);
  // Each format once, however many cells and XFs use it.
  std::vector<std::u16string> formats = sink.formats;
  // Handles are numbered in whatever order the reader adds codes, so only the sorted set is
  // compared. XFs 1 and 4 share format 10, yet it appears only once.
  std::sort(formats.begin(), formats.end());
  EXPECT_EQ(formats, (std::vector<std::u16string>{u"#,##0", u"0.0%", u"0.00%", u"@", u"General"}));
  EXPECT_FALSE(sink.date1904);
}

TEST(ReadBiffWorkbook, TextBooleansErrorsAndFormulaResults) {
  // A STRING split into a CONTINUE that switches from 8-bit to 16-bit characters.
  const std::string splitString =
      Record(0x0207, Le16(6) + '\0' + "abc") +
      Record(kContinue, std::string("\x01") + Le16(u'd') + Le16(u'e') + Le16(0x4E2D));
  // BOOLERR records hold the value byte, then 0 for a boolean or 1 for an error code. The formula
  // with Special type 0 takes its text from the next STRING, even past the unrelated 0x04BC
  // record, and keeps XF 1's 0.00%.
  const std::string cells =
      Label(0, 0, 0, u"caf\u00E9") + Label(0, 1, 0, u"\u4E2D\u6587") + Label(0, 3, 1, u"pct") +
      Record(0x00D6, Cell(0, 2, 0) + CompressedString(u"rich") + Le16(1) + Le32(0)) +  // RSTRING
      Record(0x0205, Cell(1, 0, 0) + std::string("\x01\x00", 2)) +                     // TRUE
      Record(0x0205, Cell(1, 1, 0) + std::string("\x00\x00", 2)) +                     // FALSE
      Record(0x0205, Cell(1, 2, 0) + std::string("\x07\x01", 2)) +                     // #DIV/0!
      Record(0x0205, Cell(1, 3, 0) + std::string("\x2A\x01", 2)) +                     // #N/A
      Formula(2, 0, 1, F64(0.25)) + Formula(2, 1, 0, Special(1, 1)) +
      Formula(2, 2, 0, Special(2, 0x0F)) + Formula(2, 3, 0, Special(3, 0)) +
      Formula(2, 4, 1, Special(0, 0)) + Record(0x04BC, "shared formula") + splitString +
      // A STRING after a cell that is not a string formula belongs to nobody.
      Number(3, 0, 0, 1) + Record(0x0207, Le16(1) + '\0' + "x");
  RecordingSink sink;
  ASSERT_EQ(ReadBiffWorkbook(Xls(OneSheet(cells, Xf(0) + Xf(10))), sink), WorkbookError::kNone);

  const std::map<std::pair<std::uint32_t, std::uint32_t>, CellValue> expected = {
      {{0, 0}, TextValue(u"caf\u00E9")},
      {{0, 1}, TextValue(u"\u4E2D\u6587")},
      {{0, 2}, TextValue(u"rich")},
      {{1, 0}, AsIsValue(u"TRUE")},
      {{1, 1}, AsIsValue(u"FALSE")},
      {{1, 2}, AsIsValue(u"#DIV/0!")},
      {{1, 3}, AsIsValue(u"#N/A")},
      {{2, 0}, NumberValue(0.25, u"0.00%")},
      {{2, 1}, AsIsValue(u"TRUE")},
      {{2, 2}, AsIsValue(u"#VALUE!")},
      {{2, 3}, TextValue(u"")},
      {{2, 4}, TextValue(u"abcde\u4E2D", u"0.00%")},
      {{0, 3}, TextValue(u"pct", u"0.00%")},
      {{3, 0}, NumberValue(1)},
  };
  EXPECT_EQ(sink.cells, expected);
}

TEST(ReadBiffWorkbook, SharedStringsAcrossContinueRecords) {
  // String 0 switches from 8-bit to 16-bit characters at a record boundary,
  // string 1 the other way; string 2 has formatting runs and phonetic data,
  // both cut by record boundaries; string 3 starts a CONTINUE record with its
  // header; string 4 sits in the middle of one.
  std::string sst = Le32(5) + Le32(5) + Le16(8) + '\0' + "ABC";
  // String 0's header is in the SST record with only ABC. This CONTINUE opens with flag 1, so
  // DEFGH are 16-bit; it then starts string 1, of which only 中 fits.
  std::string c1 = std::string("\x01") + Le16('D') + Le16('E') + Le16('F') + Le16('G') + Le16('H') +
                   Le16(3) + '\x01' + Le16(0x4E2D);
  // Flag 0 here makes the rest of string 1, ab, 8-bit. String 2 then has flags 0x0C, two
  // formatting runs, 10 bytes of phonetic data and its first three characters.
  std::string c2 = std::string("\x00", 1) + "ab" + Le16(5) + '\x0C' + Le16(2) + Le32(10) + "Hel";
  // A new flag byte appears only where characters continue. The 8 bytes of runs begin here and end
  // in c4, which has no flag byte in front of them.
  std::string c3 = std::string("\x00", 1) + "lo" + Le16(0) + Le16(1) + Le16(3);
  // The last 2 bytes of the runs, then 6 of the 10 phonetic bytes; c5 holds the remaining 4.
  std::string c4 = Le16(2) + "PHONET";
  std::string c5 = "ICAL";
  // String 3 opens this record with its header, and string 4 follows in the middle of it.
  std::string c6 = WideString(u"\u6587\u5B57") + CompressedString(u"Next");
  const std::string after = Record(0x00FC, sst) + Record(kContinue, c1) + Record(kContinue, c2) +
                            Record(kContinue, c3) + Record(kContinue, c4) + Record(kContinue, c5) +
                            Record(kContinue, c6) +
                            Record(0x00FF, Le16(8) + std::string(8, '\0'));  // EXTSST
  std::string cells;
  for (unsigned i = 0; i < 5; ++i) cells += LabelSst(i, 0, 0, i);
  RecordingSink sink;
  ASSERT_EQ(ReadBiffWorkbook(Xls(OneSheet(cells, Xf(0), after)), sink), WorkbookError::kNone);

  const std::map<std::pair<std::uint32_t, std::uint32_t>, CellValue> expected = {
      {{0, 0}, TextValue(u"ABCDEFGH")}, {{1, 0}, TextValue(u"\u4E2Dab")},
      {{2, 0}, TextValue(u"Hello")},    {{3, 0}, TextValue(u"\u6587\u5B57")},
      {{4, 0}, TextValue(u"Next")},
  };
  EXPECT_EQ(sink.cells, expected);
}

TEST(ReadBiffWorkbook, ChoosesTheActiveWorksheetOrElseTheFirst) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> types;  // BoundSheet8 dt per tab
    int activeTab;                    // -1: no WINDOW1
    int expectedTab;                  // -1: no worksheet
  };
  const Case cases[] = {
      {"active worksheet", {0, 0, 0}, 2, 2},
      {"no window record", {0, 0}, -1, 0},
      {"active tab is a chart", {2, 0, 0}, 0, 1},
      {"active tab beyond the tabs", {0, 0}, 7, 0},
      {"tabs count charts too", {2, 0, 0}, 1, 1},
      {"only charts", {2, 2}, 0, -1},
      {"no sheets at all", {}, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Sheet> sheets;
    for (std::size_t i = 0; i < c.types.size(); ++i) {
      Sheet sheet;
      sheet.type = c.types[i];
      // Worksheets get a worksheet BOF and other types a chart BOF, so each sheet's records agree
      // with its BoundSheet8 type.
      sheet.bofType = c.types[i] == 0 ? 0x0010 : 0x0020;
      // Each sheet's single cell holds its tab index, so the number read back names the tab that
      // was chosen.
      sheet.records = Number(0, 0, 0, static_cast<double>(i));
      sheets.push_back(sheet);
    }
    const std::string before = c.activeTab >= 0 ? Window1(static_cast<unsigned>(c.activeTab)) : "";
    RecordingSink sink;
    const WorkbookError result = ReadBiffWorkbook(Xls(WorkbookStream(before, sheets, "")), sink);
    if (c.expectedTab < 0) {
      // With no worksheet to read, the result is kUnsupported rather than an empty success.
      EXPECT_EQ(result, WorkbookError::kUnsupported);
      continue;
    }
    ASSERT_EQ(result, WorkbookError::kNone);
    ASSERT_EQ(sink.cells.size(), 1u);
    EXPECT_EQ(sink.cells.begin()->second.number, c.expectedTab);
  }
}

TEST(ReadBiffWorkbook, EmbeddedChartsAndTheDateSystem) {
  // Cells after an embedded chart's own BOF ... EOF still belong to the
  // sheet; records inside the chart do not.
  const std::string cells =
      Number(0, 0, 0, 1) + Bof(0x0020) + Number(9, 9, 0, 99) + Eof() + Number(1, 0, 0, 2);
  RecordingSink sink;
  // Record 0x0022 with value 1 among the globals is what sets date1904 below.
  ASSERT_EQ(ReadBiffWorkbook(Xls(OneSheet(cells, Record(0x0022, Le16(1)))), sink),
            WorkbookError::kNone);
  EXPECT_TRUE(sink.date1904);
  const std::map<std::pair<std::uint32_t, std::uint32_t>, CellValue> expected = {
      {{0, 0}, NumberValue(1)}, {{1, 0}, NumberValue(2)}};
  EXPECT_EQ(sink.cells, expected);
}

TEST(ReadBiffWorkbook, WorkbookStreamInTheMiniStreamOrInRegularSectors) {
  // A long sheet moves the stream past the 4096-byte cutoff; both sector
  // sizes of the container.
  for (unsigned rows : {3u, 3000u}) {
    for (unsigned shift : {9u, 12u}) {
      SCOPED_TRACE(testing::Message() << rows << " rows, sector shift " << shift);
      std::string cells;
      for (unsigned r = 0; r < rows; ++r) cells += Rk(r, 1, 0, RkInt(static_cast<int>(r)));
      const std::string stream = OneSheet(cells, Xf(0));
      // This guards the premise: 3 rows stay under the 4096-byte cutoff and 3000 rows go over it,
      // so both kinds of storage are read.
      EXPECT_EQ(stream.size() >= 4096, rows > 100);
      RecordingSink sink;
      ASSERT_EQ(ReadBiffWorkbook(Xls(stream, shift), sink), WorkbookError::kNone);
      ASSERT_EQ(sink.cells.size(), rows);
      // The map's last key is the highest row, so this shows that the stream's final record was
      // reached.
      EXPECT_EQ(sink.cells.rbegin()->first, std::make_pair(rows - 1, 1u));
      EXPECT_EQ(sink.cells.rbegin()->second.number, rows - 1);
    }
  }
}

TEST(ReadBiffWorkbook, EncryptedOlderAndForeignFiles) {
  const std::string plain = OneSheet(Number(0, 0, 0, 1));
  std::string withFilePass = plain;
  // FILEPASS right after the globals' BOF.
  withFilePass.insert(Bof(5).size(), Record(0x002F, Le16(1) + Le16(1) + std::string(52, 'k')));
  std::string biff5 = plain;
  // Bytes 4 and 5 are the version field after the BOF's 4-byte record header; 0x0500 makes the
  // stream BIFF5.
  biff5[4] = 0x00;
  biff5[5] = 0x05;  // BOF version 0x0500
  std::string biff5Encrypted = biff5;
  // Still kUnsupported below: the BIFF5 version decides the result even with a FILEPASS present.
  biff5Encrypted.insert(Bof(5).size(), Record(0x002F, Le16(0x1234) + Le16(0x5678)));

  std::string rows;
  for (unsigned r = 0; r < 400; ++r) rows += Rk(r, 0, 0, RkInt(static_cast<int>(r)));
  // 400 rows take the stream past 4096 bytes, into regular sectors chained through the FAT.
  const CfbImage longSheet = CompoundFile({{u"Workbook", OneSheet(rows)}});
  ASSERT_EQ(longSheet.sectorSize, 512u);
  std::string fatCycle = longSheet.bytes;
  // The stream's second sector leads back to its first (FAT entries start
  // at the first sector after the header).
  Patch32(fatCycle, 512 + 4 * (longSheet.streamStarts[0] + 1), longSheet.streamStarts[0]);

  struct Case {
    const char* what;
    std::string file;
    WorkbookError expected;
  };
  const Case cases[] = {
      {"FILEPASS", Xls(withFilePass), WorkbookError::kEncrypted},
      {"encrypted .xlsx",
       CompoundFile({{u"EncryptionInfo", std::string(200, 'i')},
                     {u"EncryptedPackage", std::string(5000, 'p')}})
           .bytes,
       WorkbookError::kEncrypted},
      // The version in the first BOF decides, not the stream's name.
      {"BIFF8 in a Book stream", CompoundFile({{u"Book", plain}}).bytes, WorkbookError::kNone},
      {"BIFF8 in a BOOK stream", CompoundFile({{u"BOOK", plain}}).bytes, WorkbookError::kNone},
      {"Excel 5 Book stream", CompoundFile({{u"Book", biff5}}).bytes, WorkbookError::kUnsupported},
      {"BIFF5 in a Workbook stream", Xls(biff5), WorkbookError::kUnsupported},
      {"BIFF5 with a FILEPASS", Xls(biff5Encrypted), WorkbookError::kUnsupported},
      {"no workbook stream", CompoundFile({{u"WordDocument", plain}}).bytes,
       WorkbookError::kNotWorkbook},
      {"name in other case", CompoundFile({{u"WORKBOOK", plain}}).bytes, WorkbookError::kNone},
      {"not a compound file", plain, WorkbookError::kCorrupt},
      {"cycle in the stream's sectors", fatCycle, WorkbookError::kCorrupt},
      {"compound file cut in half", longSheet.bytes.substr(0, longSheet.bytes.size() / 2),
       WorkbookError::kCorrupt},
      {"long sheet intact", longSheet.bytes, WorkbookError::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingSink sink;
    EXPECT_EQ(ReadBiffWorkbook(c.file, sink), c.expected);
  }
}

// A workbook of two sheets whose records run over several 1024-byte blocks:
// shared strings with CONTINUE records, formats, the second sheet active.
std::string TwoSheetStream(const std::string& filePass) {
  std::vector<std::u16string> strings;
  // 150 short strings, plus 连衣裙 as index 150.
  for (int i = 0; i < 150; ++i) strings.push_back(u"keyword " + std::u16string(1, u'A' + i % 26));
  strings.push_back(u"\u8FDE\u8863\u88D9");  // 连衣裙
  // The last string in a CONTINUE record of its own.
  const std::string body = SimpleSst(strings).substr(4);
  const std::string last = WideString(strings.back());
  const std::string sst =
      Record(0x00FC, body.substr(0, body.size() - last.size())) + Record(kContinue, last);
  std::string first;
  std::string second;
  // Sheet One holds 120 numbers. Sheet Two pairs a shared string with a number in XF 1 on each of
  // 120 rows.
  for (unsigned r = 0; r < 120; ++r) {
    first += Number(r, 0, 0, r);
    second += LabelSst(r, 0, 0, r) + Number(r, 1, 1, r / 100.0);
  }
  // Row 120 of sheet Two: the last shared string under XF 2, which uses the custom format 164.
  second += LabelSst(120, 0, 2, 150);
  // filePass, when given, is the first record of the globals after their BOF.
  const std::string before =
      filePass + Window1(1) + Format(164, u"\"Total: \"@") + Xf(0) + Xf(10) + Xf(164);
  return WorkbookStream(before, {Sheet{"One", 0, first}, Sheet{"Two", 0, second}}, sst);
}

TEST(ReadBiffWorkbook, TheDefaultPasswordOpensOthersStayClosed) {
  RecordingSink plain;
  ASSERT_EQ(ReadBiffWorkbook(Xls(TwoSheetStream("")), plain), WorkbookError::kNone);
  // 241 is sheet Two's 120 labels, 120 numbers and the last label. Sheet One is not read, because
  // WINDOW1 makes tab 1 active.
  ASSERT_EQ(plain.cells.size(), 241u);
  ASSERT_EQ(plain.cells.at({120, 0}), TextValue(u"\u8FDE\u8863\u88D9", u"\"Total: \"@"));

  struct Case {
    const char* what;
    XlsEncryption encryption;
    WorkbookError expected;
  };
  const std::u16string velvet = u"VelvetSweatshop";
  const Case cases[] = {
      {"RC4", {Rc4Method::kRc4, velvet}, WorkbookError::kNone},
      {"RC4 CryptoAPI", {Rc4Method::kCryptoApi, velvet}, WorkbookError::kNone},
      {"RC4 CryptoAPI, 40-bit key",
       {Rc4Method::kCryptoApi, velvet, std::string(16, 'x'), 40},
       WorkbookError::kNone},
      {"RC4 CryptoAPI, 56-bit key",
       {Rc4Method::kCryptoApi, velvet, std::string(16, 'y'), 56},
       WorkbookError::kNone},
      {"RC4, another password", {Rc4Method::kRc4, u"secret"}, WorkbookError::kEncrypted},
      {"RC4 CryptoAPI, another password",
       {Rc4Method::kCryptoApi, u"velvetsweatshop"},
       WorkbookError::kEncrypted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string stream = TwoSheetStream(FilePass(c.encryption));
    // More than three 1024-byte blocks, so the encrypted data spans several block boundaries.
    ASSERT_GT(stream.size(), 3 * 1024u);
    EncryptAfterFilePass(stream, c.encryption);
    RecordingSink sink;
    EXPECT_EQ(ReadBiffWorkbook(Xls(stream), sink), c.expected);
    if (c.expected == WorkbookError::kNone) {
      // A decrypted workbook must yield exactly the plain workbook's cells.
      EXPECT_EQ(sink.cells, plain.cells);
    }
  }

  // FILEPASS records that cannot be opened with the default password.
  std::string verifierChanged = FilePass({Rc4Method::kRc4, velvet});
  // Flips one bit at byte 4 + 6 + 16 of the record, the spot the case's name calls the verifier.
  verifierChanged[4 + 6 + 16] ^= 1;
  std::string keyTooLong = FilePass({Rc4Method::kCryptoApi, velvet});
  // keyTooLong and hashSizeWrong each overwrite one 32-bit field of an otherwise valid CryptoAPI
  // FILEPASS, with 256 and 16.
  Patch32(keyTooLong, 4 + 14 + 16, 256);
  std::string hashSizeWrong = FilePass({Rc4Method::kCryptoApi, velvet});
  Patch32(hashSizeWrong, hashSizeWrong.size() - 24, 16);
  const std::string closed[] = {
      verifierChanged,
      keyTooLong,
      hashSizeWrong,
      Record(0x002F, Le16(0) + Le16(0x1234) + Le16(0x5678)),  // XOR obfuscation
      Record(0x002F, Le16(1) + Le16(5) + Le16(2) + std::string(200, '\0')),
      Record(0x002F, Le16(1) + Le16(1) + Le16(1) + std::string(20, '\0')),  // cut short
      Record(0x002F, ""),
  };
  for (const std::string& filePass : closed) {
    RecordingSink sink;
    EXPECT_EQ(ReadBiffWorkbook(Xls(TwoSheetStream(filePass)), sink), WorkbookError::kEncrypted);
  }
}

TEST(ReadBiffWorkbook, StreamInPiecesReadsAsAWhole) {
  // Records, the shared strings and their CONTINUE record cut where the
  // stream's pieces end; plain and encrypted with the default password.
  XlsEncryption encryption;
  encryption.password = u"VelvetSweatshop";
  std::string encrypted = TwoSheetStream(FilePass(encryption));
  EncryptAfterFilePass(encrypted, encryption);
  // The encrypted copy checks that scattered sectors and decryption work together.
  for (const std::string& stream : {TwoSheetStream(""), encrypted}) {
    ASSERT_GE(stream.size(), 4096u);
    RecordingSink whole;
    ASSERT_EQ(ReadBiffWorkbook(Xls(stream), whole), WorkbookError::kNone);
    ASSERT_EQ(whole.cells.size(), 241u);
    // 512-byte sectors, rounded up; a stream of 4096 bytes or more takes at least 8.
    const std::size_t sectors = (stream.size() + 511) / 512;
    for (const std::vector<std::size_t>& order : ScatterOrders(sectors)) {
      CfbImage image = CompoundFile({{u"Workbook", stream}});
      // ScatterStream returns the chain length even when it moves nothing. Matching sectors
      // therefore proves that the order's size fit and the blocks were moved.
      ASSERT_EQ(ScatterStream(image, 0, order), sectors);
      RecordingSink pieces;
      ASSERT_EQ(ReadBiffWorkbook(image.bytes, pieces), WorkbookError::kNone);
      EXPECT_EQ(pieces.cells, whole.cells);
      // Formats are compared in order too: the handles must come out the same however the sectors
      // lie.
      EXPECT_EQ(pieces.formats, whole.formats);
    }
  }
}

TEST(ReadBiffWorkbook, BrokenRecordsEndCleanly) {
  const std::string good =
      OneSheet(LabelSst(0, 0, 0, 0) + Number(1, 0, 0, 2), Xf(0), SimpleSst({u"only"}));
  std::string sheetBeyond = good;
  // The BoundSheet8 position field sits right after the globals' BOF record.
  Patch32(sheetBeyond, Bof(5).size() + Xf(0).size() + 4, static_cast<std::uint32_t>(good.size()));
  std::string sheetNotAtBof = sheetBeyond;
  // Position 2 falls inside the header of the globals' BOF record.
  Patch32(sheetNotAtBof, Bof(5).size() + Xf(0).size() + 4, 2);

  struct Case {
    const char* what;
    std::string stream;
  };
  // "record longer than the stream" drops the EOF and 3 more bytes, so the last cell record's
  // length runs past the end. "record header cut" splits the final EOF record in two.
  const Case cases[] = {
      {"shared string index out of range",
       OneSheet(LabelSst(0, 0, 0, 1), Xf(0), SimpleSst({u"only"}))},
      {"no shared strings at all", OneSheet(LabelSst(0, 0, 0, 0))},
      {"record longer than the stream", good.substr(0, good.size() - Eof().size() - 3)},
      {"record header cut", good.substr(0, good.size() - 2)},
      {"sheet without EOF", good.substr(0, good.size() - Eof().size())},
      {"sheet beyond the stream", sheetBeyond},
      {"sheet offset not at a BOF", sheetNotAtBof},
      {"SST string longer than its records",
       OneSheet("", "", Record(0x00FC, Le32(1) + Le32(1) + Le16(50) + '\0' + "short"))},
      {"SST runs beyond the records",
       OneSheet("", "", Record(0x00FC, Le32(1) + Le32(1) + Le16(1) + '\x08' + Le16(900) + "x"))},
      {"SST phonetic size beyond the records",
       OneSheet("", "",
                Record(0x00FC, Le32(1) + Le32(1) + Le16(1) + '\x04' + Le32(0xFFFFFFFF) + "x"))},
      {"UTF-16 character cut by a CONTINUE",
       OneSheet("", "",
                Record(0x00FC, Le32(1) + Le32(1) + Le16(2) + '\x01' + "a") +
                    Record(kContinue, std::string("\x01\x00", 2) + Le16('b')))},
      {"column beyond 255", OneSheet(Number(0, 256, 0, 1))},
      {"MULRK beyond column 255",
       OneSheet(Record(0x00BD, Le16(0) + Le16(255) + Le16(0) + Le32(RkInt(1)) + Le16(0) +
                                   Le32(RkInt(2)) + Le16(256)))},
      {"short NUMBER", OneSheet(Record(0x0203, Cell(0, 0, 0) + "1234"))},
      {"short FORMULA", OneSheet(Record(0x0006, Cell(0, 0, 0) + "1234"))},
      {"short LABEL", OneSheet(Record(0x0204, Cell(0, 0, 0) + Le16(9) + '\0' + "abc"))},
      {"no BOF first", Number(0, 0, 0, 1) + good},
      {"globals without EOF", Bof(5) + Xf(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingSink sink;
    // Every case must end as kCorrupt, not as a partial or empty success.
    EXPECT_EQ(ReadBiffWorkbook(Xls(c.stream), sink), WorkbookError::kCorrupt);
  }
  RecordingSink sink;
  // The unbroken stream reads both of its cells, so each failure above comes from its change
  // alone.
  EXPECT_EQ(ReadBiffWorkbook(Xls(good), sink), WorkbookError::kNone);
  EXPECT_EQ(sink.cells.size(), 2u);
}

TEST(ReadBiffWorkbook, StopsWhenTheSinkRefuses) {
  std::string cells;
  for (unsigned r = 0; r < 10; ++r) cells += Number(r, 0, 0, r) + Label(r, 1, 0, u"t");
  RecordingSink sink;
  // The sixth cell call returns false. The reader must stop there and report kTooLarge, after 6
  // calls made and 5 cells kept.
  sink.refuseAfter = 5;
  EXPECT_EQ(ReadBiffWorkbook(Xls(OneSheet(cells)), sink), WorkbookError::kTooLarge);
  EXPECT_EQ(sink.calls, 6u);
  EXPECT_EQ(sink.cells.size(), 5u);
}

}  // namespace
