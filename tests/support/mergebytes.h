// Report files held in memory, merged through the engine as the window and
// korvessa-merge merge them: the files' bytes in the order given.
#pragma once

#include <vector>

#include "core/text.h"
#include "merge/merge.h"
#include "merge/tablemodel.h"

namespace korvessa::testing {

// Adds the files to `table` with a sink that never stops the run.
MergeResult MergeBytes(const std::vector<ByteBlock>& files, KeywordTableModel& table,
                       const MergeOptions& options = {});

// The rows of the table the engine builds from the files.
std::vector<std::vector<Text>> MergedRows(const std::vector<ByteBlock>& files);

// The export text of that table: what ⑤ and korvessa-merge write.
Text MergedExportText(const std::vector<ByteBlock>& files, const MergeOptions& options = {});

}  // namespace korvessa::testing
