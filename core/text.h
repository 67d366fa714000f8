// Texts, byte blocks and text lists: the value types every layer passes around.
//
// A Text is a GBK byte string (code page 936) without embedded zero bytes. A
// ByteBlock is a counted run of bytes that may hold zeros (file contents, HTTP
// bodies, UTF-16 buffers). Both are plain std::string: an "absent" text is
// simply the empty string, so absent and empty cannot behave differently.
//
// Lengths and positions are in bytes, positions 1-based. Scanning operations
// step over double-byte characters by the text rule of core/charstep.h: a byte
// >= 0x80 starts a two-byte character together with the byte after it. A byte
// >= 0x80 that is the last byte of a text is "dangling"; each operation says
// what it does with one.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvessa {

using Text = std::string;
using ByteBlock = std::string;
using TextView = std::string_view;

// ---- texts ---------------------------------------------------------------

int TextLength(TextView text);
Text ConcatText(std::initializer_list<TextView> parts);
template <typename... Parts>
Text ConcatText(const Parts&... parts) {
  return ConcatText({TextView(parts)...});
}
bool TextEqual(TextView a, TextView b);
// Only the sign matters; callers test zero / non-zero.
int CompareText(TextView a, TextView b, bool caseSensitive);

// Cut by bytes; may split a double-byte character.
Text TextLeft(TextView text, int n);
Text TextRight(TextView text, int n);
Text TextMid(TextView text, int start, int n);

// 1-based byte position of the first match at a character start, or -1.
int FindText(TextView text, TextView sought, std::optional<int> start = std::nullopt,
             bool ignoreCase = false);

// Blanks are the ASCII space and the full-width space 0xA1 0xA1, nothing else.
Text TrimBothEnds(TextView text);
Text RemoveAllSpaces(TextView text);

Text ReplaceText(TextView text, TextView old, TextView replacement = {},
                 std::optional<int> start = std::nullopt, std::optional<int> count = std::nullopt,
                 bool caseSensitive = false);

// ---- text lists (indexed from 1) ----------------------------------------

using TextList = std::vector<Text>;

int TextListSize(const TextList& list);
// Requires 1 <= index <= size; anything else stops the program.
const Text& TextListItem(const TextList& list, int index);
void TextListAppend(TextList& list, TextView text);
void TextListClear(TextList& list);

TextList SplitText(TextView text, TextView separator = ",",
                   std::optional<int> maxCount = std::nullopt);

// ---- numbers --------------------------------------------------------------

double TextToNumber(TextView text);
Text NumberToText(int value);
Text NumberToText(double value);
double RoundNumber(double x, int places);
int BitOr(std::initializer_list<int> values);
template <typename... Ints>
int BitOr(int first, Ints... rest) {
  return BitOr({first, static_cast<int>(rest)...});
}

// ---- byte blocks ----------------------------------------------------------

ByteBlock TextToBytes(TextView text);
// The bytes before the first zero byte, or all of them.
Text BytesToText(std::string_view block);
Text BytesToText(ByteBlock&& block);
// Without this a string literal would fit both overloads above equally well.
inline Text BytesToText(const char* block) { return BytesToText(std::string_view(block)); }
int BytesLength(std::string_view block);
ByteBlock BytesLeft(std::string_view block, int n);
ByteBlock BlankBytes(int n);
ByteBlock ConcatBytes(std::initializer_list<std::string_view> blocks);
template <typename... Blocks>
ByteBlock ConcatBytes(const Blocks&... blocks) {
  return ConcatBytes({std::string_view(blocks)...});
}
ByteBlock BytesFromAddress(const void* address, int length);

}  // namespace korvessa
