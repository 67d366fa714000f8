// Byte comparison and size helpers shared by the text operations of core/.
//
// Internal to core/: other layers use the operations declared in core/text.h.
#pragma once

#include <climits>
#include <cstddef>
#include <string>

namespace korvessa::bytecompare {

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

}  // namespace korvessa::bytecompare
