
#include "merge/mergescan.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/charstep.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

namespace korvessa {
namespace {

constexpr std::size_t kBlock = 64;
constexpr std::size_t kUsedFields = 13;

// Left uninitialised where declared: they are filled before they are read.
struct BlockMasks {
  std::uint64_t tabs;
  std::uint64_t crs;
  std::uint64_t lfs;
  std::uint64_t high;
  std::uint64_t zeros;
};

// `high` marks the lead bytes of the text rule: exactly the bytes whose top
// bit is set, which is what the byte-mask instructions collect.
static_assert(IsTextLeadByte('\x80') && IsTextLeadByte('\xFF') && !IsTextLeadByte('\x7F'));

// Blocks whose masks one call works out: the masks of a round stay in the
// first-level cache.
constexpr std::size_t kMaskRound = 16;

// The masks of `blocks` (at most kMaskRound) whole blocks from `data`.
using MaskBlocksFunction = void (*)(const unsigned char* data, std::size_t blocks, BlockMasks* out);

void MaskBlocksPortable(const unsigned char* data, std::size_t blocks, BlockMasks* out) {
  for (std::size_t b = 0; b < blocks; ++b, data += kBlock) {
    BlockMasks m{};
#if defined(__SSE2__)
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i zero = _mm_setzero_si128();
    auto mask = [](__m128i bytes) {
      return static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(bytes)));
    };
    for (int k = 0; k < 4; ++k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * k));
      const auto shift = static_cast<unsigned>(16 * k);
      m.tabs |= mask(_mm_cmpeq_epi8(v, tab)) << shift;
      m.crs |= mask(_mm_cmpeq_epi8(v, cr)) << shift;
      m.lfs |= mask(_mm_cmpeq_epi8(v, lf)) << shift;
      m.high |= mask(v) << shift;
      m.zeros |= mask(_mm_cmpeq_epi8(v, zero)) << shift;
    }
#else
    for (std::size_t i = 0; i < kBlock; ++i) {
      const std::uint64_t bit = std::uint64_t{1} << i;
      if (data[i] == '\t') m.tabs |= bit;
      if (data[i] == '\r') m.crs |= bit;
      if (data[i] == '\n') m.lfs |= bit;
      if (IsTextLeadByte(static_cast<char>(data[i]))) m.high |= bit;
      if (data[i] == 0) m.zeros |= bit;
    }
#endif
    out[b] = m;
  }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The same 32 bytes at a time, on processors that have AVX2.
__attribute__((target("avx2"))) void MaskBlocksAvx2(const unsigned char* data, std::size_t blocks,
                                                    BlockMasks* out) {
  const __m256i tab = _mm256_set1_epi8('\t');
  const __m256i cr = _mm256_set1_epi8('\r');
  const __m256i lf = _mm256_set1_epi8('\n');
  const __m256i zero = _mm256_setzero_si256();
  auto mask = [](__m256i low, __m256i high) __attribute__((target("avx2"))) {
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(low))) |
           static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(high))) << 32;
  };
  for (std::size_t b = 0; b < blocks; ++b, data += kBlock) {
    const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data));
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + 32));
    BlockMasks& m = out[b];
    m.tabs = mask(_mm256_cmpeq_epi8(v0, tab), _mm256_cmpeq_epi8(v1, tab));
    m.crs = mask(_mm256_cmpeq_epi8(v0, cr), _mm256_cmpeq_epi8(v1, cr));
    m.lfs = mask(_mm256_cmpeq_epi8(v0, lf), _mm256_cmpeq_epi8(v1, lf));
    m.high = mask(v0, v1);
    m.zeros = mask(_mm256_cmpeq_epi8(v0, zero), _mm256_cmpeq_epi8(v1, zero));
  }
}
#endif

MaskBlocksFunction ChooseMaskBlocks() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  // This runs while the program starts, perhaps before the processor has
  // been looked at otherwise.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return MaskBlocksAvx2;
#endif
  return MaskBlocksPortable;
}

MaskBlocksFunction MaskBlocks = ChooseMaskBlocks();

// The masks of the block at `base`, the last one partial or not; zero bytes
// past the end are neither separators nor lead bytes (nor zeros of the text).
BlockMasks LoadMasks(const unsigned char* data, std::size_t size, std::size_t base) {
  BlockMasks m;
  if (base + kBlock <= size) {
    MaskBlocks(data + base, 1, &m);
    return m;
  }
  unsigned char padded[kBlock] = {};
  std::memcpy(padded, data + base, size - base);
  MaskBlocks(padded, 1, &m);
  m.zeros &= ~std::uint64_t{0} >> (kBlock - (size - base));
  return m;
}

// The masks of the blocks from `base` on, at most kMaskRound of them and at
// least one (`base` < `size`); gives how many.
std::size_t LoadMaskRound(const unsigned char* data, std::size_t size, std::size_t base,
                          BlockMasks* out) {
  const std::size_t whole = std::min((size - base) / kBlock, kMaskRound);
  if (whole == 0) {
    out[0] = LoadMasks(data, size, base);
    return 1;
  }
  MaskBlocks(data + base, whole, out);
  return whole;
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

constexpr std::uint64_t kTopBit = std::uint64_t{1} << 63;

// Set bits, counted in a few steps (the baseline instruction set has no
// instruction for it, and the library's is a call).
std::size_t PopCount(std::uint64_t bits) {
  bits -= (bits >> 1) & 0x5555555555555555ULL;
  bits = (bits & 0x3333333333333333ULL) + ((bits >> 2) & 0x3333333333333333ULL);
  bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
  return static_cast<std::size_t>((bits * 0x0101010101010101ULL) >> 56);
}

}  // namespace

TextView ReportText(std::string_view bytes) {
  const void* zero = std::memchr(bytes.data(), 0, bytes.size());
  if (zero == nullptr) return bytes;
  return bytes.substr(0, static_cast<std::size_t>(static_cast<const char*>(zero) - bytes.data()));
}

namespace {

// The lines of `bytes` as CountReportLines counts them; with `toZero`, only
// up to the first zero byte, whose position is then `end` (the size when
// there is none).
std::size_t CountLines(std::string_view bytes, bool toZero, std::size_t& end) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  std::uint64_t oddCarry = 0;
  std::size_t separators = 0;
  std::size_t restBegin = 0;
  BlockMasks masks[kMaskRound];
  for (std::size_t base = 0; base < size;) {
    const std::size_t blocks = LoadMaskRound(data, size, base, masks);
    for (std::size_t b = 0; b < blocks; ++b, base += kBlock) {
      const BlockMasks& m = masks[b];
      if (toZero && m.zeros != 0) {
        // Seldom: the lines are counted again, up to the zero.
        end = base + static_cast<std::size_t>(std::countr_zero(m.zeros));
        return CountLines(bytes.substr(0, end), false, end);
      }
      const std::uint64_t second = SecondBytes(m.high, oddCarry);
      const std::uint64_t crLf = CrLfs(m, data, size, base) & ~second;
      if (crLf == 0) continue;
      separators += PopCount(crLf);
      restBegin = base + static_cast<std::size_t>(63 - std::countl_zero(crLf)) + 2;
    }
  }
  end = size;
  return separators + (restBegin < size ? 1 : 0);
}

}  // namespace

std::size_t CountReportLines(TextView text) {
  std::size_t end = 0;
  return CountLines(text, false, end);
}

TextView ReportTextOf(std::string_view bytes, std::size_t& lines) {
  std::size_t end = 0;
  lines = CountLines(bytes, true, end);
  return bytes.substr(0, end);
}

namespace {

// What the line scanner needs of a block of 64 bytes.
struct LineMasks {
  std::uint64_t tabs;
  std::uint64_t crs;
  std::uint64_t lfs;
  std::uint64_t high;
};

struct PortableLineLoad {
  static LineMasks Load(const unsigned char* data) {
    BlockMasks m;
    MaskBlocksPortable(data, 1, &m);
    return {m.tabs, m.crs, m.lfs, m.high};
  }
  static std::size_t Count(std::uint64_t bits) { return PopCount(bits); }
};

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
struct Avx2LineLoad {
  __attribute__((target("avx2"))) static LineMasks Load(const unsigned char* data) {
    BlockMasks m;
    MaskBlocksAvx2(data, 1, &m);
    return {m.tabs, m.crs, m.lfs, m.high};
  }
  __attribute__((target("popcnt"))) static std::size_t Count(std::uint64_t bits) {
    return static_cast<std::size_t>(__builtin_popcountll(bits));
  }
};

struct Avx512LineLoad {
  __attribute__((target("avx512f,avx512bw"))) static LineMasks Load(const unsigned char* data) {
    return Masks(_mm512_loadu_si512(data));
  }
  __attribute__((target("avx512f,avx512bw"))) static LineMasks Masks(__m512i v) {
    return {_mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\t')),
            _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\r')),
            _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\n')), _mm512_movepi8_mask(v)};
  }
  __attribute__((target("popcnt"))) static std::size_t Count(std::uint64_t bits) {
    return static_cast<std::size_t>(__builtin_popcountll(bits));
  }
};
#endif

// Room for the tabs of a line: the first kUsedFields, the rest of the block
// in which the last of them lies, and three entries written past the end.
constexpr std::size_t kTabRoom = kUsedFields + kBlock + 3;

// The fields of the line of `length` bytes at `line`, whose first `count`
// tabs lie tabAt(0), tabAt(1), ... bytes from its start. Field k (from 0)
// runs from the tab before it (or the line's start) to the tab after it (or
// the line's end). Fields the line lacks are empty, and so is the last field
// of a line that ends with a tab.
template <class TabAt>
__attribute__((always_inline)) inline void SetFields(const char* line, std::size_t length,
                                                     std::size_t count, TabAt tabAt,
                                                     const char* textEnd, ReportLineFields& out) {
  auto field = [&](std::size_t k) {
    if (k > count) return TextView();
    const std::size_t begin = k == 0 ? 0 : tabAt(k - 1) + 1;
    const std::size_t end = k < count ? tabAt(k) : length;
    return TextView(line + begin, end - begin);
  };
  out.keyword = field(0);
  out.visitors = field(6);
  out.payingBuyers = field(9);
  out.itemsPaid = field(10);
  out.amountPaid = field(11);
  out.conversionRate = field(12);
  out.textEnd = textEnd;
}

// Reads the next data line that is not empty from `pos` on, as
// ReportLineReader::Next. The line is scanned from its start, which is a
// character start, block by block until its CR LF.
template <class Load>
__attribute__((always_inline)) inline bool NextLineWith(const char* text, std::size_t size,
                                                        std::size_t& pos, std::size_t& lines,
                                                        ReportLineFields& out,
                                                        KeywordTableModel::ParsedLine* numbers) {
  const auto* data = reinterpret_cast<const unsigned char*>(text);
  while (pos < size) {
    ++lines;
    const std::size_t lineStart = pos;
    // Header lines are not split into fields.
    const bool header = lines <= kReportHeaderLines;
    std::size_t tabs[kTabRoom];
    std::size_t count = 0;
    std::size_t lineEnd = size;
    std::uint64_t oddCarry = 0;
    for (std::size_t base = lineStart;; base += kBlock) {
      if (base >= size) {
        pos = size;
        break;
      }
      LineMasks m;
      if (size - base >= kBlock) {
        m = Load::Load(data + base);
      } else {
        // Zero bytes past the end are neither separators nor lead bytes.
        unsigned char padded[kBlock] = {};
        std::memcpy(padded, data + base, size - base);
        m = Load::Load(padded);
      }
      const std::uint64_t second = SecondBytes(m.high, oddCarry);
      std::uint64_t nextLf = m.lfs >> 1;
      if (size - base > kBlock && data[base + kBlock] == '\n') nextLf |= kTopBit;
      const std::uint64_t lineEnds = m.crs & nextLf & ~second;
      std::uint64_t bits = m.tabs & ~second;
      unsigned end = kBlock;
      if (lineEnds != 0) {
        end = static_cast<unsigned>(__builtin_ctzll(lineEnds));
        bits &= (std::uint64_t{1} << end) - 1;
      }
      if (!header && bits != 0 && count < kUsedFields) {
        // Four entries at a time, without a test each: entries past the last
        // one go into the spare room.
        std::size_t* out = tabs + count;
        std::size_t* const filled = out + Load::Count(bits);
        do {
#pragma GCC unroll 4
          for (int k = 0; k < 4; ++k) {
            out[k] = base + static_cast<unsigned>(__builtin_ctzll(bits | kTopBit));
            bits &= bits - 1;
          }
          out += 4;
        } while (out < filled);
        count = std::min(static_cast<std::size_t>(filled - tabs), kUsedFields);
      }
      if (end != kBlock) {
        lineEnd = base + end;
        pos = lineEnd + 2;
        break;
      }
    }
    // An empty data line has no fields and adds nothing.
    if (header || lineEnd == lineStart) continue;
    SetFields(
        text + lineStart, lineEnd - lineStart, count,
        [&](std::size_t k) { return tabs[k] - lineStart; }, text + size, out);
    if (numbers != nullptr) numbers->numbersRead = false;
    return true;
  }
  return false;
}

using ParsedLine = KeywordTableModel::ParsedLine;

using NextLineFunction = bool (*)(const char* text, std::size_t size, std::size_t& pos,
                                  std::size_t& lines, ReportLineFields& out, ParsedLine* numbers);

bool NextLinePortable(const char* text, std::size_t size, std::size_t& pos, std::size_t& lines,
                      ReportLineFields& out, ParsedLine* numbers) {
  return NextLineWith<PortableLineLoad>(text, size, pos, lines, out, numbers);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
__attribute__((target("avx2,popcnt,bmi"), flatten)) bool NextLineAvx2(
    const char* text, std::size_t size, std::size_t& pos, std::size_t& lines, ReportLineFields& out,
    ParsedLine* numbers) {
  return NextLineWith<Avx2LineLoad>(text, size, pos, lines, out, numbers);
}

__attribute__((target("avx2,avx512f,avx512bw,popcnt,bmi"), flatten)) bool NextLineAvx512(
    const char* text, std::size_t size, std::size_t& pos, std::size_t& lines, ReportLineFields& out,
    ParsedLine* numbers) {
  return NextLineWith<Avx512LineLoad>(text, size, pos, lines, out, numbers);
}

// GCC 12 takes the unset operand that some unmasked AVX-512 instructions are
// built with for a value read uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// The four numbers of a line shorter than two blocks (visitors, buyers, items,
// amount: fields 6, 9, 10 and 11), read at once where each is a plain decimal
// of at most eight bytes: digits, perhaps with a point that has a digit
// before it and at most two after it. These read as ReadPlainHundredths reads
// them; false, with nothing written, for any other line, and where the whole
// part of one of them has more than six digits after its leading zeros (a
// million or more). `blocks` are the
// line's first 128 bytes and `tabs` the offsets of its first 64 tabs, of
// which there are `count`.
__attribute__((target("avx2,avx512f,avx512bw,avx512cd,avx512vbmi,avx512vbmi2,popcnt,bmi,bmi2"),
               always_inline)) inline bool
ReadLineNumbers(__m512i block0, __m512i block1, __m512i tabs, std::size_t count,
                std::uint32_t* hundredths) {
  if (count < 12) return false;
  // Each number in a lane of eight bytes, its last byte the lane's highest:
  // lane j takes the bytes before tab `kEnds[j]`, back to the tab before it.
  constexpr long long kEachByte = 0x0101010101010101LL;
  constexpr std::uint64_t kLanes = 0xFFFFFFFF;  // the four lanes used
  const __m512i ends = _mm512_permutexvar_epi8(
      _mm512_set_epi64(0, 0, 0, 0, kEachByte * 11, kEachByte * 10, kEachByte * 9, kEachByte * 6),
      tabs);
  const __m512i begins = _mm512_add_epi8(
      _mm512_permutexvar_epi8(
          _mm512_set_epi64(0, 0, 0, 0, kEachByte * 10, kEachByte * 9, kEachByte * 8, kEachByte * 5),
          tabs),
      _mm512_set1_epi8(1));
  const __m512i lengths = _mm512_sub_epi8(ends, begins);
  const __m512i eights = _mm512_set1_epi8(8);
  // The tests are made on the way and looked at once, at the end: a line
  // seldom fails them. (Where a field is too long, the bytes taken mean
  // nothing, and no more is read than the two blocks.)
  const std::uint64_t tooLong = _mm512_mask_cmpgt_epu8_mask(kLanes, lengths, eights);
  // Byte i of a lane (0 to 7) is the field's byte at ends - 8 + i, a byte of
  // the field when i + length >= 8.
  const __m512i laneBytes = _mm512_set1_epi64(0x0706050403020100LL);
  const __m512i from = _mm512_add_epi8(_mm512_sub_epi8(ends, eights), laneBytes);
  const std::uint64_t valid =
      _mm512_cmpge_epu8_mask(_mm512_add_epi8(laneBytes, lengths), eights) & kLanes;
  const __m512i bytes = _mm512_maskz_permutex2var_epi8(valid, block0, from, block1);
  const __m512i digits = _mm512_sub_epi8(bytes, _mm512_set1_epi8('0'));
  const std::uint64_t isDigit = _mm512_mask_cmplt_epu8_mask(valid, digits, _mm512_set1_epi8(10));
  const std::uint64_t isPoint = _mm512_mask_cmpeq_epi8_mask(valid, bytes, _mm512_set1_epi8('.'));
  // At most one point per lane, one to three bytes from its end, and not its
  // first byte; nothing else but digits.
  constexpr std::uint64_t kLastThree = 0xE0E0E0E0E0E0E0E0ULL;
  constexpr std::uint64_t kLastTwo = 0xC0C0C0C0C0C0C0C0ULL;
  const std::uint64_t firsts = valid & ~((valid << 1) & 0xFEFEFEFEFEFEFEFEULL);
  const std::uint64_t after = (isPoint << 1) | (isPoint << 2);
  const std::uint64_t misplaced = (valid & ~(isDigit | isPoint)) | (isPoint & ~kLastThree) |
                                  (isPoint & after) | (isPoint & firsts);
  // Each number as its hundredths, eight digits that end at the lane's
  // highest byte: the whole part moved up over the point and the places to
  // end two bytes below it, the places moved down to end at it or a byte
  // below it (a missing place is a zero). The whole part first ends at the
  // highest byte; its two lowest bytes must then be zeros, which leaves at
  // most six digits and a number far below 2^32.
  const std::uint64_t places = after & kLastTwo & valid;
  const std::uint64_t whole = isDigit & ~places;
  const __m512i points = _mm512_movm_epi8(isPoint);
  const __m512i zerosAbove = _mm512_lzcnt_epi64(points);  // 8 per place; 64 without a point
  const __mmask8 hasPoint = _mm512_test_epi64_mask(points, points);
  const __m512i shift = _mm512_maskz_add_epi64(hasPoint, zerosAbove, _mm512_set1_epi64(8));
  const __m512i wholeDigits = _mm512_sllv_epi64(_mm512_maskz_mov_epi8(whole, digits), shift);
  const unsigned tooLarge =
      _mm512_mask_test_epi64_mask(0x0F, wholeDigits, _mm512_set1_epi64(0xFFFF));
  if ((tooLong | misplaced | tooLarge) != 0) return false;
  // Shifts of 64 or more (no point, no places) give zeros.
  const __m512i placeDigits = _mm512_srlv_epi64(
      _mm512_maskz_mov_epi8(places, digits), _mm512_sub_epi64(_mm512_set1_epi64(16), zerosAbove));
  const __m512i hundredthsDigits = _mm512_or_si512(_mm512_srli_epi64(wholeDigits, 16), placeDigits);
  // Eight digits to a number: pairs, then fours, then the two fours; the
  // first digit is the lowest byte.
  const __m512i pairs = _mm512_maddubs_epi16(hundredthsDigits, _mm512_set1_epi16(0x010A));
  const __m512i fours = _mm512_madd_epi16(pairs, _mm512_set1_epi32(0x00010064));
  const __m512i result = _mm512_add_epi64(_mm512_mul_epu32(fours, _mm512_set1_epi64(10000)),
                                          _mm512_srli_epi64(fours, 32));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(hundredths),
                   _mm256_castsi256_si128(_mm512_cvtepi64_epi32(result)));
  return true;
}

// Most data lines are shorter than two blocks. On processors that can gather
// the marked bytes of a register (AVX-512 VBMI2), such a line is taken in one
// step: both blocks are loaded from the line's start, and the positions of
// its tabs are gathered as bytes. Header lines, longer lines and the last two
// blocks of the text go the general way.
//
// Takes such lines from `pos` on and hands each data line that is not empty
// to `sink`: sink.Numbers() says where its four numbers go (nullptr: they are
// not read here); a line whose numbers were read goes to
// sink.Keyword(start, keywordLength), any other to sink.Fields(start,
// length, count, at), with the offsets of its `count` tabs at `at`. Both
// give whether to stop. True when the sink stopped, false when the next
// line is to go the general way.
template <class Sink>
__attribute__((target("avx2,avx512f,avx512bw,avx512cd,avx512vbmi,avx512vbmi2,popcnt,bmi,bmi2"),
               always_inline)) inline bool
ShortLinesAvx512Vbmi2(const char* text, std::size_t size, std::size_t& pos, std::size_t& lines,
                      Sink& sink) {
  const auto* data = reinterpret_cast<const unsigned char*>(text);
  const __m512i firstBlock = _mm512_set_epi8(
      63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44, 43, 42, 41,
      40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18,
      17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  const __m512i secondBlock = _mm512_add_epi8(firstBlock, _mm512_set1_epi8(64));
  // The byte after the two blocks is read too.
  while (lines >= kReportHeaderLines && size - pos > 2 * kBlock) {
    const unsigned char* line = data + pos;
    // The text ahead is asked for some lines early: it was read into memory
    // a while ago, often by the other thread, and has left this core's
    // caches. (A hint only; past the text's end it fetches nothing.)
    _mm_prefetch(reinterpret_cast<const char*>(line) + 16 * kBlock, _MM_HINT_T0);
    const __m512i block0 = _mm512_loadu_si512(line);
    const __m512i block1 = _mm512_loadu_si512(line + kBlock);
    const LineMasks m0 = Avx512LineLoad::Masks(block0);
    const LineMasks m1 = Avx512LineLoad::Masks(block1);
    std::uint64_t oddCarry = 0;
    const std::uint64_t second0 = SecondBytes(m0.high, oddCarry);
    const std::uint64_t second1 = SecondBytes(m1.high, oddCarry);
    const std::uint64_t nextLf0 = (m0.lfs >> 1) | (m1.lfs << 63);
    const std::uint64_t nextLf1 = (m1.lfs >> 1) | (line[2 * kBlock] == '\n' ? kTopBit : 0);
    const std::uint64_t ends0 = m0.crs & nextLf0 & ~second0;
    const std::uint64_t ends1 = m1.crs & nextLf1 & ~second1;
    std::uint64_t tabs0 = m0.tabs & ~second0;
    std::uint64_t tabs1 = m1.tabs & ~second1;
    // Without branches, as the line ends in either block about as often:
    // tzcnt gives 64 for no bits.
    const auto end0 = static_cast<std::size_t>(_tzcnt_u64(ends0));
    const auto end1 = static_cast<std::size_t>(_tzcnt_u64(ends1));
    const std::uint64_t inSecond = std::uint64_t{0} - static_cast<std::uint64_t>(ends0 == 0);
    const std::size_t length = end0 + (end1 & inSecond);
    if (length == 2 * kBlock) break;
    tabs0 = _bzhi_u64(tabs0, static_cast<unsigned>(end0));
    tabs1 = _bzhi_u64(tabs1, static_cast<unsigned>(end1)) & inSecond;
    ++lines;
    pos += length + 2;
    // An empty data line has no fields and adds nothing.
    if (length == 0) continue;
    // The tabs' offsets from the line's start, in order.
    const auto count0 = static_cast<std::size_t>(__builtin_popcountll(tabs0));
    const std::size_t count = count0 + static_cast<std::size_t>(__builtin_popcountll(tabs1));
    const __m512i tabsOf0 = _mm512_maskz_compress_epi8(tabs0, firstBlock);
    const __m512i tabsOf1 = _mm512_maskz_compress_epi8(tabs1, secondBlock);
    const char* const start = text + (line - data);
    if (ParsedLine* const numbers = sink.Numbers(); numbers != nullptr) {
      // The first 64 offsets in one register too: those of the second block
      // moved up past those of the first.
      const __mmask64 fromSecond = ~_bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(count0));
      const __m512i tabOffsets = _mm512_mask_permutexvar_epi8(
          tabsOf0, fromSecond,
          _mm512_sub_epi8(firstBlock, _mm512_set1_epi8(static_cast<char>(count0))), tabsOf1);
      numbers->numbersRead =
          ReadLineNumbers(block0, block1, tabOffsets, count, numbers->hundredths);
      numbers->plain = numbers->numbersRead;
      if (numbers->numbersRead) {
        // The keyword ends at the first tab (there are twelve or more).
        const auto keywordEnd = static_cast<std::size_t>(
            static_cast<unsigned char>(_mm_cvtsi128_si32(_mm512_castsi512_si128(tabOffsets))));
        if (sink.Keyword(start, keywordEnd)) return true;
        continue;
      }
    }
    unsigned char at[4 * kBlock];
    _mm512_storeu_si512(at, tabsOf0);
    _mm512_storeu_si512(at + count0, tabsOf1);
    if (sink.Fields(start, length, count, at)) return true;
  }
  return false;
}

__attribute__((target("avx2,avx512f,avx512bw,avx512cd,avx512vbmi,avx512vbmi2,popcnt,bmi,bmi2"),
               flatten)) bool
NextLineAvx512Vbmi2(const char* text, std::size_t size, std::size_t& pos, std::size_t& lines,
                    ReportLineFields& out, ParsedLine* numbers) {
  // One line, whichever way it goes.
  struct OneLine {
    const char* textEnd;
    ReportLineFields& out;
    ParsedLine* numbers;
    ParsedLine* Numbers() const { return numbers; }
    bool Keyword(const char* start, std::size_t length) {
      // Each field set on its own: a chained assignment reads back the
      // field just stored, which the processor waits for.
      out.keyword = TextView(start, length);
      out.visitors = TextView();
      out.payingBuyers = TextView();
      out.itemsPaid = TextView();
      out.amountPaid = TextView();
      out.conversionRate = TextView();
      out.textEnd = textEnd;
      return true;
    }
    bool Fields(const char* start, std::size_t length, std::size_t count, const unsigned char* at) {
      SetFields(
          start, length, count, [&](std::size_t k) { return std::size_t{at[k]}; }, textEnd, out);
      return true;
    }
  } sink{text + size, out, numbers};
  if (ShortLinesAvx512Vbmi2(text, size, pos, lines, sink)) return true;
  return NextLineWith<Avx512LineLoad>(text, size, pos, lines, out, numbers);
}

// Lines taken many at a time go block by block instead of line by line: the
// separators of a stretch of text are found first, 64 bytes at a time, then
// its lines are taken from the positions found. Finding where a line ends no
// longer waits for the line before it, and each block is looked at once.

// Blocks of one stretch: its positions fit 16 bits, and its text and what is
// found in it stay in the first-level cache.
constexpr std::size_t kStretchBlocks = 32;

// The separators of a stretch: the offsets of its tabs from its start, and
// for each line end (the CR of a CR LF) its offset and the number of tabs
// before it. Each array has room for the stores of whole registers past its
// last entry, and for the loads of a line's first 32 tabs. One per thread,
// zeroed once: the entries past a stretch's last tab that those loads take
// in are left from earlier stretches, or zeros, and count for nothing.
struct StretchSeparators {
  std::uint16_t tabs[kStretchBlocks * kBlock + 64];
  std::uint16_t ends[kStretchBlocks * kBlock / 2 + 1];
  std::uint16_t tabsBefore[kStretchBlocks * kBlock / 2 + 1];
};

// Finds the separators of the `blocks` blocks from `data`, a character start;
// the byte after the last block is read too. Gives the number of line ends.
__attribute__((target("avx2,avx512f,avx512bw,avx512cd,avx512vbmi,avx512vbmi2,popcnt,bmi,bmi2"),
               always_inline)) inline std::size_t
FindSeparators(const unsigned char* data, std::size_t blocks, StretchSeparators& found) {
  const __m512i words = _mm512_set_epi16(31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17,
                                         16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  __m512i lowHalf = words;
  __m512i highHalf = _mm512_add_epi16(words, _mm512_set1_epi16(32));
  const __m512i step = _mm512_set1_epi16(static_cast<short>(kBlock));
  std::uint64_t oddCarry = 0;
  std::size_t tabCount = 0;
  std::size_t endCount = 0;
  for (std::size_t b = 0; b < blocks; ++b) {
    const unsigned char* block = data + b * kBlock;
    _mm_prefetch(reinterpret_cast<const char*>(block) + 16 * kBlock, _MM_HINT_T0);
    const __m512i v = _mm512_loadu_si512(block);
    // Each byte's successor, for the LF after a CR.
    const __m512i next = _mm512_loadu_si512(block + 1);
    const std::uint64_t high = _mm512_movepi8_mask(v);
    const std::uint64_t second = SecondBytes(high, oddCarry);
    const std::uint64_t tabs = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\t')) & ~second;
    std::uint64_t ends = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\r')) &
                         _mm512_cmpeq_epi8_mask(next, _mm512_set1_epi8('\n')) & ~second;
    const auto lowTabs = static_cast<std::uint32_t>(tabs);
    const auto highTabs = static_cast<std::uint32_t>(tabs >> 32);
    _mm512_storeu_si512(found.tabs + tabCount, _mm512_maskz_compress_epi16(lowTabs, lowHalf));
    const std::size_t lowCount = static_cast<std::size_t>(__builtin_popcount(lowTabs));
    _mm512_storeu_si512(found.tabs + tabCount + lowCount,
                        _mm512_maskz_compress_epi16(highTabs, highHalf));
    while (ends != 0) {
      const auto at = static_cast<unsigned>(_tzcnt_u64(ends));
      found.ends[endCount] = static_cast<std::uint16_t>(b * kBlock + at);
      found.tabsBefore[endCount] = static_cast<std::uint16_t>(
          tabCount + static_cast<std::size_t>(__builtin_popcountll(_bzhi_u64(tabs, at))));
      ++endCount;
      ends = _blsr_u64(ends);
    }
    tabCount += static_cast<std::size_t>(__builtin_popcountll(tabs));
    lowHalf = _mm512_add_epi16(lowHalf, step);
    highHalf = _mm512_add_epi16(highHalf, step);
  }
  return endCount;
}

// Takes the data lines shorter than two blocks from `pos` on, stretch by
// stretch, as ShortLinesAvx512Vbmi2 takes them; false when the next line is
// to go the general way (a header line, a longer line, or a line that ends
// within two blocks of the text's end).
template <class Sink>
__attribute__((target("avx2,avx512f,avx512bw,avx512cd,avx512vbmi,avx512vbmi2,popcnt,bmi,bmi2"),
               always_inline)) inline bool
StreamedLinesAvx512Vbmi2(const char* text, std::size_t size, std::size_t& pos, std::size_t& lines,
                         Sink& sink, StretchSeparators& found) {
  const auto* data = reinterpret_cast<const unsigned char*>(text);
  while (lines >= kReportHeaderLines && size - pos > 2 * kBlock) {
    // Whole blocks, and the byte after the last one.
    const std::size_t base = pos;
    const std::size_t blocks = std::min(kStretchBlocks, (size - base - 1) / kBlock);
    const std::size_t endCount = FindSeparators(data + base, blocks, found);
    std::size_t start = 0;  // of the line, from `base`
    std::size_t firstTab = 0;
    for (std::size_t i = 0; i < endCount; ++i) {
      const std::size_t end = found.ends[i];
      const std::size_t length = end - start;
      // Both blocks from the line's start must lie within the text.
      if (length >= 2 * kBlock || size - (base + start) <= 2 * kBlock) {
        pos = base + start;
        return false;
      }
      const std::size_t tabsEnd = found.tabsBefore[i];
      const std::size_t count = tabsEnd - firstTab;
      const std::size_t lineTabs = firstTab;
      const std::size_t lineStart = start;
      start = end + 2;
      firstTab = tabsEnd;
      ++lines;
      pos = base + start;
      // An empty data line has no fields and adds nothing.
      if (length == 0) continue;
      const unsigned char* const line = data + base + lineStart;
      const char* const lineText = text + base + lineStart;
      // The offsets of the line's first 32 tabs from its start, as bytes
      // (those past its last tab mean nothing).
      const __m512i tabWords = _mm512_loadu_si512(found.tabs + lineTabs);
      const __m256i tabBytes = _mm512_cvtepi16_epi8(
          _mm512_sub_epi16(tabWords, _mm512_set1_epi16(static_cast<short>(lineStart))));
      const __m512i tabOffsets = _mm512_zextsi256_si512(tabBytes);
      if (ParsedLine* const numbers = sink.Numbers(); numbers != nullptr) {
        numbers->numbersRead =
            ReadLineNumbers(_mm512_loadu_si512(line), _mm512_loadu_si512(line + kBlock), tabOffsets,
                            count, numbers->hundredths);
        numbers->plain = numbers->numbersRead;
        if (numbers->numbersRead) {
          // The keyword ends at the first tab (there are twelve or more).
          const auto keywordEnd =
              static_cast<std::size_t>(static_cast<unsigned char>(_mm256_cvtsi256_si32(tabBytes)));
          if (sink.Keyword(lineText, keywordEnd)) return true;
          continue;
        }
      }
      unsigned char at[kBlock];
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), tabBytes);
      if (sink.Fields(lineText, length, count, at)) return true;
    }
    // A line as long as the stretch goes the general way.
    if (endCount == 0) return false;
  }
  return false;
}

// ReportLineReader::NextParsed with the lines taken as above: without a call
// for most of them.
__attribute__((target("avx2,avx512f,avx512bw,avx512cd,avx512vbmi,avx512vbmi2,popcnt,bmi,bmi2"),
               flatten)) std::size_t
NextParsedAvx512Vbmi2(const char* text, std::size_t size, std::size_t& pos, std::size_t& lines,
                      const KeywordTableModel& table, ParsedLine* out, std::size_t max,
                      std::size_t linesLimit, bool& ended) {
  struct Parsed {
    const KeywordTableModel& table;
    const char* textEnd;
    ParsedLine* out;
    std::size_t max;
    std::size_t linesLimit;
    const std::size_t& lines;
    std::size_t count = 0;
    ParsedLine* Numbers() const { return out + count; }
    bool Done() {
      ++count;
      return count == max || lines >= linesLimit;
    }
    bool Keyword(const char* start, std::size_t length) {
      ParsedLine& line = out[count];
      line.key = start;
      line.keyLength = length;
      line.keyParsed = false;
      return Done();
    }
    bool Fields(const char* start, std::size_t length, std::size_t tabs, const unsigned char* at) {
      ReportLineFields fields;
      SetFields(
          start, length, tabs, [&](std::size_t k) { return std::size_t{at[k]}; }, textEnd, fields);
      table.ParseLine(fields, out[count], false);
      return Done();
    }
  } sink{table, text + size, out, max, linesLimit, lines};
  ReportLineFields fields;
  static thread_local StretchSeparators found;
  for (;;) {
    if (StreamedLinesAvx512Vbmi2(text, size, pos, lines, sink, found)) return sink.count;
    if (!NextLineWith<Avx512LineLoad>(text, size, pos, lines, fields, out + sink.count)) {
      ended = true;
      return sink.count;
    }
    table.ParseLine(fields, out[sink.count], false);
    if (sink.Done()) return sink.count;
  }
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

NextLineFunction ChooseNextLine() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  __builtin_cpu_init();
  const bool bits = __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi");
  if (bits && __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("avx512vbmi") &&
      __builtin_cpu_supports("avx512cd") && __builtin_cpu_supports("bmi2")) {
    return NextLineAvx512Vbmi2;
  }
  if (bits && __builtin_cpu_supports("avx512bw")) return NextLineAvx512;
  if (bits && __builtin_cpu_supports("avx2")) return NextLineAvx2;
#endif
  return NextLinePortable;
}

NextLineFunction NextLine = ChooseNextLine();

using NextParsedFunction = std::size_t (*)(const char* text, std::size_t size, std::size_t& pos,
                                           std::size_t& lines, const KeywordTableModel& table,
                                           ParsedLine* out, std::size_t max, std::size_t linesLimit,
                                           bool& ended);

// ReportLineReader::NextParsed a line at a time.
std::size_t NextParsedByLine(const char* text, std::size_t size, std::size_t& pos,
                             std::size_t& lines, const KeywordTableModel& table, ParsedLine* out,
                             std::size_t max, std::size_t linesLimit, bool& ended) {
  std::size_t count = 0;
  ReportLineFields fields;
  while (count < max) {
    if (!NextLine(text, size, pos, lines, fields, out + count)) {
      ended = true;
      break;
    }
    table.ParseLine(fields, out[count], false);
    ++count;
    if (lines >= linesLimit) break;
  }
  return count;
}

NextParsedFunction ChooseNextParsed() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (ChooseNextLine() == NextLineAvx512Vbmi2) return NextParsedAvx512Vbmi2;
#endif
  return NextParsedByLine;
}

NextParsedFunction ParseNextLines = ChooseNextParsed();

}  // namespace

ReportLineFields SplitReportLine(const char* line, const char* textEnd) {
  // Read as a data line of its own text.
  std::size_t pos = 0;
  std::size_t lines = kReportHeaderLines;
  ReportLineFields fields;
  NextLine(line, static_cast<std::size_t>(textEnd - line), pos, lines, fields, nullptr);
  return fields;
}

bool ReportLineReader::Next(ReportLineFields& out, KeywordTableModel::ParsedLine* numbers) {
  return NextLine(text_.data(), text_.size(), pos_, lines_, out, numbers);
}

std::size_t ReportLineReader::NextParsed(const KeywordTableModel& table,
                                         KeywordTableModel::ParsedLine* out, std::size_t max,
                                         std::size_t linesLimit, bool& ended) {
  ended = false;
  return ParseNextLines(text_.data(), text_.size(), pos_, lines_, table, out, max, linesLimit,
                        ended);
}

void UseWideScanInstructions(bool use) {
  MaskBlocks = use ? ChooseMaskBlocks() : MaskBlocksPortable;
  NextLine = use ? ChooseNextLine() : NextLinePortable;
  ParseNextLines = use ? ChooseNextParsed() : NextParsedByLine;
}

}  // namespace korvessa
