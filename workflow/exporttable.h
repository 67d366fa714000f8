// The keyword table as the window shows it, rendered for the export.
#pragma once

#include "core/text.h"

namespace korvessa {

// Reads `table` (a list view) and renders its export text, reporting progress
// on `bar` and `label`, which then reads "整合完毕".
Text ExportTable(TextView table, TextView bar, TextView label);

}  // namespace korvessa
