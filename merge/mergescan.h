// Reading a report file's text line by line and field by field in one pass.
//
// The text is GBK, stepped by the text rule of core/charstep.h: a byte of 0x80
// or more starts a two-byte character, and separators count only at character
// starts, so a CR, LF or tab that is the second byte of a double-byte
// character separates nothing. Lines end at CR LF only; a CR LF at the very
// end adds no empty line. Fields end at tabs; a tab at the end of a line adds
// no empty last field.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/text.h"
#include "merge/tablemodel.h"

namespace korvessa {

// The text of a report file: its bytes before the first zero byte.
TextView ReportText(std::string_view bytes);

// The number of lines the text splits into at CR LF.
std::size_t CountReportLines(TextView text);

// ReportText(bytes), and in `lines` the number of its lines, in one pass.
TextView ReportTextOf(std::string_view bytes, std::size_t& lines);

// Whether scanning uses wider instructions where the processor has them (as
// it does unless told otherwise) or the portable ones everywhere, for tests
// that compare the two. Not to be changed while a text is being scanned.
void UseWideScanInstructions(bool use);

// Lines 1 to 5 are headers.
inline constexpr std::size_t kReportHeaderLines = 5;

// The fields of the data line that starts at `line`, in a text that ends at
// `textEnd`, as the reader gives them; the line is not empty.
ReportLineFields SplitReportLine(const char* line, const char* textEnd);

// Walks the data lines (line 6 on) of a report text. Empty lines are passed
// over: they contribute nothing. Fields a line lacks read as empty. Next scans
// each line from its start, 64 bytes at a time, up to its CR LF; NextParsed
// scans stretches of many lines block by block where it can.
class ReportLineReader {
 public:
  explicit ReportLineReader(TextView text) : text_(text) {}
  // For a text that goes on from `linesBefore` lines of the same file (a
  // later window of a large file): the header lines are those of the file.
  ReportLineReader(TextView text, std::size_t linesBefore) : text_(text), lines_(linesBefore) {}
  // The next data line that is not empty; false at the end of the text.
  // With `numbers`, the reader also reads the line's four numbers where it
  // can do so on the way (they are plain decimals and it has quick means):
  // it then sets their hundredths and `plain` as ParseLine would, and
  // `numbersRead`, and of the line's texts gives the keyword only (the others
  // are left empty); otherwise it clears `numbersRead`.
  bool Next(ReportLineFields& fields, KeywordTableModel::ParsedLine* numbers = nullptr);
  // The next data lines, at most `max` (one or more) of them, parsed into
  // `out` as table.ParseLine(fields, line, false) parses them, the numbers
  // read on the way where they can be; it stops after the line that brings
  // LinesRead() to `linesLimit` or more. Gives how many lines it parsed, with
  // `ended` set when the text ran out before `max` of them.
  std::size_t NextParsed(const KeywordTableModel& table, KeywordTableModel::ParsedLine* out,
                         std::size_t max, std::size_t linesLimit, bool& ended);
  // Lines read so far, header and empty lines included.
  std::size_t LinesRead() const { return lines_; }

 private:
  TextView text_;
  std::size_t pos_ = 0;
  std::size_t lines_ = 0;
};

}  // namespace korvessa
