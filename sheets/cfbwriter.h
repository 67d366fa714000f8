// Writing compound files (the container of .xls workbooks): a tree of
// storages and streams laid out in 512-byte (version 3) or 4096-byte
// (version 4) sectors, streams below 4096 bytes in 64-byte mini sectors.
// Times are left zero and the layout depends only on the input, so equal
// inputs give equal files.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korvessa {

struct CfbNode {
  std::u16string name;  // at most 31 units
  bool storage = false;
  std::string data;                       // streams only
  std::array<unsigned char, 16> clsid{};  // storages only
  std::vector<CfbNode> children;          // storages only
};

CfbNode CfbStream(std::u16string name, std::string data);
CfbNode CfbStorage(std::u16string name, std::vector<CfbNode> children);

// Where the writer put things, for checks that look at the raw structure.
struct CfbLayout {
  std::size_t sectorSize = 512;
  std::uint32_t directoryStart = 0;
  std::uint32_t miniFatStart = 0;       // end of chain when there is no mini FAT
  std::uint32_t firstDifatSector = 0;   // end of chain when the header lists every FAT sector
  std::vector<const CfbNode*> entries;  // directory order: the root, then storage by storage
  std::vector<std::uint32_t> starts;    // per entry: first sector, or mini sector of a small stream
};

// The whole file for a root storage (its name is ignored: "Root Entry").
// Siblings are ordered by name length, then by upper-cased code units, and
// kept as a balanced tree. `sectorShift` is 9 (version 3) or 12 (version 4).
// Throws std::invalid_argument for a name longer than 31 units or another
// sector shift.
std::string WriteCompoundFile(const CfbNode& root, unsigned sectorShift = 9,
                              CfbLayout* layout = nullptr);

}  // namespace korvessa
