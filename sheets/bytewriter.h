// Little-endian byte building for the binary formats the project writes
// (compound files, BIFF8 records). Bytes are held in a std::string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace korvessa {

class ByteWriter {
 public:
  void U8(unsigned v) { out_.push_back(static_cast<char>(v & 0xFF)); }
  void U16(unsigned v) {
    U8(v);
    U8(v >> 8);
  }
  void U32(std::uint32_t v) {
    U16(v & 0xFFFF);
    U16(v >> 16);
  }
  // An IEEE 754 double, as BIFF8 stores numbers.
  void F64(double v) {
    std::uint64_t bits;
    static_assert(sizeof bits == sizeof v);
    std::memcpy(&bits, &v, sizeof bits);
    U32(static_cast<std::uint32_t>(bits));
    U32(static_cast<std::uint32_t>(bits >> 32));
  }
  void Raw(std::string_view bytes) { out_.append(bytes); }
  void Zeros(std::size_t n) { out_.append(n, '\0'); }
  // Pads with zero bytes up to the next multiple of `alignment`.
  void Align(std::size_t alignment) {
    while (out_.size() % alignment != 0) U8(0);
  }
  // Overwrites a value written earlier (lengths and offsets known only later).
  void PatchU8(std::size_t at, unsigned v) { out_.at(at) = static_cast<char>(v & 0xFF); }
  void PatchU16(std::size_t at, unsigned v) {
    PatchU8(at, v);
    PatchU8(at + 1, v >> 8);
  }
  void PatchU32(std::size_t at, std::uint32_t v) {
    PatchU16(at, v & 0xFFFF);
    PatchU16(at + 2, v >> 16);
  }
  std::size_t Size() const { return out_.size(); }
  const std::string& Data() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

// The same encodings as short strings, for building bytes by concatenation.
inline std::string Le16(unsigned v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}
inline std::string Le32(std::uint32_t v) { return Le16(v & 0xFFFF) + Le16(v >> 16); }
inline std::string LeF64(double v) {
  ByteWriter w;
  w.F64(v);
  return w.Take();
}

}  // namespace korvessa
