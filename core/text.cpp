#include "core/text.h"

#include <algorithm>
#include <cstdint>

#include "core/bytecompare.h"
#include "core/charstep.h"

namespace korvessa {

using bytecompare::BytesMatch;
using bytecompare::ClampSize;
using bytecompare::FoldAscii;

namespace {

// The ASCII space or the full-width space 0xA1 0xA1; returns its width, or 0.
std::size_t BlankWidth(TextView text, std::size_t pos) {
  if (text[pos] == ' ') {
    return 1;
  }
  if (pos + 1 < text.size() && text[pos] == '\xA1' && text[pos + 1] == '\xA1') {
    return 2;
  }
  return 0;
}

}  // namespace

int TextLength(TextView text) { return ClampSize(text.size()); }

Text ConcatText(std::initializer_list<TextView> parts) {
  std::size_t total = 0;
  for (TextView part : parts) {
    total += part.size();
  }
  Text result;
  result.reserve(total);
  for (TextView part : parts) {
    result.append(part);
  }
  return result;
}

bool TextEqual(TextView a, TextView b) { return a == b; }

int CompareText(TextView a, TextView b, bool caseSensitive) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const unsigned char x = caseSensitive ? static_cast<unsigned char>(a[i]) : FoldAscii(a[i]);
    const unsigned char y = caseSensitive ? static_cast<unsigned char>(b[i]) : FoldAscii(b[i]);
    if (x != y) {
      return x < y ? -1 : 1;
    }
  }
  if (a.size() == b.size()) {
    return 0;
  }
  return a.size() < b.size() ? -1 : 1;
}

Text TextLeft(TextView text, int n) {
  if (n <= 0) {
    return {};
  }
  return Text(text.substr(0, static_cast<std::size_t>(n)));
}

Text TextRight(TextView text, int n) {
  if (n <= 0) {
    return {};
  }
  const std::size_t take = std::min(static_cast<std::size_t>(n), text.size());
  return Text(text.substr(text.size() - take));
}

Text TextMid(TextView text, int start, int n) {
  // 64-bit so that start = INT_MIN cannot overflow.
  const std::int64_t p = static_cast<std::int64_t>(start) - 1;
  if (p < 0 || p >= static_cast<std::int64_t>(text.size()) || n <= 0) {
    return {};
  }
  return Text(text.substr(static_cast<std::size_t>(p), static_cast<std::size_t>(n)));
}

int FindText(TextView text, TextView sought, std::optional<int> start, bool ignoreCase) {
  std::size_t pos = 0;
  if (start && *start > 1) {
    pos = static_cast<std::size_t>(*start) - 1;
  }
  if (pos >= text.size()) {
    return -1;
  }
  // An empty sought text is "found" at the very beginning, not at the start
  // position, as long as there is anything left to search.
  if (sought.empty()) {
    return 1;
  }
  const std::size_t n = sought.size();
  while (text.size() - pos >= n) {
    if (IsDanglingLeadByte(text, pos)) {
      break;
    }
    if (BytesMatch(text.data() + pos, sought.data(), n, ignoreCase)) {
      return ClampSize(pos + 1);
    }
    pos += TextCharWidth(text[pos]);
    if (pos >= text.size()) {
      break;
    }
  }
  return -1;
}

Text TrimBothEnds(TextView text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t blank = BlankWidth(text, pos);
    if (blank == 0) {
      break;
    }
    pos += blank;
  }
  const std::size_t begin = pos;
  // Character boundaries are only known walking forward, so remember where the
  // last non-blank character ends.
  std::size_t end = begin;
  while (pos < text.size()) {
    if (IsDanglingLeadByte(text, pos)) {
      // The dangling byte goes, the blanks before it stay.
      end = pos;
      break;
    }
    const std::size_t blank = BlankWidth(text, pos);
    if (blank != 0) {
      pos += blank;
      continue;
    }
    pos += TextCharWidth(text[pos]);
    end = pos;
  }
  return Text(text.substr(begin, end - begin));
}

Text RemoveAllSpaces(TextView text) {
  Text result;
  result.reserve(text.size());
  // Runs of kept characters are copied in one piece.
  std::size_t run = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (IsDanglingLeadByte(text, pos)) {
      break;
    }
    const std::size_t blank = BlankWidth(text, pos);
    if (blank != 0) {
      result.append(text.substr(run, pos - run));
      pos += blank;
      run = pos;
      continue;
    }
    pos += TextCharWidth(text[pos]);
  }
  result.append(text.substr(run, pos - run));
  return result;
}

Text ReplaceText(TextView text, TextView old, TextView replacement, std::optional<int> start,
                 std::optional<int> count, bool caseSensitive) {
  std::size_t pos = 0;
  if (start && *start > 1) {
    pos = static_cast<std::size_t>(*start) - 1;
  }
  // A negative count is as good as none.
  const bool limited = count && *count >= 0;
  int left = limited ? *count : 0;
  if (text.empty() || old.empty() || pos >= text.size() || (limited && left == 0)) {
    return Text(text);
  }

  Text result;
  result.reserve(text.size());
  // Unmatched characters, and the bytes before the start, are copied in runs.
  std::size_t run = 0;
  const std::size_t n = old.size();
  const bool ignoreCase = !caseSensitive;
  while (pos < text.size() && text.size() - pos >= n) {
    if (IsDanglingLeadByte(text, pos)) {
      // A lead byte without its partner is not copied.
      result.append(text.substr(run, pos - run));
      return result;
    }
    if (BytesMatch(text.data() + pos, old.data(), n, ignoreCase)) {
      result.append(text.substr(run, pos - run));
      result.append(replacement);
      pos += n;
      run = pos;
      if (limited && --left == 0) {
        break;
      }
      continue;
    }
    pos += TextCharWidth(text[pos]);
  }
  result.append(text.substr(run));
  return result;
}

}  // namespace korvessa
