// Compound files whose streams lie in pieces: the sectors of a stream moved
// around among themselves, as writers leave them between other sectors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/xlsbuilder.h"

namespace xlstest {

inline std::uint32_t Read32(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

// Puts block k of stream `stream` (in regular sectors, of an image whose FAT
// is one sector) into the order[k]-th of the stream's sectors, and links its
// chain that way. Returns the number of the stream's sectors.
inline std::size_t ScatterStream(CfbImage& image, std::size_t stream,
                                 const std::vector<std::size_t>& order) {
  const std::size_t size = image.sectorSize;
  const std::size_t fat = (std::size_t{Read32(image.bytes, 0x4C)} + 1) * size;
  const auto offset = [&](std::uint32_t sector) { return (std::size_t{sector} + 1) * size; };
  std::vector<std::uint32_t> chain;
  for (std::uint32_t s = image.streamStarts[stream]; s != 0xFFFFFFFE && chain.size() < size / 4;
       s = Read32(image.bytes, fat + 4 * std::size_t{s})) {
    chain.push_back(s);
  }
  if (order.size() != chain.size()) return chain.size();
  std::vector<std::string> blocks;
  for (std::uint32_t s : chain) blocks.push_back(image.bytes.substr(offset(s), size));
  for (std::size_t k = 0; k < chain.size(); ++k) {
    const std::uint32_t to = chain[order[k]];
    image.bytes.replace(offset(to), blocks[k].size(), blocks[k]);
    Patch32(image.bytes, fat + 4 * std::size_t{to},
            k + 1 < chain.size() ? chain[order[k + 1]] : 0xFFFFFFFE);
  }
  const std::size_t directory = offset(image.directoryStart) + 128 * image.streamEntries[stream];
  Patch32(image.bytes, directory + 116, chain[order[0]]);
  return chain.size();
}

// Orders for n blocks: as they are; in three runs (the middle third last);
// backwards, every block a run of its own.
inline std::vector<std::vector<std::size_t>> ScatterOrders(std::size_t n) {
  std::vector<std::size_t> same;
  std::vector<std::size_t> thirds;
  std::vector<std::size_t> backwards;
  const std::size_t a = n / 3;
  const std::size_t b = 2 * n / 3;
  for (std::size_t k = 0; k < n; ++k) {
    same.push_back(k);
    // Blocks [0, a) stay, [a, n - (b - a)) take the places after them, and
    // the rest go between.
    thirds.push_back(k < a ? k : k < n - (b - a) ? k + (b - a) : k - (n - b));
    backwards.push_back(n - 1 - k);
  }
  return {same, thirds, backwards};
}

}  // namespace xlstest
