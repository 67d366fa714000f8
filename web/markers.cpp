/*
 * Cuts out the text between two markers. The quote placeholder in each marker becomes a double
 * quote, replaced case-sensitively whatever ignoreCase says. The right marker is searched for only
 * from where the left one ends, so the two never overlap.
 */
#include "web/markers.h"

#include "web/webtexts.h"

namespace korvessa {

Text TextBetween(TextView text, TextView leftMarker, TextView rightMarker,
                 std::optional<int> startPosition, bool ignoreCase) {
  const Text left = ReplaceText(leftMarker, webtexts::kQuoteMarker, "\"", std::nullopt,
                                std::nullopt, /*caseSensitive=*/true);
  const Text right = ReplaceText(rightMarker, webtexts::kQuoteMarker, "\"", std::nullopt,
                                 std::nullopt, /*caseSensitive=*/true);
  const int leftAt = FindText(text, left, startPosition, ignoreCase);
  if (leftAt == -1) return {};
  const int valueStart = leftAt + TextLength(left);
  const int rightAt = FindText(text, right, valueStart, ignoreCase);
  if (rightAt == -1) return {};
  return TextMid(text, valueStart, rightAt - valueStart);
}

}  // namespace korvessa
