/*
 * Opens a compound file held in memory, checks its header, loads the FAT and the directory, then
 * finds streams directly under the root by name and reads them. Open must come first: it resets
 * the object and fills the file view, sector size, version, fat_ and entries_ that every later
 * call reads, and file_ is only a view, so the bytes must outlive the object. Streams below the
 * 4096-byte cutoff are read from the mini stream through the mini FAT; larger ones follow the FAT.
 * Every chain walk marks visited sectors, so a cycle or an out-of-range number ends in kCorrupt
 * instead of looping.
 */
#include "sheets/workbookcfb.h"

#include <algorithm>

namespace korvessa {

namespace {

// Sector numbers above this are special marks, not sectors, so the sector count is capped at it
// plus one.
constexpr std::uint32_t kMaxRegularSector = 0xFFFFFFFA;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::size_t kHeaderSize = 512;
constexpr std::size_t kEntrySize = 128;
constexpr std::size_t kMiniSectorSize = 64;
constexpr std::uint64_t kMiniStreamCutoff = 4096;
constexpr std::size_t kHeaderDifatEntries = 109;

constexpr unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// Little-endian; the caller makes sure at + 1 is inside b.
std::uint16_t U16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    static_cast<unsigned char>(b[at + 1]) << 8);
}

std::uint32_t U32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(U16(b, at)) | static_cast<std::uint32_t>(U16(b, at + 2)) << 16;
}

// Upper case as the directory compares names; letters beyond Latin-1 do not
// occur in the names looked for here.
char16_t UpperName(char16_t c) {
  // Only ASCII and Latin-1 letters are folded; 0xF7 is the division sign, which has no case.
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 32);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 32);
  return c;
}

// For example CeilDiv(788, 512) is 2.
std::uint64_t CeilDiv(std::uint64_t n, std::uint64_t unit) { return (n + unit - 1) / unit; }

}  // namespace

CompoundFileStatus CompoundFile::Open(std::string_view fileBytes) {
  *this = CompoundFile();
  // A file that does not start with the signature is not a compound file at all, while a signed
  // file shorter than the header is a broken one.
  if (fileBytes.size() < sizeof kSignature ||
      !std::equal(std::begin(kSignature), std::end(kSignature), fileBytes.begin(),
                  [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); })) {
    return CompoundFileStatus::kNotCompoundFile;
  }
  if (fileBytes.size() < kHeaderSize) return CompoundFileStatus::kCorrupt;
  const std::string_view header = fileBytes.substr(0, kHeaderSize);
  const std::uint16_t major = U16(header, 0x1A);
  const std::uint16_t byteOrder = U16(header, 0x1C);
  const std::uint16_t sectorShift = U16(header, 0x1E);
  const std::uint16_t miniShift = U16(header, 0x20);
  const std::uint32_t miniCutoff = U32(header, 0x38);
  // The mini sector shift must match kMiniStreamCutoff and kMiniSectorSize, because the readers
  // below use those constants rather than the header fields.
  if ((major != 3 && major != 4) || byteOrder != 0xFFFE ||
      (sectorShift != 9 && sectorShift != 12) || miniShift != 6 ||
      miniCutoff != kMiniStreamCutoff) {
    return CompoundFileStatus::kCorrupt;
  }
  file_ = fileBytes;
  sectorShift_ = sectorShift;
  version3_ = major == 3;
  const std::size_t sectorSize = std::size_t{1} << sectorShift_;
  // The header takes the whole first sector; a last sector cut short still
  // counts, and reading past its end is caught where its bytes are needed.
  const std::uint64_t sectors =
      fileBytes.size() > sectorSize ? CeilDiv(fileBytes.size() - sectorSize, sectorSize) : 0;
  sectorCount_ =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(sectors, kMaxRegularSector + 1));
  // Kept for ReadMiniChain, which reads the mini FAT on each call.
  firstMiniFatSector_ = U32(header, 0x3C);

  // The FAT must be loaded before the directory, whose sectors are found through it.
  if (CompoundFileStatus s = ReadFat(header); s != CompoundFileStatus::kOk) return s;
  return ReadDirectory(U32(header, 0x30));
}

// Sector n starts at (n + 1) times the sector size because the header fills the first sector; with
// 512-byte sectors sector 0 is at 512. Past the end this gives an empty view and the last sector
// may come short, so callers check the size.
std::string_view CompoundFile::SectorBytes(std::uint32_t sector) const {
  const std::size_t sectorSize = std::size_t{1} << sectorShift_;
  const std::uint64_t offset = (std::uint64_t{sector} + 1) << sectorShift_;
  if (offset >= file_.size()) return {};
  return file_.substr(static_cast<std::size_t>(offset), sectorSize);
}

CompoundFileStatus CompoundFile::ReadFat(std::string_view header) {
  const std::size_t sectorSize = std::size_t{1} << sectorShift_;
  const std::uint32_t fatSectorCount = U32(header, 0x2C);
  // Every FAT sector is a sector of the file.
  if (fatSectorCount > sectorCount_) return CompoundFileStatus::kCorrupt;

  std::vector<std::uint32_t> fatSectors;
  fatSectors.reserve(fatSectorCount);
  // The header itself lists up to 109 FAT sector numbers.
  for (std::size_t i = 0; i < kHeaderDifatEntries && fatSectors.size() < fatSectorCount; ++i) {
    fatSectors.push_back(U32(header, 0x4C + 4 * i));
  }
  // The rest of the list lives in a chain of DIFAT sectors, each ending in the
  // number of the next.
  std::vector<bool> visited(sectorCount_);
  std::uint32_t difat = U32(header, 0x44);
  // The last four bytes of a DIFAT sector hold the next one's number: 127 entries in a 512-byte
  // sector.
  const std::size_t perDifatSector = sectorSize / 4 - 1;
  while (fatSectors.size() < fatSectorCount) {
    // The loop ends only once enough numbers are gathered, so the chain's end mark is never
    // needed; visited stops a cycle.
    if (difat >= sectorCount_ || visited[difat]) return CompoundFileStatus::kCorrupt;
    visited[difat] = true;
    const std::string_view bytes = SectorBytes(difat);
    if (bytes.size() != sectorSize) return CompoundFileStatus::kCorrupt;
    for (std::size_t i = 0; i < perDifatSector && fatSectors.size() < fatSectorCount; ++i) {
      fatSectors.push_back(U32(bytes, 4 * i));
    }
    difat = U32(bytes, 4 * perDifatSector);
  }

  // Each FAT sector holds sectorSize / 4 entries, 128 for 512-byte sectors.
  fat_.reserve(std::size_t{fatSectorCount} * (sectorSize / 4));
  for (std::uint32_t sector : fatSectors) {
    if (sector >= sectorCount_) return CompoundFileStatus::kCorrupt;
    const std::string_view bytes = SectorBytes(sector);
    if (bytes.size() != sectorSize) return CompoundFileStatus::kCorrupt;
    for (std::size_t i = 0; i < sectorSize; i += 4) fat_.push_back(U32(bytes, i));
  }
  return CompoundFileStatus::kOk;
}

// Reads the first `size` bytes of a chain of regular sectors. The chain may go
// on beyond them; ending earlier, leaving the file or coming back to a sector
// makes the file corrupt.
CompoundFileStatus CompoundFile::ReadFatChain(std::uint32_t start, std::uint64_t size,
                                              std::string& out) const {
  out.clear();
  // A stream can't be larger than the file, which also bounds the reserve.
  if (size > file_.size()) return CompoundFileStatus::kCorrupt;
  const std::size_t sectorSize = std::size_t{1} << sectorShift_;
  out.reserve(static_cast<std::size_t>(size));
  std::vector<bool> visited(sectorCount_);
  std::uint32_t sector = start;
  while (out.size() < size) {
    // The fat_ size check guards the fat_[sector] lookup at the end of the step.
    if (sector >= sectorCount_ || sector >= fat_.size() || visited[sector]) {
      return CompoundFileStatus::kCorrupt;
    }
    visited[sector] = true;
    // Only the last sector is partial: a 5000-byte stream takes nine full 512-byte sectors and 392
    // bytes of the tenth.
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(sectorSize, size - out.size()));
    const std::string_view bytes = SectorBytes(sector);
    // A cut-short last sector of the file is accepted as long as it holds the bytes wanted.
    if (bytes.size() < wanted) return CompoundFileStatus::kCorrupt;
    out.append(bytes.substr(0, wanted));
    sector = fat_[sector];
  }
  return CompoundFileStatus::kOk;
}

// Checks the first `size` bytes of a chain as ReadFatChain reads them and
// gives them as runs of the file's bytes; no runs when there are more than
// maxRuns.
CompoundFileStatus CompoundFile::FatChainRuns(std::uint32_t start, std::uint64_t size,
                                              std::size_t maxRuns,
                                              std::vector<std::string_view>& runs) const {
  runs.clear();
  if (size > file_.size()) return CompoundFileStatus::kCorrupt;
  const std::size_t sectorSize = std::size_t{1} << sectorShift_;
  std::vector<bool> visited(sectorCount_);
  std::uint32_t sector = start;
  bool tooMany = false;
  // covered steps a whole sector at a time; only the last step wants fewer bytes.
  for (std::uint64_t covered = 0; covered < size; covered += sectorSize) {
    if (sector >= sectorCount_ || sector >= fat_.size() || visited[sector]) {
      return CompoundFileStatus::kCorrupt;
    }
    visited[sector] = true;
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(sectorSize, size - covered));
    const std::string_view bytes = SectorBytes(sector);
    if (bytes.size() < wanted) return CompoundFileStatus::kCorrupt;
    // A sector whose bytes follow the previous run directly in the file grows that run instead of
    // starting a new one.
    if (!tooMany && !runs.empty() && runs.back().data() + runs.back().size() == bytes.data()) {
      runs.back() = std::string_view(runs.back().data(), runs.back().size() + wanted);
    } else if (!tooMany && runs.size() < maxRuns) {
      runs.push_back(bytes.substr(0, wanted));
    } else {
      // Past maxRuns the walk still checks the rest of the chain but keeps nothing, so the caller
      // gets kOk with no runs.
      tooMany = true;
    }
    sector = fat_[sector];
  }
  if (tooMany) runs.clear();
  return CompoundFileStatus::kOk;
}

// Reads a chain of regular sectors up to its end mark (chains without a size
// of their own: the directory and the mini FAT).
CompoundFileStatus CompoundFile::ReadFatChainToEnd(std::uint32_t start, std::string& out) const {
  out.clear();
  const std::size_t sectorSize = std::size_t{1} << sectorShift_;
  std::vector<bool> visited(sectorCount_);
  // fat_[sector] is read only after the body has checked that sector.
  for (std::uint32_t sector = start; sector != kEndOfChain; sector = fat_[sector]) {
    if (sector >= sectorCount_ || sector >= fat_.size() || visited[sector]) {
      return CompoundFileStatus::kCorrupt;
    }
    visited[sector] = true;
    const std::string_view bytes = SectorBytes(sector);
    // These chains are whole sectors, so a cut-short sector is corrupt here.
    if (bytes.size() != sectorSize) return CompoundFileStatus::kCorrupt;
    out.append(bytes);
  }
  return CompoundFileStatus::kOk;
}

CompoundFileStatus CompoundFile::ReadDirectory(std::uint32_t firstSector) {
  // directory_ is kept because NameEquals reads the names from it.
  if (CompoundFileStatus s = ReadFatChainToEnd(firstSector, directory_);
      s != CompoundFileStatus::kOk) {
    return s;
  }
  // A trailing partial entry is ignored.
  const std::size_t count = directory_.size() / kEntrySize;
  if (count == 0) return CompoundFileStatus::kCorrupt;
  entries_.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view e = std::string_view(directory_).substr(i * kEntrySize, kEntrySize);
    Entry& entry = entries_[i];
    // The stored length counts bytes including the terminating zero.
    const std::uint16_t nameBytes = U16(e, 64);
    // For example 18 bytes give 8 characters; a length outside 4 to 64 or odd leaves nameLength as
    // the entry already had it.
    if (nameBytes >= 4 && nameBytes <= 64 && nameBytes % 2 == 0) {
      entry.nameLength = static_cast<std::uint8_t>(nameBytes / 2 - 1);
    }
    entry.type = static_cast<std::uint8_t>(e[66]);
    entry.left = U32(e, 68);
    entry.right = U32(e, 72);
    entry.child = U32(e, 76);
    entry.start = U32(e, 116);
    // Version 3 writers may leave garbage in the high half of the size.
    entry.size = U32(e, 120);
    // For version 4 the upper half completes a 64-bit size.
    if (!version3_) entry.size |= std::uint64_t{U32(e, 124)} << 32;
  }
  // Entry 0 must be the root, whose start and size locate the mini stream.
  if (entries_[0].type != 5) return CompoundFileStatus::kCorrupt;
  return CompoundFileStatus::kOk;
}

bool CompoundFile::NameEquals(std::uint32_t entry, std::u16string_view name) const {
  // Lengths are compared first, then each UTF-16 character of the stored name after case folding.
  if (entries_[entry].nameLength != name.size()) return false;
  const std::size_t at = std::size_t{entry} * kEntrySize;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<char16_t>(U16(directory_, at + 2 * i));
    if (UpperName(c) != UpperName(name[i])) return false;
  }
  return true;
}

std::uint32_t CompoundFile::FindRootStream(std::u16string_view name) const {
  if (entries_.empty()) return kNoEntry;
  // The siblings form a tree through left and right; it is walked as a plain
  // graph with an explicit stack, so a malformed tree (deep, cyclic, or not
  // sorted) neither recurses nor loops.
  std::vector<bool> visited(entries_.size());
  // Starting at the root's child limits the search to entries directly under the root; storages
  // found are not descended into.
  std::vector<std::uint32_t> pending{entries_[0].child};
  while (!pending.empty()) {
    const std::uint32_t id = pending.back();
    pending.pop_back();
    if (id >= entries_.size() || visited[id]) continue;
    visited[id] = true;
    const Entry& e = entries_[id];
    // Only stream entries, type 2, can match.
    if (e.type == 2 && NameEquals(id, name)) return id;
    pending.push_back(e.left);
    pending.push_back(e.right);
  }
  return kNoEntry;
}

CompoundFileStatus CompoundFile::ReadMiniChain(std::uint32_t start, std::uint64_t size,
                                               std::string& out) const {
  out.clear();
  // An empty stream returns at once without touching the root or the mini FAT.
  if (size == 0) return CompoundFileStatus::kOk;
  // The whole mini stream and mini FAT are read again on every call.
  std::string miniStream;
  const Entry& root = entries_[0];
  if (CompoundFileStatus s = ReadFatChain(root.start, root.size, miniStream);
      s != CompoundFileStatus::kOk) {
    return s;
  }
  std::string miniFatBytes;
  if (CompoundFileStatus s = ReadFatChainToEnd(firstMiniFatSector_, miniFatBytes);
      s != CompoundFileStatus::kOk) {
    return s;
  }
  const std::size_t miniFatCount = miniFatBytes.size() / 4;
  // For example a 4096-byte mini stream has 64 mini sectors.
  const std::size_t miniSectors =
      static_cast<std::size_t>(CeilDiv(miniStream.size(), kMiniSectorSize));
  std::vector<bool> visited(miniSectors);
  out.reserve(static_cast<std::size_t>(size));
  std::uint32_t sector = start;
  while (out.size() < size) {
    if (sector >= miniSectors || sector >= miniFatCount || visited[sector]) {
      return CompoundFileStatus::kCorrupt;
    }
    visited[sector] = true;
    const std::size_t offset = std::size_t{sector} * kMiniSectorSize;
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(kMiniSectorSize, size - out.size()));
    // sector is below miniSectors, so offset is inside miniStream and the subtraction can't wrap;
    // only the last mini sector may come short.
    if (miniStream.size() - offset < wanted) return CompoundFileStatus::kCorrupt;
    out.append(miniStream, offset, wanted);
    sector = U32(miniFatBytes, std::size_t{sector} * 4);
  }
  return CompoundFileStatus::kOk;
}

CompoundFileStatus CompoundFile::ReadStream(std::uint32_t entry, std::string& out) const {
  out.clear();
  if (entry >= entries_.size() || entries_[entry].type != 2) return CompoundFileStatus::kCorrupt;
  const Entry& e = entries_[entry];
  // A 4095-byte stream lives in the mini stream, a 4096-byte one in regular sectors.
  if (e.size < kMiniStreamCutoff) return ReadMiniChain(e.start, e.size, out);
  return ReadFatChain(e.start, e.size, out);
}

// Large streams come as views into the file when they fit in maxRuns runs; otherwise the stream is
// copied into storage and given as one run over it, so storage must stay alive and unchanged while
// runs are used.
CompoundFileStatus CompoundFile::StreamRuns(std::uint32_t entry, std::size_t maxRuns,
                                            std::vector<std::string_view>& runs,
                                            std::string& storage) const {
  runs.clear();
  storage.clear();
  if (entry < entries_.size() && entries_[entry].type == 2 &&
      entries_[entry].size >= kMiniStreamCutoff) {
    const Entry& e = entries_[entry];
    if (CompoundFileStatus s = FatChainRuns(e.start, e.size, maxRuns, runs);
        s != CompoundFileStatus::kOk || !runs.empty()) {
      return s;
    }
  }
  // ReadStream also turns a bad or non-stream entry into kCorrupt.
  const CompoundFileStatus s = ReadStream(entry, storage);
  if (s == CompoundFileStatus::kOk) runs.assign(1, storage);
  return s;
}

}  // namespace korvessa
