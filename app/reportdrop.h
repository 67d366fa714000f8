// Report files dropped on the window: each is copied into the working folder
// under its own name, then the folder is listed as button ③ lists it.
#pragma once

#include <functional>
#include <vector>

#include "core/text.h"

namespace korvessa {

// What became of one dropped path.
enum class DropOutcome {
  kCopied,        // the folder has a new file of that name
  kReplaced,      // a file of that name was there and the user chose to replace it
  kSkipped,       // a file of that name was there and the user kept it
  kAlreadyThere,  // the dropped file is the folder's own
  kFolder,        // refused: a folder
  kNotAReport,    // refused: not an .xls, .xlsx or .txt file (any letter case)
  kFailed,        // could not be read or written; nothing of it was left behind
};

// Whether the name ends in .xls, .xlsx or .txt, in any letter case.
bool IsReportFileName(TextView name);

// Asked when `name` is in the folder already: true replaces it.
using ReplaceQuestion = std::function<bool(TextView name)>;

// Copies the file at `source` (a GBK path) into `folder`, which is made when
// it is missing. The copy is written beside its place and renamed into it,
// so a failed copy leaves no file behind and a replaced one its old content.
DropOutcome AddReportFile(TextView source, TextView folder, const ReplaceQuestion& replace);

}  // namespace korvessa
