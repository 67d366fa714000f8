// Report files held in memory, merged through the report source and the
// engine as the window and korvessa-merge merge them: the files' bytes in the
// order given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/text.h"
#include "merge/merge.h"
#include "merge/reportsource.h"
#include "merge/tablemodel.h"

namespace korvessa::testing {

// A report file held in memory that can fail as a file on disk does: the
// piece that holds byte `failAt` cannot be read, the file ends at `endAt`
// (as one cut short after it was opened) and a read of bytes from `throwAt`
// on throws std::runtime_error.
class BytesReportFile final : public ReportFile {
 public:
  static constexpr std::size_t kNever = std::string::npos;
  explicit BytesReportFile(std::string bytes, std::size_t failAt = kNever,
                           std::size_t endAt = kNever, std::size_t throwAt = kNever)
      : bytes_(std::move(bytes)), failAt_(failAt), endAt_(endAt), throwAt_(throwAt) {}

  std::uint64_t Size() const override { return bytes_.size(); }
  bool ReadAt(std::uint64_t offset, char* to, std::size_t size, std::size_t& got,
              std::string& error) override;

 private:
  std::string bytes_;
  std::size_t failAt_, endAt_, throwAt_;
};

// Opens file i of `files` (which must outlive the opener) as its bytes.
ReportOpener BytesOpener(const std::vector<ByteBlock>& files);

// Adds the files to `table` with a sink that never stops the run, each text
// larger than `windowBytes` read in windows of that size.
MergeResult MergeBytes(const std::vector<ByteBlock>& files, KeywordTableModel& table,
                       const MergeOptions& options = {},
                       std::size_t windowBytes = kReportWindowBytes);

// The rows of the table the engine builds from the files.
std::vector<std::vector<Text>> MergedRows(const std::vector<ByteBlock>& files);

// The export text of that table: what ⑤ and korvessa-merge write.
Text MergedExportText(const std::vector<ByteBlock>& files, const MergeOptions& options = {},
                      std::size_t windowBytes = kReportWindowBytes);

}  // namespace korvessa::testing
