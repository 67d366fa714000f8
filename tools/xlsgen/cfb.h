// A compound file writer: major version 3, 512-byte sectors, 64-byte mini
// sectors below the 4096-byte cutoff. Times are left zero and the layout
// depends only on the input, so equal inputs give equal files.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "bytes.h"

namespace xlsgen {

struct CfbNode {
  std::u16string name;
  bool storage = false;
  Bytes data;                      // streams only
  std::array<unsigned char, 16> clsid{};  // storages only
  std::vector<CfbNode> children;   // storages only
};

CfbNode CfbStream(std::u16string name, Bytes data);
CfbNode CfbStorage(std::u16string name, std::vector<CfbNode> children);

// The whole file for a root storage (its name is ignored: "Root Entry").
Bytes WriteCompoundFile(const CfbNode& root);

}  // namespace xlsgen
