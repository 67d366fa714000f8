#include "web/charset.h"

#include <unicode/ucnv.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "core/encoding.h"

namespace korvessa {
namespace {

struct Alias {
  std::string_view label;
  const char* converter;
};

// The program's own code page; pages in it are converted by core/encoding.h.
constexpr const char* kProgramCodePage = "";

// Labels whose meaning on the desktop differs from ICU's own alias table: the
// GB family is code page 936 there (ICU would take gb2312 as strict EUC-CN),
// the Latin-1 names are windows-1252, the Korean names the unified Hangul page.
constexpr std::array kAliases{
    Alias{"gbk", kProgramCodePage},        Alias{"gb2312", kProgramCodePage},
    Alias{"x-gbk", kProgramCodePage},      Alias{"cp936", kProgramCodePage},
    Alias{"chinese", kProgramCodePage},    Alias{"csgb2312", kProgramCodePage},
    Alias{"gb_2312-80", kProgramCodePage}, Alias{"iso-ir-58", kProgramCodePage},
    Alias{"iso-8859-1", "windows-1252"},   Alias{"latin1", "windows-1252"},
    Alias{"us-ascii", "windows-1252"},     Alias{"ascii", "windows-1252"},
    Alias{"euc-kr", "windows-949-2000"},   Alias{"ks_c_5601-1987", "windows-949-2000"},
    Alias{"korean", "windows-949-2000"},   Alias{"unicode", "UTF-16LE"},
};

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

}  // namespace

std::optional<Text> DecodeInCharset(std::string_view body, std::string_view name) {
  // The converter works on 32-bit counts; no page comes near that size.
  if (name.empty() || name.size() > 60 || name.find('\0') != std::string_view::npos ||
      body.size() > (1u << 29)) {
    return std::nullopt;
  }
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  });
  std::string converterName = lower;
  for (const Alias& alias : kAliases) {
    if (alias.label == lower) converterName = alias.converter;
  }

  if (converterName == kProgramCodePage) {
    // Bytes that are not GBK come back as "?", as from any other page.
    Text text = Utf16ToGbk(GbkToUtf16(body));
    return text.substr(0, text.find('\0'));
  }

  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterCloser> converter(ucnv_open(converterName.c_str(), &status));
  if (U_FAILURE(status) || !converter) return std::nullopt;

  std::u16string units;
  if (!body.empty()) {
    // At most two units per input byte for every converter ICU offers.
    units.resize(body.size() * 2 + 2);
    status = U_ZERO_ERROR;
    int32_t length =
        ucnv_toUChars(converter.get(), units.data(), static_cast<int32_t>(units.size()),
                      body.data(), static_cast<int32_t>(body.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      units.resize(static_cast<size_t>(length) + 1);
      status = U_ZERO_ERROR;
      length = ucnv_toUChars(converter.get(), units.data(), static_cast<int32_t>(units.size()),
                             body.data(), static_cast<int32_t>(body.size()), &status);
    }
    if (U_FAILURE(status)) return Text();
    units.resize(static_cast<size_t>(length));
  }
  Text text = Utf16ToGbk(units);
  return text.substr(0, text.find('\0'));
}

}  // namespace korvessa
