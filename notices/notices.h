// The two pages fetched once when the main window exists.
#pragma once

namespace korvessa {

// Writes today's and the total usage counts into the window caption.
void ShowUsageCounts();
// Opens the maker's address and closes the window when the notice page says so.
void CheckUpdateNotice();

}  // namespace korvessa
