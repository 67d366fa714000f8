#include "merge/mergescan.h"

#include <bit>
#include <cstring>

#include "core/charstep.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvessa {
namespace {

constexpr std::size_t kBlock = 64;
constexpr std::size_t kUsedFields = 13;

struct BlockMasks {
  std::uint64_t tabs = 0;
  std::uint64_t crs = 0;
  std::uint64_t lfs = 0;
  std::uint64_t high = 0;
};

// `high` marks the lead bytes of the text rule: exactly the bytes whose top
// bit is set, which is what the byte-mask instruction collects.
static_assert(IsTextLeadByte('\x80') && IsTextLeadByte('\xFF') && !IsTextLeadByte('\x7F'));

BlockMasks MasksOf(const unsigned char* block) {
  BlockMasks m;
#if defined(__SSE2__)
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * k));
    const auto shift = static_cast<unsigned>(16 * k);
    m.tabs |= static_cast<std::uint64_t>(
                  static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, tab))))
              << shift;
    m.crs |= static_cast<std::uint64_t>(
                 static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr))))
             << shift;
    m.lfs |= static_cast<std::uint64_t>(
                 static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf))))
             << shift;
    m.high |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(v))) << shift;
  }
#else
  for (std::size_t i = 0; i < kBlock; ++i) {
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (block[i] == '\t') m.tabs |= bit;
    if (block[i] == '\r') m.crs |= bit;
    if (block[i] == '\n') m.lfs |= bit;
    if (IsTextLeadByte(static_cast<char>(block[i]))) m.high |= bit;
  }
#endif
  return m;
}

BlockMasks LoadMasks(const unsigned char* data, std::size_t size, std::size_t base) {
  if (base + kBlock <= size) return MasksOf(data + base);
  // The last, partial block; zero bytes are neither separators nor lead bytes.
  unsigned char padded[kBlock] = {};
  std::memcpy(padded, data + base, size - base);
  return MasksOf(padded);
}

// The bytes of a block that are the second byte of a double-byte character
// although below 0x80: those right after a run of lead bytes of odd length.
// A run always starts at a character start (after a byte below 0x80, or at
// the start of the text), and its bytes pair up from there. `oddCarry` says
// whether the run reaching the end of the previous block had odd length and
// is updated for the next block. (The same bit arithmetic finds escaped
// characters after runs of backslashes.)
std::uint64_t SecondBytes(std::uint64_t high, std::uint64_t& oddCarry) {
  constexpr std::uint64_t kEvenBits = 0x5555555555555555ULL;
  const std::uint64_t starts = high & ~(high << 1);
  const std::uint64_t evenStartMask = kEvenBits ^ oddCarry;
  const std::uint64_t evenStarts = starts & evenStartMask;
  const std::uint64_t oddStarts = starts & ~evenStartMask;
  const std::uint64_t evenCarries = high + evenStarts;
  std::uint64_t oddCarries;
  const bool endsOdd = __builtin_add_overflow(high, oddStarts, &oddCarries);
  oddCarries |= oddCarry;
  oddCarry = endsOdd ? 1 : 0;
  const std::uint64_t evenStartOddEnd = evenCarries & ~high & ~kEvenBits;
  const std::uint64_t oddStartEvenEnd = oddCarries & ~high & kEvenBits;
  return evenStartOddEnd | oddStartEvenEnd;
}

// The CRs of a block that a LF follows; the LF after the block's last byte
// is the first byte of the next block.
std::uint64_t CrLfs(const BlockMasks& m, const unsigned char* data, std::size_t size,
                    std::size_t base) {
  std::uint64_t nextLf = m.lfs >> 1;
  if (base + kBlock < size && data[base + kBlock] == '\n') nextLf |= std::uint64_t{1} << 63;
  return m.crs & nextLf;
}

// Set bits, few per block. (std::popcount becomes a library call on the
// baseline instruction set.)
std::size_t CountBits(std::uint64_t bits) {
  std::size_t n = 0;
  for (; bits != 0; bits &= bits - 1) ++n;
  return n;
}

}  // namespace

TextView ReportText(std::string_view bytes) {
  const void* zero = std::memchr(bytes.data(), 0, bytes.size());
  if (zero == nullptr) return bytes;
  return bytes.substr(0, static_cast<std::size_t>(static_cast<const char*>(zero) - bytes.data()));
}

SeparatorFinder::SeparatorFinder(TextView text, bool withTabs)
    : data_(reinterpret_cast<const unsigned char*>(text.data())),
      size_(text.size()),
      withTabs_(withTabs) {}

void SeparatorFinder::Refill() {
  std::size_t* out = positions_;
  // Scanning goes on past kRefillBlocks while nothing is found, and the end
  // of the text is a position too, so the list is never empty; it holds at
  // most kRefillBlocks * 64 positions.
  for (std::size_t blocks = 0; base_ < size_ && (blocks < kRefillBlocks || out == positions_);
       ++blocks, base_ += kBlock) {
    const BlockMasks m = LoadMasks(data_, size_, base_);
    const std::uint64_t second = SecondBytes(m.high, oddCarry_);
    const std::uint64_t lineEnds = CrLfs(m, data_, size_, base_);
    std::uint64_t bits = ((withTabs_ ? m.tabs : 0) | lineEnds) & ~second;
    for (; bits != 0; bits &= bits - 1) {
      const auto bit = std::countr_zero(bits);
      *out++ =
          (base_ + static_cast<std::size_t>(bit)) | ((lineEnds >> bit & 1) != 0 ? kLineEnd : 0);
    }
  }
  if (out == positions_) *out++ = size_ | kLineEnd;
  next_ = 0;
  filled_ = static_cast<std::size_t>(out - positions_);
}

std::size_t CountReportLines(TextView text) {
  const auto* data = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::uint64_t oddCarry = 0;
  std::size_t separators = 0;
  std::size_t restBegin = 0;
  for (std::size_t base = 0; base < size; base += kBlock) {
    const BlockMasks m = LoadMasks(data, size, base);
    const std::uint64_t second = SecondBytes(m.high, oddCarry);
    const std::uint64_t crLf = CrLfs(m, data, size, base) & ~second;
    if (crLf == 0) continue;
    separators += CountBits(crLf);
    restBegin = base + static_cast<std::size_t>(63 - std::countl_zero(crLf)) + 2;
  }
  return separators + (restBegin < size ? 1 : 0);
}

ReportLineReader::ReportLineReader(TextView text) : text_(text), finder_(text, true) {}

bool ReportLineReader::Next(ReportLineFields& out) {
  const std::size_t size = text_.size();
  while (pos_ < size) {
    ++lines_;
    const std::size_t lineStart = pos_;
    std::size_t lineEnd = size;
    // Where the first kUsedFields tabs are; later tabs only overwrite the
    // spare last entry.
    std::size_t tabs[kUsedFields + 1];
    std::size_t count = 0;
    // The finder's list is walked here with local copies of its cursor.
    const std::size_t* positions = finder_.positions_;
    std::size_t next = finder_.next_;
    std::size_t filled = finder_.filled_;
    for (;;) {
      if (next == filled) {
        finder_.Refill();
        next = 0;
        filled = finder_.filled_;
      }
      const std::size_t p = positions[next++];
      if ((p & SeparatorFinder::kLineEnd) != 0) {
        lineEnd = p & ~SeparatorFinder::kLineEnd;
        pos_ = lineEnd == size ? size : lineEnd + 2;
        break;
      }
      tabs[count] = p;
      count += count < kUsedFields ? 1 : 0;
    }
    finder_.next_ = next;
    // Header lines are not parsed; an empty data line has no fields and
    // adds nothing.
    if (lines_ <= kReportHeaderLines || lineEnd == lineStart) continue;
    // Field k (from 0) runs from the tab before it (or the line's start) to
    // the tab after it (or the line's end). Fields the line lacks are empty,
    // and so is the last field of a line that ends with a tab.
    const char* data = text_.data();
    auto field = [&](std::size_t k) {
      if (k > count) return TextView();
      const std::size_t begin = k == 0 ? lineStart : tabs[k - 1] + 1;
      const std::size_t end = k < count ? tabs[k] : lineEnd;
      return TextView(data + begin, end - begin);
    };
    out.keyword = field(0);
    out.visitors = field(6);
    out.payingBuyers = field(9);
    out.itemsPaid = field(10);
    out.amountPaid = field(11);
    out.conversionRate = field(12);
    return true;
  }
  return false;
}

}  // namespace korvessa
