// The compound file writer against the raw structure other readers walk: a
// directory whose sibling trees are binary search trees by name, storages
// holding their own streams.
#include "sheets/cfbwriter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using korvessa::CfbLayout;
using korvessa::CfbNode;
using korvessa::CfbStorage;
using korvessa::CfbStream;

// Reads four bytes starting at the given offset as a little-endian unsigned integer.
std::uint32_t U32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

// Holds one parsed 128-byte directory entry: its UTF-16 name, its type byte and three sibling and
// child ids.
struct DirEntry {
  std::u16string name;
  int type;
  std::uint32_t left, right, child;
};

std::vector<DirEntry> Directory(const std::string& file, const CfbLayout& layout) {
  std::vector<DirEntry> entries;
  // Sector n starts at (n+1)*sectorSize, because the header takes the place of sector minus one.
  const std::size_t base = (std::size_t{layout.directoryStart} + 1) * layout.sectorSize;
  for (std::size_t e = 0; e < layout.entries.size(); ++e) {
    const std::size_t at = base + 128 * e;
    // Byte 64 holds the name length in bytes, including the terminator. For example, "VBA" gives
    // 8, so 8/2-1 = 3 units.
    const std::size_t units = (static_cast<unsigned char>(file[at + 64]) / 2) - 1;
    std::u16string name;
    for (std::size_t i = 0; i < units; ++i) {
      name += static_cast<char16_t>(static_cast<unsigned char>(file[at + 2 * i]) |
                                    static_cast<unsigned char>(file[at + 2 * i + 1]) << 8);
    }
    entries.push_back(
        {name, file[at + 66], U32(file, at + 68), U32(file, at + 72), U32(file, at + 76)});
  }
  return entries;
}

// The names of a sibling tree in order (left subtree, node, right subtree).
void InOrder(const std::vector<DirEntry>& dir, std::uint32_t id, std::vector<std::u16string>& out) {
  // 0xFFFFFFFF marks an absent sibling or child.
  if (id == 0xFFFFFFFF) return;
  InOrder(dir, dir.at(id).left, out);
  out.push_back(dir.at(id).name);
  InOrder(dir, dir.at(id).right, out);
}

// Names are ordered by length first, then by upper-cased comparison. So "a" comes before "dir",
// and "_VBA_PROJECT" comes after "ThisWorkbook" because 'T' sorts before '_'.
TEST(CompoundFileWriter, SiblingTreesAreOrderedByLengthThenUpperCasedName) {
  std::vector<CfbNode> modules;
  for (const char16_t* name : {u"Sheet2", u"ThisWorkbook", u"dir", u"Sheet1", u"_VBA_PROJECT",
                               u"sheet10", u"PROJECTwm", u"a"}) {
    modules.push_back(CfbStream(name, std::string(100, 'x')));
  }
  CfbNode root = CfbStorage(u"", {CfbStream(u"Workbook", std::string(5000, 'w')),
                                  CfbStorage(u"VBA", std::move(modules)), CfbStream(u"Ctls", "c")});
  // Shifts 9 and 12 give 512-byte and 4096-byte sectors.
  for (unsigned shift : {9u, 12u}) {
    SCOPED_TRACE(shift);
    CfbLayout layout;
    const std::string file = korvessa::WriteCompoundFile(root, shift, &layout);
    // Asking for the layout must not change the bytes that are written.
    EXPECT_EQ(file, korvessa::WriteCompoundFile(root, shift));
    const std::vector<DirEntry> dir = Directory(file, layout);
    // The 12 entries are the root, the three top-level children and the eight modules.
    ASSERT_EQ(dir.size(), 12u);
    EXPECT_EQ(dir[0].name, u"Root Entry");
    EXPECT_EQ(dir[0].type, 5);

    std::vector<std::u16string> top;
    InOrder(dir, dir[0].child, top);
    EXPECT_EQ(top, (std::vector<std::u16string>{u"VBA", u"Ctls", u"Workbook"}));
    std::uint32_t vba = 0;
    for (std::uint32_t e = 0; e < dir.size(); ++e) {
      if (dir[e].name == u"VBA") vba = e;
    }
    // Type 1 is a storage, while the root entry is type 5.
    ASSERT_EQ(dir[vba].type, 1);
    std::vector<std::u16string> inside;
    InOrder(dir, dir[vba].child, inside);
    EXPECT_EQ(inside,
              (std::vector<std::u16string>{u"a", u"dir", u"Sheet1", u"Sheet2", u"sheet10",
                                           u"PROJECTwm", u"ThisWorkbook", u"_VBA_PROJECT"}));
  }
}

// A 32-unit name cannot fit in the 64-byte name field with its terminator, and a shift of 10 is
// not an accepted sector size.
TEST(CompoundFileWriter, RefusesWhatTheFormatCannotHold) {
  EXPECT_THROW(
      korvessa::WriteCompoundFile(CfbStorage(u"", {CfbStream(std::u16string(32, u'n'), "x")})),
      std::invalid_argument);
  EXPECT_THROW(korvessa::WriteCompoundFile(CfbStorage(u"", {}), 10), std::invalid_argument);
}

}  // namespace
