/*
 * Builds BIFF8 records from little-endian fields and lays them out as a Workbook stream and as a
 * compound file. The record helpers return whole records that callers concatenate. WorkbookStream
 * fills in each BoundSheet8 offset once the size of the globals is known. CompoundFile reports
 * where the writer put each stream, so tests can alter the image with ChainRootEntries and
 * Patch32.
 */
#include "tests/support/xlsbuilder.h"

#include <stdexcept>

#include "sheets/cfbwriter.h"

namespace xlstest {

namespace biff = korvessa::biff;
using korvessa::BiffChars;

namespace {

constexpr std::uint32_t kNoStream = 0xFFFFFFFF;

// Writes compressed characters unless a character is beyond Latin-1, in which case it writes wide
// ones.
std::string AnyString(std::u16string_view text) {
  return korvessa::BiffString16(text, BiffChars::kFit);
}

}  // namespace

std::string Cell(unsigned row, unsigned column, unsigned xf) {
  return Le16(row) + Le16(column) + Le16(xf);
}

std::string CompressedString(std::u16string_view text) {
  return korvessa::BiffString16(text, BiffChars::kCompressed);
}

std::string WideString(std::u16string_view text) {
  return korvessa::BiffString16(text, BiffChars::kWide);
}

std::string Bof(unsigned substreamType) {
  return Record(biff::kBof, Le16(biff::kBiff8) + Le16(substreamType) + Le16(0x0DBB) + Le16(0x07CC) +
                                Le32(0) + Le32(0x06));
}

std::string Eof() { return Record(biff::kEof, ""); }

std::string Window1(unsigned activeTab) {
  return Record(biff::kWindow1, Le16(0) + Le16(0) + Le16(0x4000) + Le16(0x2000) + Le16(0x38) +
                                    Le16(activeTab) + Le16(0) + Le16(1) + Le16(600));
}

std::string Format(unsigned id, std::u16string_view code) {
  return Record(biff::kFormat, Le16(id) + AnyString(code));
}

std::string Xf(unsigned formatId) {
  std::string body = Le16(0) + Le16(formatId);
  // The remaining bytes of the 20-byte body are zero.
  body.resize(20, '\0');
  return Record(biff::kXf, body);
}

std::string LabelSst(unsigned row, unsigned column, unsigned xf, std::uint32_t index) {
  return Record(biff::kLabelSst, Cell(row, column, xf) + Le32(index));
}

std::string Number(unsigned row, unsigned column, unsigned xf, double value) {
  return Record(biff::kNumber, Cell(row, column, xf) + F64(value));
}

std::string Rk(unsigned row, unsigned column, unsigned xf, std::uint32_t rk) {
  return Record(biff::kRk, Cell(row, column, xf) + Le32(rk));
}

std::string Label(unsigned row, unsigned column, unsigned xf, std::u16string_view text) {
  return Record(biff::kLabel, Cell(row, column, xf) + AnyString(text));
}

std::string SimpleSst(const std::vector<std::u16string>& strings) {
  // The total count and the unique count are both set to the number of strings.
  std::string body = Le32(static_cast<std::uint32_t>(strings.size())) +
                     Le32(static_cast<std::uint32_t>(strings.size()));
  for (const std::u16string& s : strings) body += AnyString(s);
  return Record(biff::kSst, body);
}

std::string WorkbookStream(std::string_view before, const std::vector<Sheet>& sheets,
                           std::string_view after) {
  std::string globals = Bof(biff::kGlobalsSubstream) + std::string(before);
  std::vector<std::size_t> positionFields;
  for (const Sheet& sheet : sheets) {
    // The body's first field, the substream position (written as 0 here), sits four bytes past the
    // record start, after the type and the length.
    positionFields.push_back(globals.size() + 4);
    // The name's bytes as they are: tests give names of any length.
    globals +=
        Record(biff::kBoundSheet8, Le32(0) + '\0' + static_cast<char>(sheet.type) +
                                       static_cast<char>(sheet.name.size()) + '\0' + sheet.name);
  }
  globals += std::string(after) + Eof();
  std::string stream = globals;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    // This is patched before the sheet is appended, so stream.size() is the offset of that sheet's
    // BOF. With 300 bytes of globals, the first sheet starts at 300.
    Patch32(stream, positionFields[i], static_cast<std::uint32_t>(stream.size()));
    stream += Bof(sheets[i].bofType) + sheets[i].records + Eof();
  }
  return stream;
}

void Patch32(std::string& bytes, std::size_t at, std::uint32_t v) { bytes.replace(at, 4, Le32(v)); }

CfbImage CompoundFile(const std::vector<std::pair<std::u16string, std::string>>& streams,
                      unsigned sectorShift) {
  korvessa::CfbNode root = korvessa::CfbStorage(u"Root Entry", {});
  for (const auto& [name, data] : streams) root.children.push_back(korvessa::CfbStream(name, data));
  korvessa::CfbLayout layout;
  CfbImage image;
  image.bytes = korvessa::WriteCompoundFile(root, sectorShift, &layout);
  image.sectorSize = layout.sectorSize;
  image.directoryStart = layout.directoryStart;
  image.firstDifatSector = layout.firstDifatSector;
  for (const korvessa::CfbNode& child : root.children) {
    for (std::size_t e = 0; e < layout.entries.size(); ++e) {
      // Layout entries point at the nodes of root, so a stream's entry is found by address;
      // root.children must not change after writing.
      if (layout.entries[e] != &child) continue;
      image.streamEntries.push_back(static_cast<std::uint32_t>(e));
      image.streamStarts.push_back(layout.starts[e]);
    }
  }
  // A stream whose node matches no entry leaves the lists shorter than streams.
  if (image.streamStarts.size() != streams.size()) throw std::logic_error("stream not laid out");
  return image;
}

void ChainRootEntries(CfbImage& image) {
  // The header takes the first sector-sized block, so sector n starts at (n + 1) × sectorSize. A
  // directoryStart of 1 with 512-byte sectors gives byte 1024.
  const std::size_t directory = (std::size_t{image.directoryStart} + 1) * image.sectorSize;
  const auto count = static_cast<std::uint32_t>(image.streamEntries.size());
  // The root's child (offset 76) is the first entry; each entry's left
  // (68) is empty and its right (72) the next one.
  Patch32(image.bytes, directory + 76, count == 0 ? kNoStream : 1);
  for (std::uint32_t e = 1; e <= count; ++e) {
    // Entries are 128 bytes each and entry 0 is the root, so entries 1 to count are the ones
    // chained.
    const std::size_t at = directory + 128 * std::size_t{e};
    Patch32(image.bytes, at + 68, kNoStream);
    Patch32(image.bytes, at + 72, e < count ? e + 1 : kNoStream);
  }
}

}  // namespace xlstest
