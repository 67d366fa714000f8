// Cookie texts: "name=value" items joined by "; ".
#pragma once

#include "core/text.h"

namespace korvessa {

// Merges the cookies a response set (incoming) into the ones the caller holds
// (existing): received items first, then the old items whose names were not
// received, without items whose value is "deleted". Both variables lose their
// blanks; existing receives the merged text, and a copy of it is returned.
Text MergeCookies(Text& existing, Text& incoming);

// The text before the item's first "=", or the whole item, trimmed of blanks.
Text CookieName(TextView item);

bool HasCookieName(const TextList& list, TextView name);

// The pieces of text between separators, each kept at its first occurrence
// (exact comparison), joined again by the separator.
Text DistinctItems(TextView text, TextView separator);

// 1-based index of the first item equal to text, or -1.
int FindListItem(const TextList& list, TextView text);

}  // namespace korvessa
