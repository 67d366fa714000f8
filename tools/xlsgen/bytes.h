// Little-endian byte building for the binary formats of the template workbook.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace xlsgen {

using Bytes = std::string;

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
  void F64(double v);
  void Raw(std::string_view bytes) { out_.append(bytes); }
  void Zeros(std::size_t n) { out_.append(n, '\0'); }
  // Pads with zero bytes up to the next multiple of `alignment`.
  void Align(std::size_t alignment) {
    while (out_.size() % alignment != 0) U8(0);
  }
  // Overwrites a 16/32-bit value written earlier (lengths known only later).
  void PatchU8(std::size_t at, unsigned v) { out_[at] = static_cast<char>(v & 0xFF); }
  void PatchU16(std::size_t at, unsigned v) {
    out_[at] = static_cast<char>(v & 0xFF);
    out_[at + 1] = static_cast<char>((v >> 8) & 0xFF);
  }
  void PatchU32(std::size_t at, std::uint32_t v) {
    PatchU16(at, v & 0xFFFF);
    PatchU16(at + 2, v >> 16);
  }
  std::size_t Size() const { return out_.size(); }
  const Bytes& Data() const { return out_; }
  Bytes Take() { return std::move(out_); }

 private:
  Bytes out_;
};

inline void ByteWriter::F64(double v) {
  std::uint64_t bits;
  static_assert(sizeof bits == sizeof v);
  std::memcpy(&bits, &v, sizeof bits);
  U32(static_cast<std::uint32_t>(bits));
  U32(static_cast<std::uint32_t>(bits >> 32));
}

// UTF-16LE code units of a UTF-8 text (the generator's inputs are UTF-8).
std::u16string Utf8ToUtf16(std::string_view utf8);
Bytes Utf16Le(std::u16string_view text);
// GBK (code page 936) bytes of a UTF-8 text; throws when a character has none.
Bytes Utf8ToGbk(std::string_view utf8);

}  // namespace xlsgen
