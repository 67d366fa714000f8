// Reading a report file's text line by line and field by field in one pass.
//
// The text is GBK: a byte of 0x80 or more starts a two-byte character, and
// separators count only at character starts, so a CR, LF or tab that is the
// second byte of a double-byte character separates nothing. Lines end at CR LF
// only; a CR LF at the very end adds no empty line. Fields end at tabs; a tab
// at the end of a line adds no empty last field.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "core/text.h"
#include "workflow/tablemodel.h"

namespace korvessa {

// The text of a report file: its bytes before the first zero byte.
TextView ReportText(std::string_view bytes);

// The number of lines the text splits into at CR LF.
std::size_t CountReportLines(TextView text);

// Lines 1 to 5 are headers.
inline constexpr std::size_t kReportHeaderLines = 5;

// Finds tabs and CRs at character starts, 64 bytes at a time.
class SeparatorFinder {
 public:
  SeparatorFinder(TextView text, bool withTabs);
  // The position of the next separator candidate (a tab, or a CR followed by
  // LF) at or after the last one returned, or the text's size when none.
  std::size_t Next() {
    for (;;) {
      while (candidates_ == 0) {
        if (base_ + 64 >= size_) return size_;
        NextBlock();
      }
      const int bit = std::countr_zero(candidates_);
      candidates_ &= candidates_ - 1;
      const std::size_t p = base_ + static_cast<std::size_t>(bit);
      if (data_[p] == '\r' && (p + 1 >= size_ || data_[p + 1] != '\n')) continue;
      return p;
    }
  }

 private:
  void NextBlock();
  void LoadBlock(std::size_t base);

  const unsigned char* data_;
  std::size_t size_;
  bool withTabs_;
  std::size_t base_ = 0;
  std::uint64_t candidates_ = 0;
  // 1 when the run of bytes >= 0x80 reaching the end of the block has odd
  // length.
  std::uint64_t oddCarry_ = 0;
};

// Walks the data lines (line 6 on) of a report text. Empty lines are passed
// over: they contribute nothing. Fields a line lacks read as empty.
class ReportLineReader {
 public:
  explicit ReportLineReader(TextView text);
  // The next data line that is not empty; false at the end of the text.
  bool Next(ReportLineFields& fields);
  // Lines read so far, header and empty lines included.
  std::size_t LinesRead() const { return lines_; }

 private:
  TextView text_;
  SeparatorFinder finder_;
  std::size_t pos_ = 0;
  std::size_t lines_ = 0;
};

}  // namespace korvessa
