#include "merge/tablemodel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#include "core/charstep.h"

namespace korvessa {
namespace {

constexpr std::size_t kInitialSlots = 1 << 12;

std::uint64_t Mix(std::uint64_t h) {
  h ^= h >> 32;
  h *= 0xD6E8FEB86659FD93ULL;
  h ^= h >> 32;
  return h;
}

constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ULL;

// The hash of a short text from three words that cover it, and its size.
std::uint64_t HashThreeWords(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::size_t size) {
  const std::uint64_t mixedB = b * 0xC2B2AE3D27D4EB4FULL;
  return Mix((a * kMultiplier) ^ ((mixedB << 29) | (mixedB >> 35)) ^ (c * 0x165667B19E3779F9ULL) ^
             size);
}

std::uint64_t HashBytes(TextView bytes) {
  const std::size_t size = bytes.size();
  const char* p = bytes.data();
  if (size - 8 <= 16) {
    // Keywords of 8 to 24 bytes: three words that cover them, the middle one
    // overlapping the last when there are 16 or fewer, taken without a loop
    // whose length would have to be guessed.
    std::uint64_t a, b, c;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + std::min<std::size_t>(8, size - 8), 8);
    std::memcpy(&c, p + size - 8, 8);
    return HashThreeWords(a, b, c, size);
  }
  std::uint64_t h = size * kMultiplier;
  if (size >= 8) {
    std::size_t n = size;
    while (n > 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      h = (h ^ word) * kMultiplier;
      h ^= h >> 29;
      p += 8;
      n -= 8;
    }
    // The last eight bytes, overlapping the previous word when the length is
    // not a multiple of eight.
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + size - 8, 8);
    return Mix((h ^ word) * kMultiplier);
  }
  std::uint64_t word = 0;
  if (size >= 4) {
    std::uint32_t low, high;
    std::memcpy(&low, p, 4);
    std::memcpy(&high, p + size - 4, 4);
    word = low | (static_cast<std::uint64_t>(high) << 32);
  } else if (size > 0) {
    word = static_cast<unsigned char>(p[0]) |
           (static_cast<std::uint64_t>(static_cast<unsigned char>(p[size / 2])) << 8) |
           (static_cast<std::uint64_t>(static_cast<unsigned char>(p[size - 1])) << 16);
  }
  return Mix((h ^ word) * kMultiplier);
}

// For a keyword of n bytes (at most 21), the bytes of its head's three words
// (from bytes 0, 8 and 13) that lie within it. From a table, as keyword
// lengths vary too much from line to line to be guessed.
struct HeadMasks {
  std::uint64_t word[3];
};
constexpr std::uint64_t LowBytes(std::size_t n, std::size_t start) {
  const std::size_t bytes = n > start ? (n - start < 8 ? n - start : 8) : 0;
  return bytes == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * bytes)) - 1;
}
constexpr auto kHeadMasks = [] {
  std::array<HeadMasks, 22> masks{};
  for (std::size_t n = 0; n < masks.size(); ++n) {
    masks[n] = HeadMasks{{LowBytes(n, 0), LowBytes(n, 8), LowBytes(n, 13)}};
  }
  return masks;
}();

// The hash of a keyword of `n` bytes, at most 21, from 21 bytes that start
// with it (the bytes past the keyword count for nothing): three words, as
// HashBytes takes them, without a branch on the length.
std::uint64_t HashHead(const char* head, std::size_t n) {
  std::uint64_t a, b, c;
  std::memcpy(&a, head, 8);
  std::memcpy(&b, head + 8, 8);
  std::memcpy(&c, head + 13, 8);
  const HeadMasks& masks = kHeadMasks[n];
  return HashThreeWords(a & masks.word[0], b & masks.word[1], c & masks.word[2], n);
}

// A prefetch the compiler keeps. A function that does nothing but prefetch
// counts as one without effects, and calls to it may be dropped.
inline void FetchIntoCache(const void* p) {
  __builtin_prefetch(p);
#if defined(__GNUC__) || defined(__clang__)
  asm volatile("" : : "r"(p));
#endif
}

bool IsFullWidthSpace(TextView text, std::size_t pos) {
  return static_cast<unsigned char>(text[pos]) == 0xA1 &&
         static_cast<unsigned char>(text[pos + 1]) == 0xA1;
}

// Equal bytes; short keywords are compared in a few word loads.
[[gnu::always_inline]] inline bool SameBytes(const char* a, const char* b, std::size_t n) {
  if (n >= 8) {
    if (n > 24) return std::memcmp(a, b, n) == 0;
    if (n > 16) {
      std::uint64_t a0, b0, a1, b1, a2, b2;
      std::memcpy(&a0, a, 8);
      std::memcpy(&b0, b, 8);
      std::memcpy(&a1, a + 8, 8);
      std::memcpy(&b1, b + 8, 8);
      std::memcpy(&a2, a + n - 8, 8);
      std::memcpy(&b2, b + n - 8, 8);
      return ((a0 ^ b0) | (a1 ^ b1) | (a2 ^ b2)) == 0;
    }
    std::uint64_t a0, b0, a1, b1;
    std::memcpy(&a0, a, 8);
    std::memcpy(&b0, b, 8);
    std::memcpy(&a1, a + n - 8, 8);
    std::memcpy(&b1, b + n - 8, 8);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  if (n >= 4) {
    std::uint32_t a0, b0, a1, b1;
    std::memcpy(&a0, a, 4);
    std::memcpy(&b0, b, 4);
    std::memcpy(&a1, a + n - 4, 4);
    std::memcpy(&b1, b + n - 4, 4);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// Most keywords have nothing to trim: no blank at the start, and at the end a
// byte below 0x80 that is no space, or a double-byte character that is no
// full-width space. A run of lead bytes at the end pairs up from its start,
// so an even run ends with a whole character and an odd one dangles; a text
// known to end with a whole character needs no counting. The tests are in
// the order that lets them be guessed right for one keyword after another.
// True only when the text is its own TrimmedView; `text` is not empty.
[[gnu::always_inline]] inline bool NothingToTrim(TextView text, bool endsWhole) {
  const std::size_t n = text.size();
  const auto first = static_cast<unsigned char>(text[0]);
  const auto last = static_cast<unsigned char>(text[n - 1]);
  return first != ' ' && first != 0xA1 && (endsWhole || last < 0x80) && last != ' ' &&
         !(last == 0xA1 && n >= 2 && static_cast<unsigned char>(text[n - 2]) == 0xA1);
}

// TrimmedView of a text that is not empty and may have something to trim:
// the run of lead bytes at its end is counted.
[[gnu::noinline]] TextView TrimmedSlowly(TextView text) {
  const std::size_t n = text.size();
  const auto first = static_cast<unsigned char>(text[0]);
  if (first != ' ' && first != 0xA1) {
    if (!IsTextLeadByte(text[n - 1])) {
      if (text[n - 1] != ' ') return text;
    } else {
      std::size_t run = 1;
      while (run < n && IsTextLeadByte(text[n - 1 - run])) ++run;
      if (run % 2 == 0 && !IsFullWidthSpace(text, n - 2)) return text;
    }
  }
  std::size_t begin = 0;
  while (begin < n) {
    if (text[begin] == ' ') {
      ++begin;
    } else if (begin + 1 < n && IsFullWidthSpace(text, begin)) {
      begin += 2;
    } else {
      break;
    }
  }
  std::size_t end = begin;  // end of the last character that is not a blank
  std::size_t pos = begin;
  while (pos < n) {
    if (!IsTextLeadByte(text[pos])) {
      if (text[pos] != ' ') end = pos + 1;
      ++pos;
      continue;
    }
    if (pos + 1 == n) {
      // A dangling lead byte goes; the blanks before it stay.
      return text.substr(begin, pos - begin);
    }
    if (!IsFullWidthSpace(text, pos)) end = pos + 2;
    pos += 2;
  }
  return text.substr(begin, end - begin);
}

// TrimmedView, the usual case without a call.
[[gnu::always_inline]] inline TextView Trimmed(TextView text, bool endsWhole) {
  return text.empty() || NothingToTrim(text, endsWhole) ? text : TrimmedSlowly(text);
}

}  // namespace

TextView TrimmedView(TextView text, bool endsWhole) { return Trimmed(text, endsWhole); }

KeywordTableModel::KeywordTableModel() { Clear(); }

void KeywordTableModel::Clear() {
  hot_.clear();
  rowTexts_.clear();
  wideTexts_.clear();
  cold_.clear();
  texts_.Clear();
  slots_.assign(kInitialSlots, Slot());
  mask_ = kInitialSlots - 1;
}

void KeywordTableModel::PrepareMemory() const {
  hot_.PrepareSegment();
  rowTexts_.PrepareSegment();
  texts_.PrepareBlock();
}

void KeywordTableModel::ReleaseSpareMemory() const noexcept {
  hot_.ReleaseSpare();
  rowTexts_.ReleaseSpare();
  texts_.ReleaseSpare();
}

[[gnu::always_inline]] inline void KeywordTableModel::ParseKey(TextView keyword,
                                                               const char* textEnd,
                                                               ParsedLine& parsed) const {
  // A keyword of the reader's ends with a whole character unless it ends the
  // text.
  const bool endsWhole = textEnd != nullptr && keyword.data() + keyword.size() != textEnd;
  const TextView key = Trimmed(keyword, endsWhole);
  parsed.key = key.data();
  parsed.keyLength = key.size();
  // The keyword's head, in one go where the text goes on far enough.
  parsed.keyParsed = true;
  const bool textGoesOn =
      textEnd != nullptr && textEnd - key.data() >= std::ptrdiff_t{kParsedKeyHead};
  if (textGoesOn) {
    std::memcpy(parsed.keyHead, key.data(), kParsedKeyHead);
  } else if (!key.empty()) {
    std::memcpy(parsed.keyHead, key.data(), std::min(key.size(), kParsedKeyHead));
  }
  // Nearly every keyword is hashed from its head, read from the text where
  // it can be (reading back the copy just written would wait for the writes).
  static_assert(kParsedKeyHead == 21);
  const char* head = textGoesOn ? key.data() : parsed.keyHead;
  parsed.hash =
      (key.size() <= kParsedKeyHead ? HashHead(head, key.size()) : HashBytes(key)) & hashBits_;
}

void KeywordTableModel::ParseLine(const ReportLineFields& fields, ParsedLine& parsed,
                                  bool withKeyword) const {
  if (withKeyword) {
    ParseKey(fields.keyword, fields.textEnd, parsed);
  } else {
    parsed.key = fields.keyword.data();
    parsed.keyLength = fields.keyword.size();
    parsed.keyParsed = false;
  }
  if (!parsed.numbersRead) ParseNumbers(fields, parsed);
}

void KeywordTableModel::ParseKeyword(ParsedLine& parsed, const char* textEnd) const {
  ParseKey(TextView(parsed.key, parsed.keyLength), textEnd, parsed);
}

void KeywordTableModel::ParseKeywords(ParsedLine* lines, std::size_t count,
                                      const char* textEnd) const {
  for (std::size_t i = 0; i < count; ++i) {
    ParseKey(TextView(lines[i].key, lines[i].keyLength), textEnd, lines[i]);
  }
}

void KeywordTableModel::ParseNumbers(const ReportLineFields& fields, ParsedLine& parsed) {
  const char* const end = fields.textEnd;
  std::int64_t h[4];
  parsed.plain = ReadPlainHundredths(fields.visitors, end, h[0]) &&
                 ReadPlainHundredths(fields.payingBuyers, end, h[1]) &&
                 ReadPlainHundredths(fields.itemsPaid, end, h[2]) &&
                 ReadPlainHundredths(fields.amountPaid, end, h[3]);
  if (!parsed.plain) return;
  constexpr std::int64_t kLimit = std::numeric_limits<std::uint32_t>::max();
  parsed.plain = h[0] <= kLimit && h[1] <= kLimit && h[2] <= kLimit && h[3] <= kLimit;
  for (int k = 0; k < 4; ++k) parsed.hundredths[k] = static_cast<std::uint32_t>(h[k]);
}

[[gnu::always_inline]] inline void KeywordTableModel::PrefetchSlot(const ParsedLine& line) const {
  FetchIntoCache(&slots_[line.hash & mask_]);
}

[[gnu::always_inline]] inline std::size_t KeywordTableModel::PrefetchRow(
    const ParsedLine& line) const {
  // The row whose tag matches first along the probe sequence: usually the
  // line's own (a wrong guess costs only the prefetch). The first slot is
  // not always it, and a row fetched in vain would leave the line waiting
  // for its own row when it is added.
  const auto tag = static_cast<std::uint32_t>(line.hash >> 32);
  std::size_t rowPlusOne = 0;
  for (std::size_t slot = line.hash & mask_;; slot = (slot + 1) & mask_) {
    const Slot s = slots_[slot];
    if (s.rowPlusOne == 0 || s.tag == tag) {
      rowPlusOne = s.rowPlusOne;
      break;
    }
  }
  if (rowPlusOne != 0) FetchIntoCache(&hot_[rowPlusOne - 1]);
  return rowPlusOne;
}

[[gnu::always_inline]] inline bool KeywordTableModel::KeyEquals(const HotRow& hot, std::size_t row,
                                                                const ParsedLine& line) const {
  const std::size_t n = line.keyLength;
  const auto capped = static_cast<std::uint32_t>(
      std::min<std::size_t>(n, std::numeric_limits<std::uint32_t>::max()));
  if (hot.keyLength != capped) return false;
  // Most keywords are compared with the line's copy of their head, without
  // reading the line, and without branches on their length: three words of
  // each head, of which only the keyword's bytes count.
  if (n <= kParsedKeyHead) {
    static_assert(kParsedKeyHead == 21 && kKeyHead >= 21);
    std::uint64_t a[3], b[3];
    std::memcpy(&a[0], hot.keyHead, 8);
    std::memcpy(&a[1], hot.keyHead + 8, 8);
    std::memcpy(&a[2], hot.keyHead + 13, 8);
    std::memcpy(&b[0], line.keyHead, 8);
    std::memcpy(&b[1], line.keyHead + 8, 8);
    std::memcpy(&b[2], line.keyHead + 13, 8);
    const HeadMasks& masks = kHeadMasks[n];
    return (((a[0] ^ b[0]) & masks.word[0]) | ((a[1] ^ b[1]) & masks.word[1]) |
            ((a[2] ^ b[2]) & masks.word[2])) == 0;
  }
  if (n <= kKeyHead) return SameBytes(hot.keyHead, line.key, n);
  if (!SameBytes(hot.keyHead, line.key, kKeyHead)) return false;
  const TextSpans spans = SpansOf(row);
  return spans.keyLength == n && SameBytes(rowTexts_[row].begin + spans.keyBegin + kKeyHead,
                                           line.key + kKeyHead, n - kKeyHead);
}

KeywordTableModel::TextSpans KeywordTableModel::SpansOf(std::size_t row) const {
  const RowTexts& t = rowTexts_[row];
  if ((hot_[row].flags & kWide) != 0) {
    return wideTexts_[t.keyBegin | static_cast<std::size_t>(t.keyLength) << 16];
  }
  TextSpans spans;
  spans.keyBegin = t.keyBegin;
  spans.keyLength = t.keyLength;
  for (int k = 0; k < 6; ++k) spans.length[k] = t.length[k];
  return spans;
}

[[gnu::always_inline]] inline std::size_t KeywordTableModel::FindRow(const ParsedLine& line,
                                                                     std::size_t& slot,
                                                                     HotRow*& hot) {
  const auto tag = static_cast<std::uint32_t>(line.hash >> 32);
  for (slot = line.hash & mask_;; slot = (slot + 1) & mask_) {
    const Slot s = slots_[slot];
    if (s.rowPlusOne == 0) return 0;
    if (s.tag == tag) {
      hot = &hot_[s.rowPlusOne - 1];
      if (KeyEquals(*hot, s.rowPlusOne - 1, line)) return s.rowPlusOne;
    }
  }
}

void KeywordTableModel::Grow() {
  slots_.assign(slots_.size() * 2, Slot());
  mask_ = slots_.size() - 1;
  for (std::size_t r = 0; r < rowTexts_.size(); ++r) {
    const std::uint64_t hash = rowTexts_[r].hash;
    std::size_t slot = hash & mask_;
    while (slots_[slot].rowPlusOne != 0) slot = (slot + 1) & mask_;
    slots_[slot] = Slot{static_cast<std::uint32_t>(hash >> 32), static_cast<std::uint32_t>(r + 1)};
  }
}

namespace {

// The texts of one line.
class OneLine final : public KeywordTableModel::LineTexts {
 public:
  explicit OneLine(const ReportLineFields& fields) : fields_(fields) {}
  ReportLineFields Fields(std::size_t) const override { return fields_; }

 private:
  const ReportLineFields& fields_;
};

}  // namespace

void KeywordTableModel::AddLine(const ReportLineFields& line) {
  ParsedLine parsed;
  ParseLine(line, parsed);
  AddParsedLine(parsed, OneLine(line), 0);
}

[[gnu::always_inline]] inline void KeywordTableModel::AddParsedLine(const ParsedLine& line,
                                                                    const LineTexts& texts,
                                                                    std::size_t index,
                                                                    std::size_t guess) {
  // Rows do not move, so a guess made some lines earlier is a row still: the
  // line's own when the keywords are equal.
  HotRow* hot = guess != 0 ? &hot_[guess - 1] : nullptr;
  std::size_t found = guess;
  if (guess == 0 || !KeyEquals(*hot, guess - 1, line)) {
    std::size_t slot = 0;
    found = FindRow(line, slot, hot);
    if (found == 0) {
      AppendRow(slot, line, texts.Fields(index));
      return;
    }
  }
  const std::size_t r = found - 1;
  HotRow& row = *hot;
  if ((row.flags & kCold) == 0 && line.plain) {
    // Plain decimals added to exact cells: the sums are exact while they stay
    // below the limit (the same test AddToCell makes).
    std::int64_t sums[4];
    bool exact = true;
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
      sums[k] = row.hundredths[k] + line.hundredths[k];
      exact &= sums[k] < kExactHundredthsLimit;
    }
    if (exact) {
      for (int k = 0; k < 4; ++k) row.hundredths[k] = sums[k];
      row.flags |= kMerged;
      return;
    }
  }
  AddSlowly(r, line, texts.Fields(index));
}

[[gnu::noinline]] void KeywordTableModel::AddSlowly(std::size_t r, const ParsedLine& line,
                                                    const ReportLineFields& fields) {
  HotRow& row = hot_[r];
  if ((row.flags & kCold) == 0) {
    ColdCells cells;
    for (int k = 0; k < 4; ++k) {
      cells[k].hundredths = row.hundredths[k];
      cells[k].exact = true;
    }
    row.hundredths[0] = static_cast<std::int64_t>(cold_.size());
    cold_.push_back(cells);
    row.flags |= kCold;
  }
  ColdCells& cells = cold_[ColdIndex(r)];
  const TextView texts[4] = {fields.visitors, fields.payingBuyers, fields.itemsPaid,
                             fields.amountPaid};
  for (int k = 0; k < 4; ++k) {
    CellNumber added;
    if (line.plain) {
      added.hundredths = line.hundredths[k];
      added.exact = true;
    } else {
      added = CellNumberFromText(texts[k]);
    }
    AddToCell(cells[k], added);
  }
  row.flags |= kMerged;
}

[[gnu::noinline]] void KeywordTableModel::AppendRow(std::size_t slot, const ParsedLine& line,
                                                    const ReportLineFields& fields) {
  const std::size_t r = hot_.size();
  HotRow& row = hot_.emplace_back();
  RowTexts& t = rowTexts_.emplace_back();
  t.hash = line.hash;
  const TextView texts[6] = {fields.keyword,   fields.visitors,   fields.payingBuyers,
                             fields.itemsPaid, fields.amountPaid, fields.conversionRate};
  t.begin = texts_.Store(texts);
  // The trimmed keyword is a part of the keyword stored here.
  TextSpans spans;
  spans.keyBegin = static_cast<std::size_t>(line.key - fields.keyword.data());
  spans.keyLength = line.keyLength;
  std::size_t longest = std::max(spans.keyBegin, spans.keyLength);
  for (int k = 0; k < 6; ++k) {
    spans.length[k] = texts[k].size();
    longest = std::max(longest, spans.length[k]);
  }
  if (longest <= std::numeric_limits<std::uint16_t>::max()) {
    t.keyBegin = static_cast<std::uint16_t>(spans.keyBegin);
    t.keyLength = static_cast<std::uint16_t>(spans.keyLength);
    for (int k = 0; k < 6; ++k) t.length[k] = static_cast<std::uint16_t>(spans.length[k]);
  } else {
    // Row numbers and so the indexes of wide rows fit 32 bits (see below).
    const std::size_t wide = wideTexts_.size();
    t.keyBegin = static_cast<std::uint16_t>(wide & 0xFFFF);
    t.keyLength = static_cast<std::uint16_t>(wide >> 16);
    wideTexts_.push_back(spans);
    row.flags |= kWide;
  }
  row.keyLength = static_cast<std::uint32_t>(
      std::min<std::size_t>(line.keyLength, std::numeric_limits<std::uint32_t>::max()));
  if (line.keyLength > 0) std::memcpy(row.keyHead, line.key, std::min(line.keyLength, kKeyHead));
  if (line.plain) {
    for (int k = 0; k < 4; ++k) row.hundredths[k] = line.hundredths[k];
  } else {
    ColdCells cells;
    for (int k = 0; k < 4; ++k) cells[k] = CellNumberFromText(texts[k + 1]);
    row.hundredths[0] = static_cast<std::int64_t>(cold_.size());
    cold_.push_back(cells);
    row.flags |= kCold;
  }
  // Row numbers fit the index's 32 bits: a row takes far more than 16 bytes.
  slots_[slot] =
      Slot{static_cast<std::uint32_t>(line.hash >> 32), static_cast<std::uint32_t>(r + 1)};
  if (hot_.size() * 2 > slots_.size()) Grow();
}

// The lookups of a run of lines are made in one place, so that the compiler
// can lay them out together.
void KeywordTableModel::AddParsedLines(const ParsedLine* lines, std::size_t count,
                                       const LineTexts& texts) {
  // How many lines ahead of the one being added the index slot and then the
  // row of a keyword are fetched into the cache.
  constexpr std::size_t kSlotLookahead = 32;
  constexpr std::size_t kRowLookahead = 16;
  // The parsed lines themselves are fetched further ahead still: they were
  // written on the other thread, and the line that the slot's lookahead reads
  // would otherwise keep the adding waiting while it comes from the other
  // core.
  constexpr std::size_t kLineLookahead = 64;
  for (std::size_t i = 0; i < std::min(count, kSlotLookahead); ++i) PrefetchSlot(lines[i]);
  // The rows fetched for the next lines, by line number modulo the lookahead.
  static_assert((kRowLookahead & (kRowLookahead - 1)) == 0);
  std::size_t guesses[kRowLookahead] = {};
  for (std::size_t i = 0; i < std::min(count, kRowLookahead); ++i) {
    guesses[i] = PrefetchRow(lines[i]);
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (i + kLineLookahead < count) FetchIntoCache(&lines[i + kLineLookahead]);
    // A line may add to a row that an earlier line of the lookahead created;
    // the prefetches and guesses are hints, which AddParsedLine checks.
    if (i + kSlotLookahead < count) PrefetchSlot(lines[i + kSlotLookahead]);
    std::size_t& guess = guesses[i & (kRowLookahead - 1)];
    const std::size_t mine = guess;
    guess = i + kRowLookahead < count ? PrefetchRow(lines[i + kRowLookahead]) : 0;
    AddParsedLine(lines[i], texts, i, mine);
  }
}

TextView KeywordTableModel::FieldText(std::size_t row, int field) const {
  const TextSpans spans = SpansOf(row);
  std::size_t begin = 0;
  for (int k = 0; k < field; ++k) begin += spans.length[k];
  return TextView(rowTexts_[row].begin + begin, spans.length[field]);
}

double KeywordTableModel::CellValue(std::size_t row, int cell) const {
  if ((hot_[row].flags & kCold) != 0) return cold_[ColdIndex(row)][cell].Value();
  return static_cast<double>(hot_[row].hundredths[cell]) / 100;
}

double KeywordTableModel::CellRendered(std::size_t row, int cell) const {
  if ((hot_[row].flags & kCold) != 0) return cold_[ColdIndex(row)][cell].Rendered();
  return static_cast<double>(hot_[row].hundredths[cell]) / 100;
}

double KeywordTableModel::MergedRate(std::size_t r, std::int64_t& hundredths) const {
  // Buyers over visitors, as read back from the cells just written.
  const double rate = RoundNumber(CellValue(r, 1) / CellValue(r, 0) * 100, 2);
  // Usually a count of hundredths, whose text is quicker to write.
  const double scaled = std::nearbyint(rate * 100);
  hundredths = !std::signbit(rate) && scaled < static_cast<double>(kExactHundredthsLimit) &&
                       scaled / 100 == rate
                   ? static_cast<std::int64_t>(scaled)
                   : -1;
  return rate;
}

void KeywordTableModel::AppendCell(std::size_t r, std::size_t column, Text& out) const {
  const bool merged = (hot_[r].flags & kMerged) != 0;
  switch (column) {
    case 0:
      // Row numbers are far below the limit of exact hundredths.
      AppendHundredthsText(static_cast<std::int64_t>(r + 1) * 100, out);
      return;
    case 1:
      out.append(FieldText(r, 0));
      return;
    case 6:
      if (merged) {
        std::int64_t hundredths = 0;
        const double rate = MergedRate(r, hundredths);
        if (hundredths >= 0) {
          AppendHundredthsText(hundredths, out);
        } else {
          out += NumberToText(rate);
        }
      } else {
        out.append(FieldText(r, 5));
      }
      return;
    case 2:
    case 3:
    case 4:
    case 5:
      if (merged && (hot_[r].flags & kCold) == 0) {
        AppendHundredthsText(hot_[r].hundredths[column - 2], out);
      } else if (merged) {
        out += NumberToText(CellRendered(r, static_cast<int>(column) - 2));
      } else {
        out.append(FieldText(r, static_cast<int>(column) - 1));
      }
      return;
    default:
      return;
  }
}

char* KeywordTableModel::WriteRow(std::size_t r, char* out, const char* end) const {
  const HotRow& hot = hot_[r];
  if ((hot.flags & kCold) != 0) return nullptr;
  const TextSpans spans = SpansOf(r);
  const bool merged = (hot.flags & kMerged) != 0;
  // The row number, seven tabs and the line break; then the fields as read,
  // or the keyword and five numbers.
  std::size_t room = kHundredthsTextBytes + 9;
  if (merged) {
    room += spans.length[0] + 5 * kHundredthsTextBytes;
  } else {
    for (const std::size_t length : spans.length) room += length;
  }
  if (static_cast<std::size_t>(end - out) < room) return nullptr;
  // Row numbers are far below the limit of exact hundredths.
  out = WriteHundredthsText(static_cast<std::int64_t>(r + 1) * 100, out);
  *out++ = '\t';
  const char* text = rowTexts_[r].begin;
  // A row whose texts are all empty has none stored.
  const auto copy = [&out](const char* from, std::size_t length) {
    if (length != 0) std::memcpy(out, from, length);
    out += length;
  };
  if (!merged) {
    for (const std::size_t length : spans.length) {
      copy(text, length);
      text += length;
      *out++ = '\t';
    }
  } else {
    copy(text, spans.length[0]);
    *out++ = '\t';
    for (int k = 0; k < 4; ++k) {
      out = WriteHundredthsText(hot.hundredths[k], out);
      *out++ = '\t';
    }
    std::int64_t hundredths = 0;
    const double rate = MergedRate(r, hundredths);
    if (hundredths >= 0) {
      out = WriteHundredthsText(hundredths, out);
    } else {
      const Text shown = NumberToText(rate);
      if (shown.size() > kHundredthsTextBytes) return nullptr;
      copy(shown.data(), shown.size());
    }
    *out++ = '\t';
  }
  *out++ = '\r';
  *out++ = '\n';
  return out;
}

std::vector<Text> KeywordTableModel::RowCells(std::size_t r) const {
  std::vector<Text> cells(kKeywordTableColumns);
  for (std::size_t c = 0; c < cells.size(); ++c) AppendCell(r, c, cells[c]);
  return cells;
}

}  // namespace korvessa
