/*
 * Merges cookie texts made of "name=value" items. MergeCookies strips the blanks from both texts
 * and splits them on ";". It keeps every incoming item and adds each old item whose name
 * HasCookieName does not find among them. DistinctItems then drops exact repeats, using
 * FindListItem to spot them.
 */
#include "web/cookies.h"

namespace korvessa {

Text MergeCookies(Text& existing, Text& incoming) {
  existing = RemoveAllSpaces(existing);
  incoming = RemoveAllSpaces(incoming);
  const TextList oldItems = SplitText(existing, ";");
  TextList merged = SplitText(incoming, ";");
  for (const Text& item : oldItems) {
    if (!HasCookieName(merged, CookieName(item))) TextListAppend(merged, item);
  }
  Text rebuilt;
  for (const Text& item : merged) {
    // An item ending in "=deleted" is left out, whether it came in or was already held.
    if (TextEqual(TextRight(item, 8), "=deleted")) continue;
    rebuilt += item;
    rebuilt += "; ";
  }
  // Cutting two characters removes the trailing "; " before the repeats are dropped.
  existing = DistinctItems(TextLeft(rebuilt, TextLength(rebuilt) - 2), "; ");
  return existing;
}

Text CookieName(TextView item) {
  const int equalsAt = FindText(item, "=");
  if (equalsAt == -1) return TrimBothEnds(item);
  return TrimBothEnds(TextLeft(item, equalsAt - 1));
}

bool HasCookieName(const TextList& list, TextView name) {
  for (const Text& item : list) {
    if (TextEqual(CookieName(item), name)) return true;
  }
  return false;
}

Text DistinctItems(TextView text, TextView separator) {
  TextList seen;
  Text result;
  for (const Text& piece : SplitText(text, separator)) {
    if (FindListItem(seen, piece) != -1) continue;
    TextListAppend(seen, piece);
    result += piece;
    result += separator;
  }
  return TextLeft(result, TextLength(result) - TextLength(separator));
}

int FindListItem(const TextList& list, TextView text) {
  for (int i = 1; i <= TextListSize(list); ++i) {
    if (TextEqual(TextListItem(list, i), text)) return i;
  }
  return -1;
}

}  // namespace korvessa
