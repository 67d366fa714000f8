// Character stepping shared by the scanning operations of core/.
//
// Internal to core/: other layers use the operations declared in core/text.h.
#pragma once

#include <climits>
#include <cstddef>
#include <string>
#include <string_view>

namespace korvessa::charstep {

// A byte of 0x80 or more starts a two-byte character.
inline bool IsLeadByte(char c) { return static_cast<unsigned char>(c) >= 0x80; }

// Bytes of the character starting at pos: 1, or 2 for a double-byte character.
// A lead byte in the last position still counts 2, so callers see it run past
// the end and can treat it as dangling.
inline std::size_t CharWidth(char c) { return IsLeadByte(c) ? 2 : 1; }

// True when the character at pos is a lead byte with no partner after it.
inline bool IsDangling(std::string_view text, std::size_t pos) {
  return pos + 1 == text.size() && IsLeadByte(text[pos]);
}

inline unsigned char FoldAscii(char c) {
  const auto b = static_cast<unsigned char>(c);
  return (b >= 'A' && b <= 'Z') ? static_cast<unsigned char>(b + ('a' - 'A')) : b;
}

// Compares n bytes; with ignoreCase ASCII letters match in either case, byte by
// byte, the second byte of a double-byte character included.
inline bool BytesMatch(const char* a, const char* b, std::size_t n, bool ignoreCase) {
  if (!ignoreCase) {
    return std::char_traits<char>::compare(a, b, n) == 0;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) {
      return false;
    }
  }
  return true;
}

// Sizes are reported as int; texts beyond 2 GiB are clamped rather than wrapped.
inline int ClampSize(std::size_t n) {
  return n > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
}

}  // namespace korvessa::charstep
