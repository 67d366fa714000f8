// Reading streams out of a compound file (the container of .xls workbooks)
// held in memory. Only what a workbook reader needs: the streams directly
// under the root storage, found by name.
//
// The file is untrusted: every sector number is checked against the file,
// every chain is walked with a visited mark so that a cycle ends it, and a
// stream is read only when its chain covers its size. Nothing is allocated
// from a size that the file's own bytes cannot back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvessa {

enum class CompoundFileStatus {
  kOk,
  kNotCompoundFile,  // no compound file signature
  kCorrupt,          // a compound file whose structure does not hold together
};

// A non-owning view of a compound file: the bytes passed to Open must outlive
// it.
class CompoundFile {
 public:
  static constexpr std::uint32_t kNoEntry = 0xFFFFFFFF;

  // Checks the header and reads the allocation tables and the directory.
  CompoundFileStatus Open(std::string_view fileBytes);

  // The directory entry of the stream `name` directly under the root storage
  // (names compare without regard to case), or kNoEntry.
  std::uint32_t FindRootStream(std::u16string_view name) const;

  // The whole stream of a directory entry that FindRootStream returned.
  CompoundFileStatus ReadStream(std::uint32_t entry, std::string& out) const;
  // The same as views: the runs of the stream's bytes, in order, where they
  // lie in the file (writers mostly store a stream in a few runs of sectors
  // that follow one another). A stream in the mini stream, or in more than
  // maxRuns runs, is copied into `storage` and is its one run. The checks are
  // those of ReadStream.
  CompoundFileStatus StreamRuns(std::uint32_t entry, std::size_t maxRuns,
                                std::vector<std::string_view>& runs, std::string& storage) const;

 private:
  struct Entry {
    std::uint8_t nameLength = 0;  // in UTF-16 units; 0 when the stored name is malformed
    std::uint8_t type = 0;        // 1 storage, 2 stream, 5 root
    std::uint32_t left = kNoEntry;
    std::uint32_t right = kNoEntry;
    std::uint32_t child = kNoEntry;
    std::uint32_t start = 0;
    std::uint64_t size = 0;
  };

  std::string_view SectorBytes(std::uint32_t sector) const;
  CompoundFileStatus ReadFatChain(std::uint32_t start, std::uint64_t size, std::string& out) const;
  CompoundFileStatus FatChainRuns(std::uint32_t start, std::uint64_t size, std::size_t maxRuns,
                                  std::vector<std::string_view>& runs) const;
  CompoundFileStatus ReadFatChainToEnd(std::uint32_t start, std::string& out) const;
  CompoundFileStatus ReadMiniChain(std::uint32_t start, std::uint64_t size, std::string& out) const;
  CompoundFileStatus ReadFat(std::string_view header);
  CompoundFileStatus ReadDirectory(std::uint32_t firstSector);
  bool NameEquals(std::uint32_t entry, std::u16string_view name) const;

  std::string_view file_;
  std::uint32_t sectorShift_ = 9;
  std::uint32_t sectorCount_ = 0;
  bool version3_ = true;
  std::vector<std::uint32_t> fat_;
  std::uint32_t firstMiniFatSector_ = 0;
  std::string directory_;  // the directory's bytes, for the entries' names
  std::vector<Entry> entries_;
};

}  // namespace korvessa
