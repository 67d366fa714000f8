#include "system/nativepath.h"

#include "core/charstep.h"
#include "core/encoding.h"

namespace korvessa {
namespace {

bool IsAscii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

// Length of the well-formed UTF-8 sequence starting at s[i] (a byte >= 0x80),
// or 0 when it is not one: overlong forms, surrogates and values above
// U+10FFFF are not well-formed.
size_t Utf8SequenceLength(std::string_view s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (size_t k = 2; k < len; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return len;
}

void AppendEscaped(Text& out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : bytes) {
    out += kNativeByteEscape;
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  }
}

// GBK for UTF-8 text, only when converting it back gives the same bytes: a
// character that GBK lacks, or that GBK folds onto another one, has no exact
// GBK form. Nor has U+F8F5, whose GBK form is the escape byte.
std::optional<Text> ExactGbk(std::string_view utf8) {
  std::optional<Text> gbk = Utf8ToGbkExact(utf8);
  if (!gbk || gbk->find(kNativeByteEscape) != Text::npos) return std::nullopt;
  return gbk;
}

// A run of well-formed non-ASCII characters: converted whole when possible,
// otherwise character by character so that only the characters without a GBK
// form are escaped.
void AppendRun(Text& out, std::string_view run) {
  if (auto gbk = ExactGbk(run)) {
    out += *gbk;
    return;
  }
  size_t i = 0;
  while (i < run.size()) {
    size_t len = Utf8SequenceLength(run, i);
    std::string_view ch = run.substr(i, len);
    if (auto gbk = ExactGbk(ch)) {
      out += *gbk;
    } else {
      AppendEscaped(out, ch);
    }
    i += len;
  }
}

int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> NativePath(TextView gbkPath) {
  std::string out;
  out.reserve(gbkPath.size() + gbkPath.size() / 2);
  Text pending;  // GBK waiting for conversion, separators already turned
  auto flush = [&]() {
    if (pending.empty()) return true;
    if (IsAscii(pending)) {
      out += pending;
    } else {
      auto utf8 = GbkToUtf8Exact(pending);
      if (!utf8) return false;
      out += *utf8;
    }
    pending.clear();
    return true;
  };
  size_t i = 0;
  while (i < gbkPath.size()) {
    unsigned char c = static_cast<unsigned char>(gbkPath[i]);
    if (c == 0) return std::nullopt;
    if (c == 0xFF) {
      if (i + 2 >= gbkPath.size()) return std::nullopt;
      int hi = HexValue(static_cast<unsigned char>(gbkPath[i + 1]));
      int lo = HexValue(static_cast<unsigned char>(gbkPath[i + 2]));
      if (hi < 0 || lo < 0) return std::nullopt;
      if (!flush()) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 3;
    } else if (IsFileNameLeadByte(gbkPath[i])) {
      // A double-byte character; its second byte may be 0x5C, which is not a
      // separator there.
      if (i + 1 >= gbkPath.size()) return std::nullopt;
      pending.append(gbkPath.substr(i, 2));
      i += 2;
    } else {
      pending += c == '\\' ? '/' : static_cast<char>(c);
      ++i;
    }
  }
  if (!flush()) return std::nullopt;
  if (out.find('\0') != std::string::npos) return std::nullopt;
  return out;
}

Text GbkPathFromNative(std::string_view nativePath) {
  Text out;
  out.reserve(nativePath.size() + 8);
  size_t i = 0;
  while (i < nativePath.size()) {
    unsigned char c = static_cast<unsigned char>(nativePath[i]);
    if (c < 0x80) {
      // A literal backslash in a name would read back as a separator.
      if (c == '\\' || c == 0) {
        AppendEscaped(out, nativePath.substr(i, 1));
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    size_t runEnd = i;
    while (runEnd < nativePath.size() && static_cast<unsigned char>(nativePath[runEnd]) >= 0x80) {
      size_t len = Utf8SequenceLength(nativePath, runEnd);
      if (len == 0) break;
      runEnd += len;
    }
    if (runEnd == i) {
      AppendEscaped(out, nativePath.substr(i, 1));  // not UTF-8
      ++i;
      continue;
    }
    AppendRun(out, nativePath.substr(i, runEnd - i));
    i = runEnd;
  }
  return out;
}

}  // namespace korvessa
