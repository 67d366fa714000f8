// Text conversions for the generator: UTF-8 sources to UTF-16LE and GBK.
#include <iconv.h>

#include <stdexcept>

#include "bytes.h"

namespace xlsgen {

namespace {

// Converts with iconv from one encoding to another. The output buffer holds four times the input
// size plus 8 bytes, which covers UTF-16 and GBK output. Throws if the conversion stops early or
// leaves input unread, so no truncated text is returned.
Bytes Convert(std::string_view input, const char* from, const char* to) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv_open failed");
  std::string in(input);
  Bytes out(in.size() * 4 + 8, '\0');
  char* inp = in.data();
  size_t inLeft = in.size();
  char* outp = out.data();
  size_t outLeft = out.size();
  size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1) || inLeft != 0) {
    throw std::runtime_error(std::string("text not convertible to ") + to);
  }
  out.resize(out.size() - outLeft);
  return out;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
  Bytes le = Convert(utf8, "UTF-8", "UTF-16LE");
  std::u16string units;
  // Pairs bytes little-endian into units; characters outside the BMP stay as two surrogate units,
  // and an odd trailing byte is dropped.
  for (size_t i = 0; i + 1 < le.size(); i += 2) {
    units.push_back(static_cast<char16_t>(static_cast<unsigned char>(le[i]) |
                                          (static_cast<unsigned char>(le[i + 1]) << 8)));
  }
  return units;
}

Bytes Utf16Le(std::u16string_view text) {
  ByteWriter w;
  for (char16_t c : text) w.U16(c);
  return w.Take();
}

// CP936 is the code page iconv uses for GBK, so characters without a GBK form make this throw.
Bytes Utf8ToGbk(std::string_view utf8) { return Convert(utf8, "UTF-8", "CP936"); }

}  // namespace xlsgen
