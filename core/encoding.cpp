#include "core/encoding.h"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/unorm2.h>
#include <unicode/uset.h>
#include <unicode/utf16.h>

#include <memory>

namespace korvessa {
namespace {

constexpr const char* kGbkConverter = "windows-936-2000";

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

Converter OpenGbk() {
  UErrorCode status = U_ZERO_ERROR;
  Converter converter(ucnv_open(kGbkConverter, &status));
  if (U_FAILURE(status)) return nullptr;
  return converter;
}

// The characters that have a GBK form of their own; a base letter and a
// combining mark are joined only when the joined character is among them.
const USet* GbkCharacters() {
  static const USet* set = [] {
    USet* s = uset_openEmpty();
    Converter converter = OpenGbk();
    if (converter) {
      UErrorCode status = U_ZERO_ERROR;
      ucnv_getUnicodeSet(converter.get(), s, UCNV_ROUNDTRIP_SET, &status);
    }
    uset_freeze(s);
    return s;
  }();
  return set;
}

// A base character followed by a non-spacing mark becomes the precomposed
// character when the code page has one, as the desktop conversion does before
// mapping (so "e" + U+0301 gives the GBK "é").
std::u16string ComposePairs(std::u16string_view units) {
  bool anyMark = false;
  for (char16_t u : units) {
    if (u >= 0x0300 && u_getCombiningClass(u) != 0) {
      anyMark = true;
      break;
    }
  }
  if (!anyMark) return std::u16string(units);

  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
  std::u16string out;
  out.reserve(units.size());
  size_t i = 0;
  UChar32 previous = -1;
  size_t previousAt = 0;
  while (i < units.size()) {
    UChar32 c;
    U16_NEXT(units.data(), i, units.size(), c);
    if (previous >= 0 && U_SUCCESS(status) && u_getCombiningClass(c) != 0) {
      UChar32 joined = unorm2_composePair(nfc, previous, c);
      if (joined >= 0 && uset_contains(GbkCharacters(), joined)) {
        out.resize(previousAt);
        char16_t buffer[2];
        int32_t length = 0;
        U16_APPEND_UNSAFE(buffer, length, joined);
        out.append(buffer, static_cast<size_t>(length));
        previous = joined;
        continue;
      }
    }
    previousAt = out.size();
    char16_t buffer[2];
    int32_t length = 0;
    U16_APPEND_UNSAFE(buffer, length, c);
    out.append(buffer, static_cast<size_t>(length));
    previous = c;
  }
  return out;
}

}  // namespace

std::u16string GbkToUtf16(TextView text) {
  text = text.substr(0, text.find('\0'));
  if (text.empty()) return {};
  Converter converter = OpenGbk();
  if (!converter) return {};
  std::u16string out(text.size() + 1, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = ucnv_toUChars(converter.get(), out.data(), static_cast<int32_t>(out.size()),
                                 text.data(), static_cast<int32_t>(text.size()), &status);
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<size_t>(length));
  return out;
}

Text Utf16ToGbk(std::u16string_view units, bool bestFit) {
  if (units.empty()) return {};
  Converter converter = OpenGbk();
  if (!converter) return {};
  UErrorCode status = U_ZERO_ERROR;
  ucnv_setSubstChars(converter.get(), "?", 1, &status);
  ucnv_setFallback(converter.get(), bestFit);
  std::u16string composed = ComposePairs(units);
  Text out(composed.size() * 2 + 2, '\0');
  status = U_ZERO_ERROR;
  int32_t length = ucnv_fromUChars(converter.get(), out.data(), static_cast<int32_t>(out.size()),
                                   composed.data(), static_cast<int32_t>(composed.size()), &status);
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<size_t>(length));
  return out;
}

ByteBlock TextToWide(TextView text, bool dropTerminator) {
  if (text.empty()) return {};
  std::u16string units = GbkToUtf16(text);
  if (!dropTerminator) units.push_back(u'\0');
  ByteBlock block;
  block.reserve(units.size() * 2);
  for (char16_t u : units) {
    block.push_back(static_cast<char>(u & 0xFF));
    block.push_back(static_cast<char>(u >> 8));
  }
  return block;
}

Text WideToText(std::string_view block) {
  std::u16string units;
  units.reserve(block.size() / 2);
  for (size_t i = 0; i + 1 < block.size(); i += 2) {
    char16_t u = static_cast<char16_t>(static_cast<unsigned char>(block[i]) |
                                       (static_cast<unsigned char>(block[i + 1]) << 8));
    if (u == 0) break;
    units.push_back(u);
  }
  return Utf16ToGbk(units);
}

std::string GbkToUtf8(TextView text) {
  std::u16string units = GbkToUtf16(text);
  std::string out;
  out.reserve(units.size() * 3);
  size_t i = 0;
  while (i < units.size()) {
    UChar32 c;
    U16_NEXT(units.data(), i, units.size(), c);
    if (c < 0 || U_IS_SURROGATE(c)) c = 0xFFFD;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

namespace {

constexpr std::string_view kUtf16LeMark = "\xFF\xFE";
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

// The UTF-16 units of UTF-16LE bytes, up to the first damage.
std::u16string Utf16LeUnits(std::string_view bytes, std::size_t offset, UnicodeTextFile& file) {
  const auto unit = [bytes](std::size_t at) {
    return static_cast<char16_t>(static_cast<unsigned char>(bytes[at]) |
                                 static_cast<unsigned char>(bytes[at + 1]) << 8);
  };
  std::u16string units;
  units.reserve(bytes.size() / 2);
  const std::size_t whole = bytes.size() - bytes.size() % 2;
  for (std::size_t i = 0; i < whole; i += 2) {
    const char16_t u = unit(i);
    if (!U16_IS_SURROGATE(u)) {
      units.push_back(u);
    } else if (U16_IS_LEAD(u) && whole - i >= 4 && U16_IS_TRAIL(unit(i + 2))) {
      units.push_back(u);
      units.push_back(unit(i + 2));
      i += 2;
    } else {
      file.damage = UnicodeTextDamage::kUnpairedSurrogate;
      file.damageOffset = offset + i;
      return units;
    }
  }
  if (whole != bytes.size()) {
    file.damage = UnicodeTextDamage::kOddByteCount;
    file.damageOffset = offset + whole;
  }
  return units;
}

// The UTF-16 units of UTF-8 bytes, up to the first byte that does not
// start a well-formed sequence (overlong forms, surrogates and code points
// beyond U+10FFFF are not UTF-8, nor is a sequence cut short).
std::u16string Utf8Units(std::string_view bytes, std::size_t offset, UnicodeTextFile& file) {
  std::u16string units;
  units.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t length = 0;
    char32_t c = 0;
    char32_t least = 0;
    if (lead < 0x80) {
      length = 1, c = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, c = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, c = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, c = lead & 0x07, least = 0x10000;
    }
    bool valid = length != 0 && bytes.size() - i >= length;
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      valid = (next & 0xC0) == 0x80;
      c = (c << 6) | (next & 0x3F);
    }
    if (!valid || c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      file.damage = UnicodeTextDamage::kInvalidUtf8;
      file.damageOffset = offset + i;
      return units;
    }
    i += length;
    if (c < 0x10000) {
      units.push_back(static_cast<char16_t>(c));
    } else {
      units.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
  }
  return units;
}

}  // namespace

UnicodeTextFile UnicodeTextToGbk(ByteBlock& bytes) {
  UnicodeTextFile file;
  const std::string_view view = bytes;
  std::u16string units;
  if (view.substr(0, kUtf16LeMark.size()) == kUtf16LeMark) {
    units = Utf16LeUnits(view.substr(kUtf16LeMark.size()), kUtf16LeMark.size(), file);
  } else if (view.substr(0, kUtf8Mark.size()) == kUtf8Mark) {
    units = Utf8Units(view.substr(kUtf8Mark.size()), kUtf8Mark.size(), file);
  } else {
    return file;
  }
  file.unicode = true;
  bytes = Utf16ToGbk(units, false);
  return file;
}

}  // namespace korvessa
