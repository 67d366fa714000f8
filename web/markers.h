// Cutting a value out of a page between two marker texts.
#pragma once

#include <optional>

#include "core/text.h"

namespace korvessa {

// The bytes between the first leftMarker at or after startPosition and the
// first rightMarker after it; empty when either is missing. In both markers
// the placeholder "#引号" (in GBK) stands for a double quote.
Text TextBetween(TextView text, TextView leftMarker, TextView rightMarker,
                 std::optional<int> startPosition = std::nullopt, bool ignoreCase = false);

}  // namespace korvessa
