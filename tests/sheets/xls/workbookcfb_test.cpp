/*
 * Checks the compound-file reader against images built in memory by xlstest::CompoundFile. Named
 * streams must read back exactly in both the 512-byte and the 4096-byte sector layouts, and
 * StreamRuns must return either views into the input or a single copy. Images with patched header,
 * FAT, DIFAT, directory or mini-FAT fields, or with bytes cut off the end, must give an error
 * status and never wrong bytes. The offset helpers below map sector and entry numbers into
 * CfbImage::bytes, so a test can overwrite one 32-bit field with Patch32 before opening the image
 * again.
 */
#include "sheets/workbookcfb.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/sheets/xls/scatteredsectors.h"
#include "tests/support/xlsbuilder.h"

namespace {

using korvessa::CompoundFile;
using korvessa::CompoundFileStatus;
using xlstest::CfbImage;
using xlstest::Patch32;

// Deterministic filler bytes. Because i*31 repeats every 256 bytes, the i/251 term is what makes
// consecutive 512-byte sectors differ, so a sector read from the wrong place compares unequal.
std::string Pattern(std::size_t size, unsigned seed) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    s[i] = static_cast<char>((i * 31 + seed * 7 + i / 251) & 0xFF);
  return s;
}

// Reads `name` from `bytes`: the status of whichever step failed first.
CompoundFileStatus ReadNamed(std::string_view bytes, std::u16string_view name, std::string& out) {
  CompoundFile file;
  if (CompoundFileStatus s = file.Open(bytes); s != CompoundFileStatus::kOk) return s;
  const std::uint32_t entry = file.FindRootStream(name);
  if (entry == CompoundFile::kNoEntry) return CompoundFileStatus::kNotCompoundFile;
  return file.ReadStream(entry, out);
}

// The header takes the first sector-sized slot of the file, so sector n starts at
// (n+1)*sectorSize; with shift 9, sector 1 is at byte 1024.
std::size_t SectorOffset(const CfbImage& image, std::uint32_t sector) {
  return (std::size_t{sector} + 1) * image.sectorSize;
}

// Offset of FAT entry `sector` (the first FAT sector is sector 0).
std::size_t FatEntry(const CfbImage& image, std::uint32_t sector) {
  // This holds only for sectors listed in the first FAT sector, that is sectorSize/4 of them (128
  // at 512 bytes).
  return image.sectorSize + 4 * std::size_t{sector};
}

// Directory entries are 128 bytes each: entry 0 is the root and stream k of the builder's list is
// entry k+1.
std::size_t DirectoryEntry(const CfbImage& image, std::uint32_t entry) {
  return SectorOffset(image, image.directoryStart) + 128 * std::size_t{entry};
}

// The builder puts data of 4096 bytes or more in regular sectors and smaller non-empty data in the
// mini stream, so Cutoff and JustBelow fall on opposite sides of that boundary. Empty has no
// sectors at all.
TEST(CompoundFile, FindsAndReadsStreamsOfBothSizesAndVersions) {
  const std::vector<std::pair<std::u16string, std::string>> streams = {
      {u"Small", Pattern(100, 1)},
      {u"Big", Pattern(20000, 2)},
      {u"Cutoff", Pattern(4096, 3)},
      {u"JustBelow", Pattern(4095, 4)},
      {u"Empty", ""},
      {u"\u00E9t\u00E9", Pattern(70, 5)},
  };
  // Shift 9 writes a version 3 header and shift 12 a version 4 header.
  for (unsigned shift : {9u, 12u}) {
    SCOPED_TRACE(testing::Message() << "sector shift " << shift);
    const CfbImage image = xlstest::CompoundFile(streams, shift);
    for (const auto& [name, data] : streams) {
      SCOPED_TRACE(std::string(name.begin(), name.end()));
      // The stale contents must be replaced rather than appended to, which the Empty stream makes
      // visible.
      std::string out = "stale";
      ASSERT_EQ(ReadNamed(image.bytes, name, out), CompoundFileStatus::kOk);
      EXPECT_EQ(out, data);
    }
    std::string out;
    // Lookup ignores case, including for é and É.
    EXPECT_EQ(ReadNamed(image.bytes, u"sMALL", out), CompoundFileStatus::kOk);
    EXPECT_EQ(ReadNamed(image.bytes, u"\u00C9T\u00C9", out), CompoundFileStatus::kOk);
    EXPECT_EQ(ReadNamed(image.bytes, u"Smal", out), CompoundFileStatus::kNotCompoundFile);
    // The root entry is not a stream, so its name is not found.
    EXPECT_EQ(ReadNamed(image.bytes, u"Root Entry", out), CompoundFileStatus::kNotCompoundFile);
  }
}

TEST(CompoundFile, StreamRunsAreWhereTheSectorsLie) {
  const std::string data = Pattern(40000, 9);  // 79 sectors
  const std::size_t sectors = 79;
  const std::vector<std::vector<std::size_t>> orders = xlstest::ScatterOrders(sectors);
  // The three scatter orders are expected to leave Big in 1, 3 and 79 contiguous runs
  // respectively.
  const std::size_t expectedRuns[] = {1, 3, 79};
  for (std::size_t o = 0; o < orders.size(); ++o) {
    SCOPED_TRACE(testing::Message() << "order " << o);
    CfbImage image = xlstest::CompoundFile({{u"Small", Pattern(100, 1)}, {u"Big", data}});
    ASSERT_EQ(xlstest::ScatterStream(image, 1, orders[o]), sectors);
    CompoundFile file;
    ASSERT_EQ(file.Open(image.bytes), CompoundFileStatus::kOk);
    const std::uint32_t entry = file.FindRootStream(u"Big");
    std::string read;
    ASSERT_EQ(file.ReadStream(entry, read), CompoundFileStatus::kOk);
    EXPECT_EQ(read, data);
    // Up to the limit the runs are the file's own bytes; beyond it a copy.
    for (const std::size_t maxRuns : {std::size_t{1}, std::size_t{3}, std::size_t{64}}) {
      std::vector<std::string_view> runs;
      std::string storage = "stale";
      ASSERT_EQ(file.StreamRuns(entry, maxRuns, runs, storage), CompoundFileStatus::kOk);
      std::string joined;
      for (std::string_view run : runs) joined += run;
      EXPECT_EQ(joined, data);
      // When the run count fits within maxRuns, the runs point into image.bytes and storage is
      // cleared. Otherwise one run is returned as a copy held in storage. For example, the 3-run
      // order with maxRuns 1 gives one copied run.
      const bool inFile = expectedRuns[o] <= maxRuns;
      EXPECT_EQ(runs.size(), inFile ? expectedRuns[o] : 1u);
      EXPECT_EQ(runs[0].data() >= image.bytes.data() &&
                    runs[0].data() < image.bytes.data() + image.bytes.size(),
                inFile);
      EXPECT_EQ(storage.empty(), inFile);
    }
    // A stream in the mini stream is always copied.
    std::vector<std::string_view> runs;
    std::string storage;
    ASSERT_EQ(file.StreamRuns(file.FindRootStream(u"Small"), 64, runs, storage),
              CompoundFileStatus::kOk);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0], Pattern(100, 1));
    // The copied run must be a view of storage itself.
    EXPECT_EQ(runs[0].data(), storage.data());
  }
  // A broken chain is reported as ReadStream reports it.
  CfbImage image = xlstest::CompoundFile({{u"Big", data}});
  // With only Big present there is no mini FAT or mini stream, so Big starts at sector 2 (FAT at
  // 0, directory at 1). Its sector 42 is sent back to its first sector, which makes the chain a
  // cycle.
  Patch32(image.bytes, FatEntry(image, image.streamStarts[0] + 40), image.streamStarts[0]);
  CompoundFile file;
  ASSERT_EQ(file.Open(image.bytes), CompoundFileStatus::kOk);
  std::vector<std::string_view> runs;
  std::string storage;
  EXPECT_EQ(file.StreamRuns(file.FindRootStream(u"Big"), 64, runs, storage),
            CompoundFileStatus::kCorrupt);
}

TEST(CompoundFile, FatListedBeyondTheHeaderInDifatSectors) {
  // More than 109 FAT sectors of 512 bytes: over 7 MB of stream.
  const std::string big = Pattern(7600000, 9);
  CfbImage image = xlstest::CompoundFile({{u"Workbook", big}});
  // 7,600,000 bytes need 14,844 sectors and about 117 FAT sectors, more than the header's 109
  // slots, so a DIFAT sector must exist.
  ASSERT_NE(image.firstDifatSector, 0xFFFFFFFEu);
  std::string out;
  ASSERT_EQ(ReadNamed(image.bytes, u"Workbook", out), CompoundFileStatus::kOk);
  // EXPECT_TRUE keeps googletest from printing both 7 MB strings when they differ.
  EXPECT_TRUE(out == big);

  // A DIFAT chain that comes back to its own sector, with more FAT sectors
  // claimed than the first DIFAT sector lists.
  const std::size_t difat = SectorOffset(image, image.firstDifatSector);
  // The last four bytes of a DIFAT sector link to the next one; pointing them at the sector itself
  // creates a loop.
  Patch32(image.bytes, difat + image.sectorSize - 4, image.firstDifatSector);
  std::uint32_t fatCount = 0;
  // Reads the little-endian FAT sector count at header offset 0x2C, where the builder writes it.
  for (int i = 3; i >= 0; --i)
    fatCount = fatCount << 8 | static_cast<unsigned char>(image.bytes[0x2C + i]);
  // About 317 FAT sectors are claimed, but the header and one DIFAT sector list only 109+127, so
  // the reader has to follow the looping link and must stop with kCorrupt.
  Patch32(image.bytes, 0x2C, fatCount + 200);
  EXPECT_EQ(ReadNamed(image.bytes, u"Workbook", out), CompoundFileStatus::kCorrupt);
}

TEST(CompoundFile, BrokenStructuresAreReported) {
  // Big fills 18 sectors and Small fills 5 mini sectors. The directory holds Root (entry 0), Big
  // (1) and Small (2).
  const std::vector<std::pair<std::u16string, std::string>> streams = {{u"Big", Pattern(9000, 1)},
                                                                       {u"Small", Pattern(300, 2)}};
  const CfbImage base = xlstest::CompoundFile(streams);
  const std::uint32_t bigStart = base.streamStarts[0];
  const std::uint32_t smallStart = base.streamStarts[1];
  // The mini FAT is the sector after the directory's single sector.
  const std::size_t miniFat = SectorOffset(base, base.directoryStart + 1);

  struct Case {
    const char* what;
    std::u16string stream;
    // The lambdas capture nothing, so they convert to plain function pointers. They receive the
    // bytes, the image, Big's and Small's first sectors, and the mini FAT's byte offset.
    void (*patch)(std::string&, const CfbImage&, std::uint32_t, std::uint32_t, std::size_t);
    CompoundFileStatus expected;
  };
  // Offsets follow the builder's layout: 0x1A is the major version, 0x1E the sector shift, 0x2C
  // the FAT count and 0x4C the first header DIFAT entry. In a directory entry, +120 is the low
  // word of the size. In the mini cases, Small's third mini FAT entry points back to its first, or
  // its first entry points to mini sector 4000.
  const Case cases[] = {
      {"signature", u"Big",
       [](std::string& b, const CfbImage&, std::uint32_t, std::uint32_t, std::size_t) {
         b[7] = 'x';
       },
       CompoundFileStatus::kNotCompoundFile},
      {"header cut", u"Big",
       [](std::string& b, const CfbImage&, std::uint32_t, std::uint32_t, std::size_t) {
         // 300 bytes is less than the 512-byte header.
         b.resize(300);
       },
       CompoundFileStatus::kCorrupt},
      {"version 2", u"Big",
       [](std::string& b, const CfbImage&, std::uint32_t, std::uint32_t, std::size_t) {
         b[0x1A] = 2;
       },
       CompoundFileStatus::kCorrupt},
      {"sector shift 10", u"Big",
       [](std::string& b, const CfbImage&, std::uint32_t, std::uint32_t, std::size_t) {
         // The reader accepts only the shifts 9 and 12.
         b[0x1E] = 10;
       },
       CompoundFileStatus::kCorrupt},
      {"FAT sector beyond the file", u"Big",
       [](std::string& b, const CfbImage&, std::uint32_t, std::uint32_t, std::size_t) {
         Patch32(b, 0x4C, 5000);
       },
       CompoundFileStatus::kCorrupt},
      {"more FAT sectors than the file has", u"Big",
       [](std::string& b, const CfbImage&, std::uint32_t, std::uint32_t, std::size_t) {
         Patch32(b, 0x2C, 0x7FFFFFFF);
       },
       CompoundFileStatus::kCorrupt},
      {"cycle in a stream's chain", u"Big",
       [](std::string& b, const CfbImage& i, std::uint32_t big, std::uint32_t, std::size_t) {
         Patch32(b, FatEntry(i, big + 3), big + 1);
       },
       CompoundFileStatus::kCorrupt},
      {"stream chain ends early", u"Big",
       [](std::string& b, const CfbImage& i, std::uint32_t big, std::uint32_t, std::size_t) {
         // The chain stops after 4 of Big's 18 sectors.
         Patch32(b, FatEntry(i, big + 3), 0xFFFFFFFE);
       },
       CompoundFileStatus::kCorrupt},
      {"stream chain leaves the file", u"Big",
       [](std::string& b, const CfbImage& i, std::uint32_t big, std::uint32_t, std::size_t) {
         Patch32(b, FatEntry(i, big), 0x00FFFFFF);
       },
       CompoundFileStatus::kCorrupt},
      {"cycle in the directory chain", u"Big",
       [](std::string& b, const CfbImage& i, std::uint32_t, std::uint32_t, std::size_t) {
         Patch32(b, FatEntry(i, i.directoryStart), i.directoryStart);
       },
       CompoundFileStatus::kCorrupt},
      {"stream larger than the file", u"Big",
       [](std::string& b, const CfbImage& i, std::uint32_t, std::uint32_t, std::size_t) {
         Patch32(b, DirectoryEntry(i, 1) + 120, 0x7FFFFFF0);
       },
       CompoundFileStatus::kCorrupt},
      {"cycle in a mini chain", u"Small",
       [](std::string& b, const CfbImage&, std::uint32_t, std::uint32_t small,
          std::size_t miniFat) { Patch32(b, miniFat + 4 * (small + 2), small); },
       CompoundFileStatus::kCorrupt},
      {"mini sector beyond the mini stream", u"Small",
       [](std::string& b, const CfbImage&, std::uint32_t, std::uint32_t small,
          std::size_t miniFat) { Patch32(b, miniFat + 4 * small, 4000); },
       CompoundFileStatus::kCorrupt},
      {"mini stream larger than the file", u"Small",
       [](std::string& b, const CfbImage& i, std::uint32_t, std::uint32_t, std::size_t) {
         // Entry 0 is the root, whose size is the size of the mini stream.
         Patch32(b, DirectoryEntry(i, 0) + 120, 0x7FFFFFF0);
       },
       CompoundFileStatus::kCorrupt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case patches a fresh copy, so the patches do not pile up.
    std::string bytes = base.bytes;
    c.patch(bytes, base, bigStart, smallStart, miniFat);
    std::string out;
    EXPECT_EQ(ReadNamed(bytes, c.stream, out), c.expected);
  }
}

TEST(CompoundFile, SiblingTreeWithCyclesOrDeepChains) {
  // 200 streams chained through their right pointers: deep, but walked
  // without recursion; then the last one pointing back at the first.
  std::vector<std::pair<std::u16string, std::string>> streams;
  for (int i = 0; i < 200; ++i) {
    std::string digits = std::to_string(i);
    streams.push_back({u"s" + std::u16string(digits.begin(), digits.end()), Pattern(10, i)});
  }
  CfbImage image = xlstest::CompoundFile(streams);
  xlstest::ChainRootEntries(image);
  std::string out;
  ASSERT_EQ(ReadNamed(image.bytes, u"s199", out), CompoundFileStatus::kOk);
  EXPECT_EQ(out, streams[199].second);
  // Offset 72 is the right-sibling link. The last stream's link is set to entry 1, so the sibling
  // chain becomes a cycle; a search for a missing name must still end.
  Patch32(image.bytes, DirectoryEntry(image, 200) + 72, 1);
  EXPECT_EQ(ReadNamed(image.bytes, u"s199", out), CompoundFileStatus::kOk);
  EXPECT_EQ(ReadNamed(image.bytes, u"missing", out), CompoundFileStatus::kNotCompoundFile);
}

TEST(CompoundFile, TruncatedFilesNeverGiveWrongBytes) {
  const std::vector<std::pair<std::u16string, std::string>> streams = {{u"Big", Pattern(6000, 1)},
                                                                       {u"Small", Pattern(700, 2)}};
  const std::string whole = xlstest::CompoundFile(streams).bytes;
  // Cut 0 tests empty input. Any cut that still reads kOk must produce the exact bytes.
  for (std::size_t cut = 0; cut < whole.size(); cut += 61) {
    for (const auto& [name, data] : streams) {
      std::string out;
      const CompoundFileStatus status =
          ReadNamed(std::string_view(whole).substr(0, cut), name, out);
      if (status == CompoundFileStatus::kOk) {
        EXPECT_EQ(out, data) << "cut at " << cut;
      }
    }
  }
  // Cut inside the big stream's last sector: that stream can no longer be read.
  std::string out;
  // Big's 6000 bytes fill the file's last 12 sectors (6144 bytes, 144 of them padding), so
  // removing 600 bytes takes away the end of the stream's data.
  EXPECT_EQ(ReadNamed(std::string_view(whole).substr(0, whole.size() - 600), u"Big", out),
            CompoundFileStatus::kCorrupt);
}

}  // namespace
