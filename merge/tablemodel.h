// KeywordTableModel: the keyword table as the merge builds it, without any
// widget. One row per distinct keyword, in order of first appearance; rows are
// found by their keyword after TrimBothEnds through a hash index.
//
// A new row keeps the report's own texts. A merge into a row adds the four
// numbers and marks the row merged: its numeric cells then print as
// NumberToText of the sums and its rate is recomputed from them when the row
// is rendered, which gives the same texts as recomputing it after every
// addition.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/tablerows.h"
#include "core/text.h"
#include "merge/mergememory.h"
#include "merge/mergenumber.h"

namespace korvessa {

inline constexpr int kKeywordTableColumns = 7;

// The texts of one data line that the merge uses; views into the report.
struct ReportLineFields {
  TextView keyword;
  TextView visitors;
  TextView payingBuyers;
  TextView itemsPaid;
  TextView amountPaid;
  TextView conversionRate;
  // The end of the text the fields lie in, when known: the bytes up to it may
  // be read past a field's end. The fields are then the line reader's: each
  // ends with a whole character of the text, or at its end.
  const char* textEnd = nullptr;
};

class KeywordTableModel final : public TableRows {
 public:
  KeywordTableModel();

  // Adds one data line: into the row of its trimmed keyword, or as a new row.
  void AddLine(const ReportLineFields& line);

  // The same in steps, for many lines at a time: the lines are parsed (on
  // any thread: parsing reads nothing the adding changes), then added in
  // order, the memory of each lookup being fetched some lines ahead.
  //
  // A parsed line is what the adding reads of most lines, in one cache line:
  // when lines are parsed on one thread and added on another, little more
  // than it passes between them.
  static constexpr std::size_t kParsedKeyHead = 21;
  struct alignas(64) ParsedLine {
    std::uint64_t hash = 0;     // of the trimmed keyword
    const char* key = nullptr;  // the keyword after TrimmedView
    std::size_t keyLength = 0;
    // The four numbers (visitors, buyers, items, amount) in hundredths, when
    // all four are plain decimals (ReadPlainHundredths) below 2^32;
    // otherwise the adding reads them from the line's texts.
    std::uint32_t hundredths[4] = {};
    // The keyword's first bytes, or all of a shorter one.
    char keyHead[kParsedKeyHead] = {};
    bool plain = false;
    // The line reader has read the four numbers already (they are plain).
    bool numbersRead = false;
    // False for a line parsed without its keyword: `key` and `keyLength` are
    // then the keyword as the line has it, for ParseKeyword.
    bool keyParsed = false;
  };
  static_assert(sizeof(ParsedLine) == 64);
  // Where the adding finds the texts a parsed line was parsed from, when it
  // needs them: for a new row, and for numbers that are not plain.
  class LineTexts {
   public:
    virtual ReportLineFields Fields(std::size_t line) const = 0;

   protected:
    ~LineTexts() = default;
  };
  // With `withKeyword` false, everything but the keyword, which is left to
  // ParseKeyword (perhaps on the thread that adds the line).
  void ParseLine(const ReportLineFields& fields, ParsedLine& parsed, bool withKeyword = true) const;
  // Parses the keyword of a line parsed without it; `textEnd` is the end of
  // the line reader's text (ReportLineFields::textEnd).
  void ParseKeyword(ParsedLine& parsed, const char* textEnd) const;
  // ParseKeyword for each of `count` lines.
  void ParseKeywords(ParsedLine* lines, std::size_t count, const char* textEnd) const;
  // AddLine for each of `count` parsed lines (their keywords too), in order;
  // line i was parsed from texts.Fields(i).
  void AddParsedLines(const ParsedLine* lines, std::size_t count, const LineTexts& texts);

  std::size_t RowCount() const override { return hot_.size(); }
  // A cell's text as the table shows it; columns from 0 to 6.
  void AppendCell(std::size_t row, std::size_t column, Text& out) const override;
  // The seven cell texts of a row.
  std::vector<Text> RowCells(std::size_t row) const;
  // Writes a row as the export has it, each of its seven cells followed by a
  // tab and the row by a line break, in [out, end), and returns where the
  // row ends there. nullptr when the row needs more room, or when it is one
  // whose cells only AppendCell writes (sums kept as doubles); what was
  // written then counts for nothing.
  char* WriteRow(std::size_t row, char* out, const char* end) const override;

  void Clear();

  // On any thread, while lines are added on another: makes the fresh memory
  // that the next new rows take ready (SpareBlock), so that adding them does
  // not wait for it. ReleaseSpareMemory frees what was made ready and not
  // taken.
  void PrepareMemory() const;
  void ReleaseSpareMemory() const noexcept;

  // Keeps only these bits of every keyword's hash, so that a test can make
  // keywords meet in the index and see them told apart by their bytes. Only
  // for an empty table.
  void WeakenHashForTesting(std::uint64_t keptBits) { hashBits_ = keptBits; }

 private:
  // Leading bytes of the trimmed keyword kept beside the sums; most keywords
  // fit, so a lookup usually reads one cache line of the row.
  static constexpr std::size_t kKeyHead = 24;

  enum RowFlags : std::uint32_t {
    kMerged = 1,  // a line was added into the row: its numbers print as sums
    kCold = 4,    // the four cells are CellNumbers in cold_, not `hundredths`
    kWide = 8,    // the row's text spans are in wideTexts_
  };

  // What every addition into a row reads and writes, in one cache line. As
  // long as every number added into the row was a plain decimal and every
  // sum stayed below kExactHundredthsLimit, the cells are exact counts of
  // hundredths; the first addition that breaks this moves the row's cells to
  // CellNumbers, which take every case.
  struct alignas(64) HotRow {
    std::int64_t hundredths[4] = {};
    // The trimmed keyword's length, capped: keywords longer than kKeyHead
    // are compared with their full length from RowTexts.
    std::uint32_t keyLength = 0;
    std::uint32_t flags = 0;
    char keyHead[kKeyHead] = {};
  };
  static_assert(sizeof(HotRow) == 64);

  // Where a row's texts lie in texts_: the keyword as the report had it,
  // then visitors, buyers, items, amount and rate, one after the other; the
  // trimmed keyword is a part of the first.
  struct TextSpans {
    std::size_t keyBegin = 0;  // the trimmed keyword, from the texts' start
    std::size_t keyLength = 0;
    std::size_t length[6] = {};
  };
  // The same for each row in 32 bytes, the spans in 16 bits each. A row
  // with a longer text (seldom seen) is marked kWide and keeps its spans in
  // wideTexts_ instead, at the index that keyBegin and keyLength then make.
  struct RowTexts {
    const char* begin = nullptr;
    std::uint64_t hash = 0;  // of the trimmed keyword
    std::uint16_t keyBegin = 0;
    std::uint16_t keyLength = 0;
    std::uint16_t length[6] = {};
  };
  static_assert(sizeof(RowTexts) == 32);
  TextSpans SpansOf(std::size_t row) const;
  // Where a row marked kCold has its cells in cold_: its `hundredths`, which
  // it no longer uses, keep the place.
  std::size_t ColdIndex(std::size_t row) const {
    return static_cast<std::size_t>(hot_[row].hundredths[0]);
  }

  // A slot of the open-addressing index: the upper half of the keyword's
  // hash (the lower bits choose the slot) and the row index + 1 (0: free).
  struct Slot {
    std::uint32_t tag = 0;
    std::uint32_t rowPlusOne = 0;
  };

  using ColdCells = std::array<CellNumber, 4>;

  // Parts of ParseLine: the numbers (no table state is read) and the key.
  static void ParseNumbers(const ReportLineFields& fields, ParsedLine& parsed);
  void ParseKey(TextView keyword, const char* textEnd, ParsedLine& parsed) const;
  // Fetch what looking up the line's keyword will read: the index's slot
  // some lines ahead, then a few lines ahead the row it leads to.
  // PrefetchRow gives the row it fetched + 1 (0 for none): a guess at the
  // line's row, which AddParsedLine checks by the keyword before it looks
  // the line up in the index.
  void PrefetchSlot(const ParsedLine& line) const;
  std::size_t PrefetchRow(const ParsedLine& line) const;
  // Line `index` of `texts` is the one `line` was parsed from.
  void AddParsedLine(const ParsedLine& line, const LineTexts& texts, std::size_t index,
                     std::size_t guess = 0);
  // The rate a merged row shows, rounded to two places; `hundredths` is it
  // as a count of hundredths when it is one below kExactHundredthsLimit (the
  // usual case, whose text is quicker to write), -1 otherwise.
  double MergedRate(std::size_t row, std::int64_t& hundredths) const;
  // Whether `row`, whose hot part is `hot`, has the line's keyword.
  bool KeyEquals(const HotRow& hot, std::size_t row, const ParsedLine& line) const;
  // The row of the line's keyword + 1, with `hot` its hot part, or 0 with
  // `slot` the free slot where it goes.
  std::size_t FindRow(const ParsedLine& line, std::size_t& slot, HotRow*& hot);
  void AppendRow(std::size_t slot, const ParsedLine& line, const ReportLineFields& fields);
  void AddSlowly(std::size_t row, const ParsedLine& line, const ReportLineFields& fields);
  void Grow();

  TextView FieldText(std::size_t row, int field) const;
  double CellValue(std::size_t row, int cell) const;
  double CellRendered(std::size_t row, int cell) const;

  template <class T>
  using LargeVector = std::vector<T, LargeArrayAllocator<T>>;

  // Rows in segments of 2 MB (a large page).
  SegmentedArray<HotRow, 15> hot_;
  SegmentedArray<RowTexts, 16> rowTexts_;
  std::vector<TextSpans> wideTexts_;
  std::vector<ColdCells> cold_;
  TextStore texts_;
  LargeVector<Slot> slots_;
  std::size_t mask_ = 0;
  std::uint64_t hashBits_ = ~std::uint64_t{0};
};

// TrimBothEnds as a view: leading and trailing blanks (ASCII space, full-width
// space) removed; a dangling lead byte at the end is dropped and the blanks
// before it stay. With `endsWhole`, the text is known to end with a whole
// character (it is followed by a character of a longer text).
TextView TrimmedView(TextView text, bool endsWhole = false);

}  // namespace korvessa
