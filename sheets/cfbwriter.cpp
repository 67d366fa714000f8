/*
 * Lays out a CfbNode tree as a compound file. The Layout constructor flattens the tree into
 * directory entries: the root first, then each storage's sorted children, with each storage linked
 * to a balanced tree of its children. Write then sizes every region, builds the FAT and mini FAT
 * chains, and emits the header, FAT sectors, DIFAT sectors, directory, mini FAT, mini stream and
 * large streams in that order. Sector numbers follow the same order, counted from the first sector
 * after the header. Streams of 1 to 4095 bytes go into the mini stream, larger ones get their own
 * chains, and empty ones keep an end-of-chain start.
 */
#include "sheets/cfbwriter.h"

#include <algorithm>
#include <stdexcept>

#include "sheets/bytewriter.h"

namespace korvessa {

namespace {

constexpr std::uint32_t kFreeSect = 0xFFFFFFFF;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFatSect = 0xFFFFFFFD;
constexpr std::uint32_t kDifSect = 0xFFFFFFFC;
constexpr std::uint32_t kNoStream = 0xFFFFFFFF;
constexpr std::size_t kMiniSector = 64;
constexpr std::size_t kMiniCutoff = 4096;
constexpr std::size_t kHeaderDifat = 109;
constexpr std::size_t kEntrySize = 128;

// One directory entry. left, right and child are indices into entries_. start is a FAT sector, or
// a mini sector for a small stream, or end of chain for an empty stream.
struct Entry {
  const CfbNode* node;
  int type;  // 1 storage, 2 stream, 5 root
  std::uint32_t left = kNoStream, right = kNoStream, child = kNoStream;
  std::uint32_t start = kEndOfChain;
  std::uint64_t size = 0;
};

// Upper-cases ASCII letters only; every other code unit compares as it is.
char16_t Upper(char16_t c) { return (c >= u'a' && c <= u'z') ? c - 32 : c; }

// Sibling order: shorter names first, then code unit by code unit upper-cased.
bool NameLess(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return a.size() < b.size();
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return Upper(a[i]) < Upper(b[i]);
  }
  // Equal names compare neither way, so the stable_sort in AddChildren keeps duplicates in their
  // given order.
  return false;
}

// Rounds up: Ceil(100, 64) is 2.
std::size_t Ceil(std::size_t n, std::size_t unit) { return (n + unit - 1) / unit; }

class Layout {
 public:
  Layout(const CfbNode& root, unsigned sectorShift) : sectorShift_(sectorShift) {
    if (sectorShift != 9 && sectorShift != 12) {
      throw std::invalid_argument("compound file sectors are 512 or 4096 bytes");
    }
    sector_ = std::size_t{1} << sectorShift;
    // The root always takes entry 0; Write later stores the mini stream's start and size in it.
    entries_.push_back({&root, 5});
    AddChildren(0);
  }

  std::string Write(CfbLayout* layout) {
    const std::size_t perSector = sector_ / 4;
    // Mini stream: every small stream in 64-byte mini sectors.
    std::vector<std::uint32_t> miniFat;
    std::string miniStream;
    for (Entry& e : entries_) {
      if (e.type != 2) continue;
      e.size = e.node->data.size();
      // Empty streams take no sectors; streams of 4096 bytes or more are left for the FAT.
      if (e.size == 0 || e.size >= kMiniCutoff) continue;
      const std::size_t count = Ceil(e.size, kMiniSector);
      e.start = static_cast<std::uint32_t>(miniFat.size());
      // A 100-byte stream takes two mini sectors and 28 bytes of padding. Its chain links each
      // mini FAT slot to the next and ends with end of chain.
      for (std::size_t i = 0; i < count; ++i) {
        miniFat.push_back(i + 1 == count ? kEndOfChain
                                         : static_cast<std::uint32_t>(miniFat.size() + 1));
      }
      miniStream += e.node->data;
      miniStream.append(count * kMiniSector - e.size, '\0');
    }

    const std::size_t dirSectors = Ceil(entries_.size() * kEntrySize, sector_);
    const std::size_t miniFatSectors = Ceil(miniFat.size() * 4, sector_);
    const std::size_t miniStreamSectors = Ceil(miniStream.size(), sector_);
    std::size_t bigSectors = 0;
    for (const Entry& e : entries_) {
      if (e.type == 2 && e.size >= kMiniCutoff) bigSectors += Ceil(e.size, sector_);
    }
    const std::size_t others = dirSectors + miniFatSectors + miniStreamSectors + bigSectors;
    // The FAT covers itself, the DIFAT sectors that list FAT sectors beyond
    // the header's 109, and everything else.
    std::size_t fatSectors = 1;
    std::size_t difatSectors = 0;
    // Grows the FAT one sector at a time until its entries cover every sector, the FAT's own
    // included. With 512-byte sectors (128 entries each) and 200 other sectors, one FAT sector
    // gives 128 < 201, and two give 256 >= 202, so fatSectors is 2.
    for (;; ++fatSectors) {
      difatSectors = fatSectors > kHeaderDifat ? Ceil(fatSectors - kHeaderDifat, perSector - 1) : 0;
      if (fatSectors * perSector >= fatSectors + difatSectors + others) break;
    }

    // FAT sectors come first in the file and DIFAT sectors next, so their FAT entries are marked
    // rather than chained.
    std::vector<std::uint32_t> fat(fatSectors, kFatSect);
    fat.insert(fat.end(), difatSectors, kDifSect);
    // Appends a contiguous chain at the FAT's current end and returns its first sector. The calls
    // below must come in the order the regions are emitted, or the chains point at the wrong
    // bytes.
    auto chain = [&fat](std::size_t count) {
      const auto first = static_cast<std::uint32_t>(fat.size());
      for (std::size_t i = 0; i < count; ++i) {
        fat.push_back(i + 1 == count ? kEndOfChain : static_cast<std::uint32_t>(fat.size() + 1));
      }
      return count == 0 ? kEndOfChain : first;
    };
    const std::uint32_t dirStart = chain(dirSectors);
    const std::uint32_t miniFatStart = chain(miniFatSectors);
    const std::uint32_t miniStreamStart = chain(miniStreamSectors);
    // The root's stream is the mini stream, so it gets the mini stream chain and its unpadded
    // size.
    entries_[0].start = miniStreamStart;
    entries_[0].size = miniStream.size();
    std::string big;
    for (Entry& e : entries_) {
      if (e.type != 2 || e.size < kMiniCutoff) continue;
      const std::size_t count = Ceil(e.size, sector_);
      e.start = chain(count);
      big += e.node->data;
      big.append(count * sector_ - e.size, '\0');
    }
    // Unused slots in the last FAT sector are free.
    fat.resize(fatSectors * perSector, kFreeSect);
    const std::uint32_t firstDifat =
        difatSectors == 0 ? kEndOfChain : static_cast<std::uint32_t>(fatSectors);

    ByteWriter out;
    WriteHeader(out, fatSectors, dirSectors, dirStart, miniFatStart, miniFatSectors, firstDifat,
                difatSectors);
    for (std::uint32_t v : fat) out.U32(v);
    for (std::size_t d = 0; d < difatSectors; ++d) {
      for (std::size_t k = 0; k + 1 < perSector; ++k) {
        // DIFAT sector d continues the header's list. With 512-byte sectors it lists FAT sectors
        // from 109 + 127·d onward, and its slots are free past the last FAT sector.
        const std::size_t listed = kHeaderDifat + d * (perSector - 1) + k;
        out.U32(listed < fatSectors ? static_cast<std::uint32_t>(listed) : kFreeSect);
      }
      // DIFAT sectors sit right after the FAT, so the next one is sector fatSectors + d + 1.
      out.U32(d + 1 < difatSectors ? static_cast<std::uint32_t>(fatSectors + d + 1) : kEndOfChain);
    }
    for (const Entry& e : entries_) WriteEntry(out, e);
    // Fills the last directory sector with empty entries, four per 512-byte sector.
    for (std::size_t i = entries_.size(); i < dirSectors * sector_ / kEntrySize; ++i) {
      WriteEmptyEntry(out);
    }
    for (std::uint32_t v : miniFat) out.U32(v);
    for (std::size_t i = miniFat.size(); i < miniFatSectors * perSector; ++i) out.U32(kFreeSect);
    out.Raw(miniStream);
    out.Zeros(miniStreamSectors * sector_ - miniStream.size());
    out.Raw(big);

    if (layout != nullptr) {
      layout->sectorSize = sector_;
      layout->directoryStart = dirStart;
      layout->miniFatStart = miniFatSectors == 0 ? kEndOfChain : miniFatStart;
      layout->firstDifatSector = firstDifat;
      layout->entries.clear();
      layout->starts.clear();
      for (const Entry& e : entries_) {
        layout->entries.push_back(e.node);
        // Storages have no stream, so they report 0.
        layout->starts.push_back(e.type == 1 ? 0 : e.start);
      }
    }
    return out.Take();
  }

 private:
  void AddChildren(std::size_t parent) {
    const CfbNode* node = entries_[parent].node;
    if (node->children.empty()) return;
    std::vector<const CfbNode*> sorted;
    for (const CfbNode& c : node->children) sorted.push_back(&c);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const CfbNode* a, const CfbNode* b) { return NameLess(a->name, b->name); });
    std::vector<std::uint32_t> ids;
    for (const CfbNode* c : sorted) {
      ids.push_back(static_cast<std::uint32_t>(entries_.size()));
      entries_.push_back({c, c->storage ? 1 : 2});
    }
    // Every child is appended before any storage is descended into, so the indices of siblings are
    // contiguous.
    entries_[parent].child = Balance(ids, 0, ids.size());
    for (std::uint32_t id : ids) {
      if (entries_[id].type == 1) AddChildren(id);
    }
  }

  // A balanced binary search tree over the sorted siblings, every node
  // black: lookups rely on the ordering, and the tree stays shallow.
  std::uint32_t Balance(const std::vector<std::uint32_t>& ids, std::size_t lo, std::size_t hi) {
    if (lo >= hi) return kNoStream;
    // With five siblings, index 2 becomes the subtree root with 1 and 4 as its children, and 0 and
    // 3 sit below them on the left.
    const std::size_t mid = lo + (hi - lo) / 2;
    entries_[ids[mid]].left = Balance(ids, lo, mid);
    entries_[ids[mid]].right = Balance(ids, mid + 1, hi);
    return ids[mid];
  }

  void WriteHeader(ByteWriter& out, std::size_t fatSectors, std::size_t dirSectors,
                   std::uint32_t dirStart, std::uint32_t miniFatStart, std::size_t miniFatSectors,
                   std::uint32_t firstDifat, std::size_t difatSectors) const {
    const unsigned char signature[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    for (unsigned char b : signature) out.U8(b);
    out.Zeros(16);                        // header CLSID
    out.U16(0x003E);                      // minor version
    out.U16(sectorShift_ == 12 ? 4 : 3);  // major version
    out.U16(0xFFFE);                      // little-endian
    out.U16(sectorShift_);
    out.U16(6);  // 64-byte mini sectors
    out.Zeros(6);
    // Directory sectors: counted in version 4, always 0 in version 3.
    out.U32(sectorShift_ == 12 ? static_cast<std::uint32_t>(dirSectors) : 0);
    out.U32(static_cast<std::uint32_t>(fatSectors));
    out.U32(dirStart);
    out.U32(0);  // transaction signature
    out.U32(kMiniCutoff);
    out.U32(miniFatSectors == 0 ? kEndOfChain : miniFatStart);
    out.U32(static_cast<std::uint32_t>(miniFatSectors));
    out.U32(firstDifat);
    out.U32(static_cast<std::uint32_t>(difatSectors));
    // FAT sectors are numbered from 0, so the header lists 0 up to 108; any further ones go in
    // DIFAT sectors.
    for (std::size_t i = 0; i < kHeaderDifat; ++i) {
      out.U32(i < fatSectors ? static_cast<std::uint32_t>(i) : kFreeSect);
    }
    // A version 3 header is exactly 512 bytes, so nothing is added there.
    out.Zeros(sector_ - out.Size());  // a version 4 header fills its sector
  }

  static void WriteEntry(ByteWriter& out, const Entry& e) {
    const std::u16string name = e.type == 5 ? u"Root Entry" : e.node->name;
    if (name.size() > 31) throw std::invalid_argument("compound file name too long");
    const std::size_t start = out.Size();
    for (char16_t c : name) out.U16(c);
    // The zeros fill the 64-byte name field, including the terminator that the length below
    // counts: "Data" gives length 10.
    out.Zeros(64 - name.size() * 2);
    out.U16(static_cast<unsigned>((name.size() + 1) * 2));
    out.U8(e.type);
    out.U8(1);  // black
    out.U32(e.left);
    out.U32(e.right);
    out.U32(e.child);
    if (e.type == 2) {
      out.Zeros(16);
    } else {
      for (unsigned char b : e.node->clsid) out.U8(b);
    }
    out.U32(0);     // state bits
    out.Zeros(16);  // creation and modification times
    out.U32(e.type == 1 ? 0 : e.start);
    out.U32(e.type == 1 ? 0 : static_cast<std::uint32_t>(e.size));
    out.U32(e.type == 1 ? 0 : static_cast<std::uint32_t>(e.size >> 32));
    // Guards the fixed 128-byte entry size that the directory's sector count rests on.
    if (out.Size() - start != kEntrySize) throw std::logic_error("directory entry size");
  }

  static void WriteEmptyEntry(ByteWriter& out) {
    out.Zeros(64);
    out.U16(0);
    out.U8(0);
    out.U8(0);
    out.U32(kNoStream);
    out.U32(kNoStream);
    out.U32(kNoStream);
    // CLSID, state bits, times, start and 64-bit size, all zero.
    out.Zeros(16 + 4 + 16 + 4 + 4 + 4);
  }

  unsigned sectorShift_;
  std::size_t sector_ = 512;
  std::vector<Entry> entries_;
};

}  // namespace

CfbNode CfbStream(std::u16string name, std::string data) {
  CfbNode n;
  n.name = std::move(name);
  n.data = std::move(data);
  return n;
}

CfbNode CfbStorage(std::u16string name, std::vector<CfbNode> children) {
  CfbNode n;
  n.name = std::move(name);
  n.storage = true;
  n.children = std::move(children);
  return n;
}

std::string WriteCompoundFile(const CfbNode& root, unsigned sectorShift, CfbLayout* layout) {
  return Layout(root, sectorShift).Write(layout);
}

}  // namespace korvessa
