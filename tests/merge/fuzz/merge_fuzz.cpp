// Arbitrary bytes as report files through the merge and the export, checked
// against the literal algorithm. The input is cut into up to four files at
// the byte sequence "\xFF\xFE\xFD". Files that start with a UTF-16LE or UTF-8
// byte order mark are turned into GBK first, as the merge's reading does.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/encoding.h"
#include "merge/export.h"
#include "merge/merge.h"
#include "merge/reportsource.h"
#include "sheets/workbooktext.h"
#include "tests/support/mergebytes.h"
#include "tests/support/referencemerge.h"

namespace {

using namespace korvessa;

std::vector<ByteBlock> CutIntoFiles(std::string_view input) {
  std::vector<ByteBlock> files;
  constexpr std::string_view kCut = "\xFF\xFE\xFD";
  while (files.size() < 3) {
    const std::size_t cut = input.find(kCut);
    if (cut == std::string_view::npos) break;
    files.emplace_back(input.substr(0, cut));
    input.remove_prefix(cut + kCut.size());
  }
  files.emplace_back(input);
  for (ByteBlock& file : files) {
    const std::size_t size = file.size();
    const UnicodeTextFile unicode = UnicodeTextToGbk(file);
    // The damage lies within the file, after its mark.
    if (unicode.damage != UnicodeTextDamage::kNone &&
        (!unicode.unicode || unicode.damageOffset < 2 || unicode.damageOffset >= size)) {
      __builtin_trap();
    }
  }
  return files;
}

KeywordTableModel Merge(const std::vector<ByteBlock>& files, bool secondThread,
                        std::size_t windowBytes = kReportWindowBytes) {
  KeywordTableModel table;
  MergeOptions options;
  options.secondThread = secondThread;
  testing::MergeBytes(files, table, options, windowBytes);
  return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<ByteBlock> files =
      CutIntoFiles(std::string_view(reinterpret_cast<const char*>(data), size));
  // Workbooks have fuzzers of their own; here every file is report text.
  for (const ByteBlock& file : files) {
    if (DetectWorkbook(file) != WorkbookKind::kNone) return 0;
  }
  const KeywordTableModel table = Merge(files, false);
  const Text exported = RenderExportText(table);
  const Text expected =
      testing::ReferenceExport(KeywordTableTitles(), testing::ReferenceMerge(files));
  if (exported != expected) __builtin_trap();
  // The same with the parsing on a second thread.
  if (RenderExportText(Merge(files, true)) != exported) __builtin_trap();
  // And read in windows much smaller than the lines, which end after whole
  // lines wherever the input puts its CR LFs and double-byte characters.
  const std::size_t window = 1 + size % 97;
  if (RenderExportText(Merge(files, size % 2 == 0, window)) != exported) __builtin_trap();
  return 0;
}
