// Decoding a page body in the character set that the page declares.
#pragma once

#include <optional>
#include <string_view>

#include "core/text.h"

namespace korvessa {

// The body decoded in the named character set and returned as GBK text up to
// its first zero byte. Names are matched without regard to case, the way the
// desktop's character-set table knows them (so "gb2312" means code page 936,
// "iso-8859-1" means windows-1252). nullopt when the name is unknown.
std::optional<Text> DecodeInCharset(std::string_view body, std::string_view name);

}  // namespace korvessa
