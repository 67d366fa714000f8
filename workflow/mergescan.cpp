/*
 * Splits a GBK report text into lines and fields in one pass. SeparatorFinder builds bit masks of
 * tabs, CRs and bytes of 0x80 or more for each 64-byte block. It hands out candidate positions in
 * order, and it carries the parity of lead-byte runs from block to block so that bytes inside
 * double-byte characters are skipped. ReportLineReader pulls every separator of the text from one
 * finder, so header lines must be walked too to keep the finder in step. CountReportLines uses a
 * finder that looks at CRs only.
 */
#include "workflow/mergescan.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvessa {
namespace {

constexpr std::size_t kBlock = 64;
// Fields 0 to 12 are kept: index 12, the conversion rate, is the highest one read, and any later
// field is dropped.
constexpr std::size_t kUsedFields = 13;

// Bit i of each mask stands for byte i of the block.
struct BlockMasks {
  std::uint64_t tabs = 0;
  std::uint64_t crs = 0;
  std::uint64_t high = 0;
};

BlockMasks MasksOf(const unsigned char* block) {
  BlockMasks m;
#if defined(__SSE2__)
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i cr = _mm_set1_epi8('\r');
  for (int k = 0; k < 4; ++k) {
    // Load k fills bits 16k to 16k+15. The movemask of the raw bytes takes each byte's top bit,
    // which marks the bytes of 0x80 or more.
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * k));
    const auto shift = static_cast<unsigned>(16 * k);
    m.tabs |= static_cast<std::uint64_t>(
                  static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, tab))))
              << shift;
    m.crs |= static_cast<std::uint64_t>(
                 static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr))))
             << shift;
    m.high |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(v)))
              << shift;
  }
#else
  for (std::size_t i = 0; i < kBlock; ++i) {
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (block[i] == '\t') m.tabs |= bit;
    if (block[i] == '\r') m.crs |= bit;
    if (block[i] >= 0x80) m.high |= bit;
  }
#endif
  return m;
}

}  // namespace

// Example: the bytes "ab", a zero byte, then "cd" give "ab". Without a zero byte the whole view is
// returned.
TextView ReportText(std::string_view bytes) {
  const void* zero = std::memchr(bytes.data(), 0, bytes.size());
  if (zero == nullptr) return bytes;
  return bytes.substr(0, static_cast<std::size_t>(static_cast<const char*>(zero) - bytes.data()));
}

SeparatorFinder::SeparatorFinder(TextView text, bool withTabs)
    : data_(reinterpret_cast<const unsigned char*>(text.data())),
      size_(text.size()),
      withTabs_(withTabs) {
  // An empty text loads no block, and Next then returns 0 at once.
  if (size_ > 0) LoadBlock(0);
}

void SeparatorFinder::LoadBlock(std::size_t base) {
  base_ = base;
  BlockMasks m;
  if (base + kBlock <= size_) {
    m = MasksOf(data_ + base);
  } else {
    // The last, partial block; zero bytes are neither separators nor lead bytes.
    unsigned char padded[kBlock] = {};
    std::memcpy(padded, data_ + base, size_ - base);
    m = MasksOf(padded);
  }
  // Without tabs only CRs are candidates, which is all that line counting needs.
  candidates_ = withTabs_ ? (m.tabs | m.crs) : m.crs;
  high_ = m.high;
}

std::size_t SeparatorFinder::Next() {
  for (;;) {
    while (candidates_ == 0) {
      if (base_ + kBlock >= size_) return size_;
      // The parity of the lead-byte run that reaches the block's end is carried into the next
      // block. A block made only of lead bytes is a run of 64, which is even, so the carried
      // parity stays as it is.
      const int trailingHigh = std::countl_one(high_);
      oddRunBefore_ = trailingHigh == 64 ? oddRunBefore_ : (trailingHigh & 1) != 0;
      LoadBlock(base_ + kBlock);
    }
    const int bit = std::countr_zero(candidates_);
    candidates_ &= candidates_ - 1;
    const std::size_t p = base_ + static_cast<std::size_t>(bit);
    // A run of lead bytes always starts at a character start (the byte before
    // it is below 0x80, or it starts the text), and its bytes pair up from
    // there: a byte below 0x80 after an odd run is the second byte of a
    // double-byte character.
    bool odd = oddRunBefore_;
    if (bit > 0) {
      // Bytes 0 to bit-1 are shifted to the top, so countl_one is the run of lead bytes just
      // before p. Example: B0 A1 and then a tab at bit 2 give a run of 2, which is even, so the
      // tab counts. B0 and then a tab give a run of 1, which is odd, so the tab is skipped.
      const int run = std::countl_one(high_ << (64 - bit));
      odd = run == bit ? (((run & 1) != 0) != oddRunBefore_) : (run & 1) != 0;
    }
    if (odd) continue;
    // A CR counts only when an LF follows, and the LF may lie in the next block; a lone CR is
    // passed over.
    if (data_[p] == '\r' && (p + 1 >= size_ || data_[p + 1] != '\n')) continue;
    return p;
  }
}

// Empty lines between CR LFs count, and the rest after the last CR LF counts only when it is not
// empty. Example: "a\r\nb" gives 1 separator and restBegin 3, which is below 4, so 2 lines;
// "a\r\n" gives 1; an empty text gives 0.
std::size_t CountReportLines(TextView text) {
  SeparatorFinder finder(text, false);
  std::size_t separators = 0;
  std::size_t restBegin = 0;
  for (std::size_t p = finder.Next(); p < text.size(); p = finder.Next()) {
    ++separators;
    restBegin = p + 2;
  }
  return separators + (restBegin < text.size() ? 1 : 0);
}

ReportLineReader::ReportLineReader(TextView text) : text_(text), finder_(text, true) {}

bool ReportLineReader::Next(ReportLineFields& out) {
  const std::size_t size = text_.size();
  while (pos_ < size) {
    ++lines_;
    // Header lines are still walked up to their CR LF so that the shared finder moves past their
    // tabs.
    const bool data = lines_ > kReportHeaderLines;
    const std::size_t lineStart = pos_;
    std::size_t fieldStart = lineStart;
    std::size_t lineEnd = size;
    // Fields a line never reaches stay as empty views.
    TextView fields[kUsedFields];
    std::size_t count = 0;
    for (;;) {
      const std::size_t p = finder_.Next();
      if (p >= size) {
        pos_ = size;
        break;
      }
      if (text_[p] == '\r') {
        lineEnd = p;
        pos_ = p + 2;
        break;
      }
      if (data && count < kUsedFields) {
        fields[count++] = text_.substr(fieldStart, p - fieldStart);
      }
      fieldStart = p + 1;
    }
    // An empty data line has no fields and adds nothing.
    if (!data || lineEnd == lineStart) continue;
    // The text after the last tab is the last field. When the line ends in a tab, that text is
    // empty and is not added, which leaves the same empty view.
    if (lineEnd > fieldStart && count < kUsedFields) {
      fields[count++] = text_.substr(fieldStart, lineEnd - fieldStart);
    }
    // Indices 0, 6 and 9 to 12 are the report columns the merge uses.
    out.keyword = fields[0];
    out.visitors = fields[6];
    out.payingBuyers = fields[9];
    out.itemsPaid = fields[10];
    out.amountPaid = fields[11];
    out.conversionRate = fields[12];
    return true;
  }
  return false;
}

}  // namespace korvessa
