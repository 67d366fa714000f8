// Where a character starts in a GBK byte string, and how many bytes it takes.
//
// Every scan over GBK bytes in the program steps by characters, so that the
// second byte of a double-byte character is never taken for a character of
// its own: second bytes run from 0x40 to 0xFE and include "\" (0x5C), "|",
// "[", letters and digits, so a byte-wise search would find separators,
// quotes and matches inside Chinese characters. Two rules decide which bytes
// start a double-byte character:
//
// The text rule: a byte of 0x80 or more starts a double-byte character
// together with the byte after it; every other byte is a character of its
// own. A lead byte that is the last byte of a text has no partner and is
// "dangling"; each operation says what it does with one. The text primitives
// (core/text.h) are defined by this rule, and every scan over texts (report
// cells and lines, keywords, marker text, export rows) follows it, so that the
// program's own scans cut a text exactly where the primitives do.
//
// The file-name rule: a byte from 0x81 to 0xFE starts a double-byte character
// together with the byte after it; every other byte is a character of its own.
// This is code page 936's own lead-byte table: 0x80 alone is the euro sign, a
// single-byte character. Paths and file names are handed to the file system,
// which reads them by that table, so a "\" right after a euro sign is a real
// separator there. Scans over paths (separators, the folder and the name part,
// name patterns, the native form of a path) follow this rule.
//
// The two rules differ only in 0x80. The text rule is what the text
// primitives have always done and what reports and pages are cut by; the
// file-name rule is what the file system does with the same bytes. Neither can
// take the other's place without changing one of those results.
//
// Lengths and positions stay in bytes; these functions only say how far one
// character reaches.
#pragma once

#include <cstddef>
#include <string_view>

namespace korvessa {

// ---- the text rule -------------------------------------------------------

// True when c starts a double-byte character of a text (c >= 0x80).
constexpr bool IsTextLeadByte(char c) { return static_cast<unsigned char>(c) >= 0x80; }

// Bytes of the text character that starts with c: 1, or 2 for a lead byte. A
// lead byte in the last position still counts 2, so a caller stepping with it
// runs past the end and can treat the byte as dangling.
constexpr std::size_t TextCharWidth(char c) { return IsTextLeadByte(c) ? 2 : 1; }

// True when the character starting at pos is a lead byte with no partner: pos
// is the text's last byte and a lead byte.
constexpr bool IsDanglingLeadByte(std::string_view text, std::size_t pos) {
  return pos + 1 == text.size() && IsTextLeadByte(text[pos]);
}

// ---- the file-name rule --------------------------------------------------

// True when c starts a double-byte character of a file name or path (c from
// 0x81 to 0xFE; 0x80, the euro sign, stands alone). 0xFF is no GBK lead byte
// either.
constexpr bool IsFileNameLeadByte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b >= 0x81 && b <= 0xFE;
}

// Bytes of the file-name character that starts with c: 1, or 2 for a lead
// byte (which, last in a name, runs past its end).
constexpr std::size_t FileNameCharWidth(char c) { return IsFileNameLeadByte(c) ? 2 : 1; }

}  // namespace korvessa
