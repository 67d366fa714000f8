/*
 * Builds test inputs byte by byte. Little-endian field helpers feed Record, which writes a 2-byte
 * type, a 2-byte body length and the body, and the cell and string helpers are built on Record.
 * WorkbookStream joins a globals part with per-sheet parts and patches each sheet's start offset
 * into the globals. CompoundFile lays out a whole compound file in memory in a fixed order:
 * header, FAT, DIFAT, directory, mini FAT, mini stream, and then the large streams. It returns the
 * sector numbers a test needs to patch fields.
 */
#include "xlsbuilder.h"

#include <cstring>
#include <stdexcept>

namespace xlstest {

namespace {

// FAT markers for unused entries, chain ends, and sectors that hold the FAT or the DIFAT.
// kNoStream has the same value as kFree and fills unused directory links.
constexpr std::uint32_t kFree = 0xFFFFFFFF;
constexpr std::uint32_t kEnd = 0xFFFFFFFE;
constexpr std::uint32_t kFatSector = 0xFFFFFFFD;
constexpr std::uint32_t kDifatSector = 0xFFFFFFFC;
constexpr std::uint32_t kNoStream = 0xFFFFFFFF;

// Rounds up: Ceil(100, 64) is 2 and Ceil(0, 64) is 0.
std::size_t Ceil(std::size_t n, std::size_t unit) { return (n + unit - 1) / unit; }

// Decides between the one-byte and the two-byte string forms.
bool AllLatin1(std::u16string_view text) {
  for (char16_t c : text) {
    if (c > 0xFF) return false;
  }
  return true;
}

std::string Chars(std::u16string_view text, bool wide) {
  std::string out;
  for (char16_t c : text) out += wide ? Le16(c) : std::string(1, static_cast<char>(c));
  return out;
}

// Writes one 128-byte entry. The UTF-16 name is padded to 64 bytes, followed by its byte length
// including a terminator (22 for "Root Entry"), the type, a colour byte, and the left, right and
// child links with left always kNoStream. After 36 zero bytes come the start sector at offset 116
// and the 64-bit size at 120.
std::string DirectoryEntry(std::u16string_view name, int type, std::uint32_t right,
                           std::uint32_t child, std::uint32_t start, std::uint64_t size) {
  std::string e;
  for (char16_t c : name) e += Le16(c);
  e.resize(64, '\0');
  e += Le16(static_cast<unsigned>((name.size() + 1) * 2));
  e += static_cast<char>(type);
  e += static_cast<char>(1);  // black
  e += Le32(kNoStream) + Le32(right) + Le32(child);
  e.append(16 + 4 + 16, '\0');
  e += Le32(start);
  e += Le32(static_cast<std::uint32_t>(size)) + Le32(static_cast<std::uint32_t>(size >> 32));
  return e;
}

}  // namespace

// Low byte first: 0x0809 becomes 09 08.
std::string Le16(unsigned v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}

std::string Le32(std::uint32_t v) { return Le16(v & 0xFFFF) + Le16(v >> 16); }

// Copies the raw IEEE bits and writes the low 32 bits first.
std::string F64(double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return Le32(static_cast<std::uint32_t>(bits)) + Le32(static_cast<std::uint32_t>(bits >> 32));
}

std::string Record(std::uint16_t type, std::string_view body) {
  // The length field has 16 bits.
  if (body.size() > 0xFFFF) throw std::logic_error("record body too long");
  return Le16(type) + Le16(static_cast<unsigned>(body.size())) + std::string(body);
}

// Values above 0xFFFF lose their high bits in Le16.
std::string Cell(unsigned row, unsigned column, unsigned xf) {
  return Le16(row) + Le16(column) + Le16(xf);
}

std::string CompressedString(std::u16string_view text) {
  if (!AllLatin1(text)) throw std::logic_error("not Latin-1");
  // A length in characters, a flag byte of 0, then one byte per character.
  return Le16(static_cast<unsigned>(text.size())) + '\0' + Chars(text, false);
}

std::string WideString(std::u16string_view text) {
  // Flag byte 1, then two bytes per character.
  return Le16(static_cast<unsigned>(text.size())) + '\1' + Chars(text, true);
}

std::string Bof(unsigned substreamType) {
  return Record(0x0809, Le16(0x0600) + Le16(substreamType) + Le16(0x0DBB) + Le16(0x07CC) + Le32(0) +
                            Le32(0x06));
}

std::string Eof() { return Record(0x000A, ""); }

std::string Window1(unsigned activeTab) {
  return Record(0x003D, Le16(0) + Le16(0) + Le16(0x4000) + Le16(0x2000) + Le16(0x38) +
                            Le16(activeTab) + Le16(0) + Le16(1) + Le16(600));
}

std::string Format(unsigned id, std::u16string_view code) {
  // Uses the one-byte form whenever every character fits in it.
  return Record(0x041E, Le16(id) + (AllLatin1(code) ? CompressedString(code) : WideString(code)));
}

std::string Xf(unsigned formatId) {
  std::string body = Le16(0) + Le16(formatId);
  // Zero-fills the body to 20 bytes after the two leading fields.
  body.resize(20, '\0');
  return Record(0x00E0, body);
}

std::string LabelSst(unsigned row, unsigned column, unsigned xf, std::uint32_t index) {
  return Record(0x00FD, Cell(row, column, xf) + Le32(index));
}

std::string Number(unsigned row, unsigned column, unsigned xf, double value) {
  return Record(0x0203, Cell(row, column, xf) + F64(value));
}

std::string Rk(unsigned row, unsigned column, unsigned xf, std::uint32_t rk) {
  return Record(0x027E, Cell(row, column, xf) + Le32(rk));
}

std::string Label(unsigned row, unsigned column, unsigned xf, std::u16string_view text) {
  return Record(0x0204, Cell(row, column, xf) +
                            (AllLatin1(text) ? CompressedString(text) : WideString(text)));
}

std::string SimpleSst(const std::vector<std::u16string>& strings) {
  // The same count is written twice, and all strings go into one record, so their total is bound
  // by Record's 0xFFFF limit.
  std::string body = Le32(static_cast<std::uint32_t>(strings.size())) +
                     Le32(static_cast<std::uint32_t>(strings.size()));
  for (const std::u16string& s : strings)
    body += AllLatin1(s) ? CompressedString(s) : WideString(s);
  return Record(0x00FC, body);
}

std::string WorkbookStream(std::string_view before, const std::vector<Sheet>& sheets,
                           std::string_view after) {
  std::string globals = Bof(0x0005) + std::string(before);
  std::vector<std::size_t> positionFields;
  for (const Sheet& sheet : sheets) {
    // Adds 4 to skip the record header, so each recorded offset points at the first body field,
    // the 32-bit sheet position.
    positionFields.push_back(globals.size() + 4);
    std::u16string name(sheet.name.begin(), sheet.name.end());
    // The name's length is stored in one byte.
    globals += Record(0x0085, Le32(0) + '\0' + static_cast<char>(sheet.type) +
                                  static_cast<char>(name.size()) + '\0' + sheet.name);
  }
  globals += std::string(after) + Eof();
  std::string stream = globals;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    // At this point stream.size() is where this sheet's BOF will start, which is why the patch has
    // to come before the append.
    Patch32(stream, positionFields[i], static_cast<std::uint32_t>(stream.size()));
    stream += Bof(sheets[i].bofType) + sheets[i].records + Eof();
  }
  return stream;
}

// Overwrites four bytes in place.
void Patch32(std::string& bytes, std::size_t at, std::uint32_t v) { bytes.replace(at, 4, Le32(v)); }

CfbImage CompoundFile(const std::vector<std::pair<std::u16string, std::string>>& streams,
                      unsigned sectorShift) {
  CfbImage image;
  const std::size_t sector = std::size_t{1} << sectorShift;
  const std::size_t perSector = sector / 4;
  image.sectorSize = sector;

  std::string mini;
  std::vector<std::uint32_t> miniFat;
  std::vector<std::uint32_t> starts(streams.size(), kEnd);
  for (std::size_t i = 0; i < streams.size(); ++i) {
    const std::string& data = streams[i].second;
    // Non-empty data under 4096 bytes goes into 64-byte mini sectors that are chained one after
    // another. starts[i] is an index into the mini FAT; for example, 100 bytes take two mini
    // sectors.
    if (data.empty() || data.size() >= 4096) continue;
    const std::size_t count = Ceil(data.size(), 64);
    starts[i] = static_cast<std::uint32_t>(miniFat.size());
    for (std::size_t k = 0; k < count; ++k) {
      miniFat.push_back(k + 1 == count ? kEnd : static_cast<std::uint32_t>(miniFat.size() + 1));
    }
    mini += data;
    // Each stream in the mini stream begins on a 64-byte boundary.
    mini.resize(Ceil(mini.size(), 64) * 64, '\0');
  }

  // Counts the root plus one entry per stream, at 128 bytes each; three entries fit in one
  // 512-byte sector.
  const std::size_t dirSectors = Ceil((streams.size() + 1) * 128, sector);
  const std::size_t miniFatSectors = Ceil(miniFat.size() * 4, sector);
  const std::size_t miniSectors = Ceil(mini.size(), sector);
  std::size_t bigSectors = 0;
  for (const auto& s : streams) {
    if (s.second.size() >= 4096) bigSectors += Ceil(s.second.size(), sector);
  }
  const std::size_t others = dirSectors + miniFatSectors + miniSectors + bigSectors;
  std::size_t fatSectors = 1;
  std::size_t difatSectors = 0;
  // Finds the smallest FAT that can map itself, the DIFAT and every other sector. Beyond 109 FAT
  // sectors the header has no room, and each DIFAT sector lists perSector-1 of them because its
  // last slot links to the next.
  for (;; ++fatSectors) {
    difatSectors = fatSectors > 109 ? Ceil(fatSectors - 109, perSector - 1) : 0;
    if (fatSectors * perSector >= fatSectors + difatSectors + others) break;
  }

  // FAT sectors take sector numbers 0 upward and the DIFAT sectors follow them. chain then hands
  // out consecutive sectors to the directory, the mini FAT, the mini stream and the large streams,
  // the same order in which the bytes are appended below.
  std::vector<std::uint32_t> fat(fatSectors, kFatSector);
  fat.insert(fat.end(), difatSectors, kDifatSector);
  auto chain = [&fat](std::size_t count) {
    const auto first = static_cast<std::uint32_t>(fat.size());
    for (std::size_t k = 0; k < count; ++k) {
      fat.push_back(k + 1 == count ? kEnd : static_cast<std::uint32_t>(fat.size() + 1));
    }
    // A chain of length zero adds no FAT entries and starts at kEnd.
    return count == 0 ? kEnd : first;
  };
  const std::uint32_t dirStart = chain(dirSectors);
  const std::uint32_t miniFatStart = chain(miniFatSectors);
  const std::uint32_t miniStart = chain(miniSectors);
  std::string big;
  for (std::size_t i = 0; i < streams.size(); ++i) {
    const std::string& data = streams[i].second;
    if (data.size() < 4096) continue;
    starts[i] = chain(Ceil(data.size(), sector));
    big += data;
    big.resize(Ceil(big.size(), sector) * sector, '\0');
  }
  // The rest of the last FAT sector is marked free.
  fat.resize(fatSectors * perSector, kFree);
  image.streamStarts = starts;
  image.directoryStart = dirStart;

  std::string& out = image.bytes;
  const unsigned char signature[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  out.assign(reinterpret_cast<const char*>(signature), 8);
  out.append(16, '\0');
  // The major version is 4 for shift 12 and 3 otherwise. The version lands at offset 0x1A and the
  // shift at 0x1E.
  out += Le16(0x3E) + Le16(sectorShift == 12 ? 4 : 3) + Le16(0xFFFE) + Le16(sectorShift) + Le16(6);
  out.append(6, '\0');
  // Only version 4 records a directory sector count.
  out += Le32(sectorShift == 12 ? static_cast<std::uint32_t>(dirSectors) : 0);
  out += Le32(static_cast<std::uint32_t>(fatSectors)) + Le32(dirStart) + Le32(0) + Le32(4096);
  out +=
      Le32(miniFatSectors ? miniFatStart : kEnd) + Le32(static_cast<std::uint32_t>(miniFatSectors));
  // The DIFAT starts right after the last FAT sector.
  image.firstDifatSector = difatSectors ? static_cast<std::uint32_t>(fatSectors) : kEnd;
  out += Le32(image.firstDifatSector) + Le32(static_cast<std::uint32_t>(difatSectors));
  // The header's 109 DIFAT slots list FAT sectors 0 to 108; unused slots are kFree.
  for (std::size_t i = 0; i < 109; ++i) {
    out += Le32(i < fatSectors ? static_cast<std::uint32_t>(i) : kFree);
  }
  // Pads the header to a full sector, so with shift 12 it takes 4096 bytes.
  out.resize(sector, '\0');

  for (std::uint32_t v : fat) out += Le32(v);
  for (std::size_t d = 0; d < difatSectors; ++d) {
    for (std::size_t k = 0; k < perSector - 1; ++k) {
      const std::size_t fatIndex = 109 + d * (perSector - 1) + k;
      out += Le32(fatIndex < fatSectors ? static_cast<std::uint32_t>(fatIndex) : kFree);
    }
    // Each DIFAT sector ends with a link to the next one, or kEnd on the last.
    out += Le32(d + 1 < difatSectors ? static_cast<std::uint32_t>(fatSectors + d + 1) : kEnd);
  }
  // The root's child is entry 1 and its start and size describe the mini stream, whose size is
  // already padded to 64 bytes.
  std::string dir = DirectoryEntry(u"Root Entry", 5, kNoStream, streams.empty() ? kNoStream : 1,
                                   mini.empty() ? kEnd : miniStart, mini.size());
  for (std::size_t i = 0; i < streams.size(); ++i) {
    // Streams are linked only through right siblings: entry i+1 points to entry i+2.
    const std::uint32_t right =
        i + 1 < streams.size() ? static_cast<std::uint32_t>(i + 2) : kNoStream;
    dir +=
        DirectoryEntry(streams[i].first, 2, right, kNoStream, starts[i], streams[i].second.size());
  }
  while (dir.size() < dirSectors * sector) {
    dir += DirectoryEntry(u"", 0, kNoStream, kNoStream, 0, 0);
    // Zeroes the name length, which DirectoryEntry sets to 2 for an empty name.
    dir.replace(dir.size() - 128 + 64, 2, Le16(0));
  }
  out += dir;
  std::string miniFatBytes;
  for (std::uint32_t v : miniFat) miniFatBytes += Le32(v);
  // Padding bytes 0xFF read as kFree entries.
  miniFatBytes.resize(miniFatSectors * sector, '\xFF');
  out += miniFatBytes;
  out += mini;
  out.resize(out.size() + (miniSectors * sector - mini.size()), '\0');
  // The large streams come last and are already padded to whole sectors.
  out += big;
  return image;
}

}  // namespace xlstest
