// The one conversion between the program's GBK texts and Unicode: UTF-16 for
// the HTTP and expression engines and the widgets, UTF-8 for the file system,
// the network library and the desktop. Every layer converts through here.
//
// The code page is 936 exactly as the desktop system has it (ICU's
// "windows-936-2000"): 0x80 is the euro sign; the byte pairs of the
// user-defined areas and the free places of the symbol rows are the
// private-use characters U+E000-U+E864 (0xAAA1 is U+E000); 0xFF alone is
// U+F8F5. A lead byte followed by a byte that cannot be a second byte (below
// 0x40, 0x7F, 0xFF) is not a character.
//
// Each thread keeps its own converters, opened on first use; all functions
// may be called from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/text.h"

namespace korvessa {

// UTF-16LE bytes of the text with a two-byte terminator, or without it when
// dropTerminator is true. The empty text gives the empty block either way.
ByteBlock TextToWide(TextView text, bool dropTerminator = false);

// GBK text of the UTF-16LE units in the block (an odd last byte is ignored),
// up to the first zero unit.
Text WideToText(std::string_view block);

// The same conversions on native UTF-16 strings. GbkToUtf16 stops at the first
// zero byte; Utf16ToGbk keeps zero units (callers cut where they need to).
// Utf16ToGbk maps a character without a GBK form to a similar one where the
// code page has a fallback for it (as the desktop conversion does), unless
// bestFit is false: then every such character becomes "?".
std::u16string GbkToUtf16(TextView text);
Text Utf16ToGbk(std::u16string_view units, bool bestFit = true);

// UTF-8 form of a GBK text (for addresses handed to the network library), up
// to the first zero byte; bytes that are not GBK become U+FFFD.
std::string GbkToUtf8(TextView text);

// Exact conversions, for names that must come back byte for byte (file names,
// addresses handed to the desktop): nothing unless the whole input converts
// without loss.
//
// The UTF-8 form of GBK bytes (zero bytes included); nothing when a byte or
// byte pair is not a character of the code page, such as a lead byte without
// its second byte.
std::optional<std::string> GbkToUtf8Exact(TextView text);
// The GBK form of UTF-8 bytes; nothing when they are not well-formed UTF-8 or
// a character has no GBK form of its own (no best fit, no "?", nothing
// dropped), so that GbkToUtf8Exact of the result gives the input back.
std::optional<Text> Utf8ToGbkExact(std::string_view utf8);
// Text files saved as Unicode: a spreadsheet's "Unicode text" (UTF-16LE
// after the byte order mark FF FE) and UTF-8 after the mark EF BB BF.

// Where such a file is damaged; it is read up to there.
enum class UnicodeTextDamage {
  kNone,
  kOddByteCount,       // UTF-16 ending in half a unit
  kUnpairedSurrogate,  // UTF-16 with half of a surrogate pair
  kInvalidUtf8,        // bytes that are no UTF-8
};

struct UnicodeTextFile {
  bool unicode = false;  // the bytes started with one of the two marks
  UnicodeTextDamage damage = UnicodeTextDamage::kNone;
  std::size_t damageOffset = 0;  // of the damage, in bytes from the file's start
};

// Bytes that start with a UTF-16LE or UTF-8 byte order mark become the GBK
// text of what follows the mark, with "?" for characters GBK lacks; the text
// ends where the bytes are damaged. Bytes without a mark stay as they are:
// their encoding is not guessed.
UnicodeTextFile UnicodeTextToGbk(ByteBlock& bytes);

}  // namespace korvessa
