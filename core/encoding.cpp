#include "core/encoding.h"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/unorm2.h>
#include <unicode/uset.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <cstdint>
#include <memory>
#include <new>
#include <optional>

namespace korvessa {
namespace {

constexpr const char* kGbkConverter = "windows-936-2000";

// ICU counts in 32 bits; no text the program converts comes near this.
constexpr size_t kMaxUnits = INT32_MAX / 3;

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// ICU says "no memory" by its status; the program says it by std::bad_alloc,
// so that a conversion that ran short of memory is never taken for a text
// that cannot be converted.
void ThrowIfOutOfMemory(UErrorCode status) {
  if (status == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
}

// A lenient converter replaces what it cannot convert (U+FFFD for bytes that
// are not GBK, "?" for characters without a GBK form); a strict one stops.
Converter OpenGbk(bool strict) {
  UErrorCode status = U_ZERO_ERROR;
  Converter converter(ucnv_open(kGbkConverter, &status));
  ThrowIfOutOfMemory(status);
  if (U_FAILURE(status)) return nullptr;
  if (strict) {
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                        &status);
    ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                          &status);
  } else {
    ucnv_setSubstChars(converter.get(), "?", 1, &status);
  }
  if (U_FAILURE(status)) return nullptr;
  return converter;
}

// A converter keeps state between calls and must not be shared between
// threads: each thread opens its own on first use and keeps it.
UConverter* LenientGbk() {
  thread_local Converter converter = OpenGbk(false);
  return converter.get();
}

UConverter* StrictGbk() {
  thread_local Converter converter = OpenGbk(true);
  return converter.get();
}

// The units of the GBK bytes (all of them, zero bytes included), or nothing
// when the converter gives up.
std::optional<std::u16string> Decode(UConverter* converter, TextView bytes) {
  if (converter == nullptr || bytes.size() > kMaxUnits) return std::nullopt;
  if (bytes.empty()) return std::u16string();
  // One GBK byte never gives more than one UTF-16 unit.
  std::u16string out(bytes.size(), u'\0');
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = ucnv_toUChars(converter, out.data(), static_cast<int32_t>(out.size()),
                                       bytes.data(), static_cast<int32_t>(bytes.size()), &status);
  ThrowIfOutOfMemory(status);
  if (U_FAILURE(status)) return std::nullopt;
  out.resize(static_cast<size_t>(length));
  return out;
}

// The GBK bytes of the units, or nothing when the converter gives up.
std::optional<Text> Encode(UConverter* converter, std::u16string_view units) {
  if (converter == nullptr || units.size() > kMaxUnits) return std::nullopt;
  if (units.empty()) return Text();
  // At most two bytes per unit.
  Text out(units.size() * 2, '\0');
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = ucnv_fromUChars(converter, out.data(), static_cast<int32_t>(out.size()),
                                         units.data(), static_cast<int32_t>(units.size()), &status);
  ThrowIfOutOfMemory(status);
  if (U_FAILURE(status)) return std::nullopt;
  out.resize(static_cast<size_t>(length));
  return out;
}

// UTF-8 of UTF-16 units; a lone surrogate (no GBK text gives one) becomes
// U+FFFD.
std::string Utf16ToUtf8(std::u16string_view units) {
  if (units.empty() || units.size() > kMaxUnits) return {};
  std::string out(units.size() * 3, '\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, units.data(),
                     static_cast<int32_t>(units.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<size_t>(length));
  return out;
}

// UTF-16 of well-formed UTF-8; nothing for anything else (a cut-off or
// overlong sequence, a surrogate, a value above U+10FFFF).
std::optional<std::u16string> Utf8ToUtf16(std::string_view utf8) {
  if (utf8.size() > kMaxUnits) return std::nullopt;
  if (utf8.empty()) return std::u16string();
  // Never more units than bytes.
  std::u16string out(utf8.size(), u'\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8(out.data(), static_cast<int32_t>(out.size()), &length, utf8.data(),
                static_cast<int32_t>(utf8.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  out.resize(static_cast<size_t>(length));
  return out;
}

// The characters that have a GBK form of their own; a base letter and a
// combining mark are joined only when the joined character is among them.
const USet* GbkCharacters() {
  static const USet* set = [] {
    USet* s = uset_openEmpty();
    Converter converter = OpenGbk(false);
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
bool HasCombiningMark(std::u16string_view units) {
  for (char16_t u : units) {
    if (u >= 0x0300 && u_getCombiningClass(u) != 0) return true;
  }
  return false;
}

std::u16string ComposePairs(std::u16string_view units) {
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
  return Decode(LenientGbk(), text.substr(0, text.find('\0'))).value_or(std::u16string());
}

Text Utf16ToGbk(std::u16string_view units, bool bestFit) {
  UConverter* converter = LenientGbk();
  if (converter == nullptr) return {};
  ucnv_setFallback(converter, bestFit);
  if (!HasCombiningMark(units)) return Encode(converter, units).value_or(Text());
  return Encode(converter, ComposePairs(units)).value_or(Text());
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

std::string GbkToUtf8(TextView text) { return Utf16ToUtf8(GbkToUtf16(text)); }

std::optional<std::string> GbkToUtf8Exact(TextView text) {
  std::optional<std::u16string> units = Decode(StrictGbk(), text);
  if (!units) return std::nullopt;
  return Utf16ToUtf8(*units);
}

std::optional<Text> Utf8ToGbkExact(std::string_view utf8) {
  std::optional<std::u16string> units = Utf8ToUtf16(utf8);
  if (!units) return std::nullopt;
  UConverter* converter = StrictGbk();
  std::optional<Text> gbk = Encode(converter, *units);
  if (!gbk) return std::nullopt;
  // The converter drops some characters it has no form for (zero-width and
  // other invisible ones) instead of stopping: only a text that converts back
  // to the same characters is exact.
  std::optional<std::u16string> back = Decode(converter, *gbk);
  if (!back || *back != *units) return std::nullopt;
  return gbk;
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
