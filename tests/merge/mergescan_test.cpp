#include "merge/mergescan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/charstep.h"
#include "merge/mergenumber.h"
#include "merge/tablemodel.h"

namespace korvessa {
namespace {

// Bytes that make separators and blanks interesting: lead bytes right before
// tabs and CRs, full-width blanks, lone CR and LF.
std::string RandomBytes(std::mt19937& rng, int maxPieces) {
  static const char* pieces[] = {"\t",       "\r\n", "\r",     "\n",       " ",
                                 "\xA1\xA1", "\xA1", "\xB0",   "\xC1\xAC", "a",
                                 "bc",       "\xFF", "\x80\t", "\xB0\r\n", "1.5"};
  std::string s;
  const int n = std::uniform_int_distribution<int>(0, maxPieces)(rng);
  for (int i = 0; i < n; ++i) {
    s += pieces[std::uniform_int_distribution<std::size_t>(0, std::size(pieces) - 1)(rng)];
  }
  return s;
}

// Runs the body with the wider scanning instructions (where the processor
// has them) and with the portable ones.
class BothScans : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { UseWideScanInstructions(GetParam()); }
  void TearDown() override { UseWideScanInstructions(true); }
};

INSTANTIATE_TEST_SUITE_P(WideAndPortable, BothScans, ::testing::Bool());

TEST(TrimmedView, AgreesWithTrimBothEnds) {
  const struct {
    std::string text;
    std::string trimmed;
  } cases[] = {
      {"  a b  ", "a b"},
      {"\xA1\xA1"
       "a\xA1\xA1",
       "a"},
      {"\ta\t", "\ta\t"},
      {"a \xB0", "a "},              // a dangling byte goes, the blank before it stays
      {"\xB0\xA1\xA1", "\xB0\xA1"},  // B0 A1 is one character, the last A1 dangles
      {"   ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(TrimmedView(c.text), c.trimmed) << c.text;
  std::mt19937 rng(5);
  for (int i = 0; i < 100000; ++i) {
    const std::string text = RandomBytes(rng, 8);
    ASSERT_EQ(TrimmedView(text), TrimBothEnds(text)) << text;
    // Told that the text ends with a whole character, where it does.
    std::size_t pos = 0;
    while (pos < text.size()) pos += IsTextLeadByte(text[pos]) ? 2 : 1;
    if (pos == text.size()) {
      ASSERT_EQ(TrimmedView(text, true), TrimBothEnds(text)) << text;
    }
  }
}

TEST_P(BothScans, CountReportLinesAgreesWithSplitText) {
  std::mt19937 rng(6);
  for (int i = 0; i < 50000; ++i) {
    // Long enough to cross several 64-byte blocks.
    const std::string text = RandomBytes(rng, i % 10 == 0 ? 200 : 20);
    ASSERT_EQ(CountReportLines(text), SplitText(text, "\r\n").size()) << text;
  }
}

// The reader's fields for `text` against those of SplitText.
void ExpectFieldsOfSplitText(const std::string& text) {
  ReportLineReader reader(text);
  ReportLineFields got;
  const TextList lines = SplitText(text, "\r\n");
  for (std::size_t j = kReportHeaderLines; j < lines.size(); ++j) {
    if (lines[j].empty()) continue;
    const TextList fields = SplitText(lines[j], "\t");
    auto field = [&](std::size_t k) { return k <= fields.size() ? fields[k - 1] : Text(); };
    ASSERT_TRUE(reader.Next(got)) << text;
    ASSERT_EQ(got.keyword, field(1)) << text;
    ASSERT_EQ(got.visitors, field(7)) << text;
    ASSERT_EQ(got.payingBuyers, field(10)) << text;
    ASSERT_EQ(got.itemsPaid, field(11)) << text;
    ASSERT_EQ(got.amountPaid, field(12)) << text;
    ASSERT_EQ(got.conversionRate, field(13)) << text;
  }
  ASSERT_FALSE(reader.Next(got)) << text;
  ASSERT_EQ(reader.LinesRead(), lines.size()) << text;
}

TEST_P(BothScans, ReportLineReaderGivesTheFieldsOfSplitText) {
  std::mt19937 rng(8);
  for (int i = 0; i < 30000; ++i) {
    // Some texts are long enough to be scanned in several rounds.
    ExpectFieldsOfSplitText(RandomBytes(rng, i % 100 == 0 ? 3000 : i % 10 == 0 ? 300 : 40));
    if (::testing::Test::HasFatalFailure()) return;
  }
  // Lines of about the usual 14 fields, which the reader takes in one step
  // when they are shorter than two blocks and more text follows; some are
  // longer, some tabs are second bytes, and the last line may lack its CR LF.
  for (int i = 0; i < 3000; ++i) {
    std::string text = "h\r\nh\r\nh\r\nh\r\nh\r\n";
    const int lines = std::uniform_int_distribution<int>(0, 60)(rng);
    for (int j = 0; j < lines; ++j) {
      const int fields = std::uniform_int_distribution<int>(12, 16)(rng);
      for (int k = 0; k < fields; ++k) {
        text += RandomBytes(rng, 2);
        if (k + 1 < fields) text += '\t';
      }
      if (j + 1 < lines || i % 2 == 0) text += "\r\n";
    }
    ExpectFieldsOfSplitText(text);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST_P(BothScans, ReportTextOfIsReportTextAndItsLineCount) {
  std::mt19937 rng(9);
  for (int i = 0; i < 20000; ++i) {
    std::string bytes = RandomBytes(rng, i % 10 == 0 ? 300 : 30);
    if (i % 3 == 0) {
      // A zero byte anywhere, also right after a lead byte or a CR.
      bytes.insert(std::uniform_int_distribution<std::size_t>(0, bytes.size())(rng), 1, '\0');
    }
    std::size_t lines = 0;
    const TextView text = ReportTextOf(bytes, lines);
    ASSERT_EQ(text, ReportText(bytes)) << bytes;
    ASSERT_EQ(text.data(), bytes.data());
    ASSERT_EQ(lines, CountReportLines(text)) << bytes;
  }
}

// Runs of lead bytes of every length up to past two blocks, starting
// anywhere in a block: a tab right after the run separates only when the run
// has even length, and the CR LF after it ends the line either way.
TEST_P(BothScans, PairsLeadBytesAcrossBlocks) {
  for (std::size_t before = 0; before < 70; ++before) {
    for (std::size_t run = 0; run < 140; ++run) {
      const std::string line = std::string(before, 'x') + std::string(run, '\xB0') + "\tz";
      const std::string text = "h\r\nh\r\nh\r\nh\r\nh\r\n" + line + "\r\n" + line;
      const std::size_t tab = before + run;
      const std::string keyword = run % 2 == 0 ? line.substr(0, tab) : line;
      ReportLineReader reader(text);
      ReportLineFields fields;
      for (int k = 0; k < 2; ++k) {
        ASSERT_TRUE(reader.Next(fields)) << before << " " << run;
        ASSERT_EQ(fields.keyword, keyword) << before << " " << run;
      }
      ASSERT_FALSE(reader.Next(fields));
      ASSERT_EQ(reader.LinesRead(), 7u);
      ASSERT_EQ(CountReportLines(text), 7u);
      ASSERT_EQ(TrimmedView(line.substr(0, tab)), TrimBothEnds(line.substr(0, tab)));
    }
  }
}

// Numbers read on the way are those the plain-decimal reading gives; lines
// with any other number leave them to it.
TEST_P(BothScans, ReadsNumbersOnTheWayAsThePlainReadingDoes) {
  static const char* pieces[] = {"0",        "1", "9", "12", "007",  ".",  ".", ",", "\"",
                                 "12345678", "%", " ", "-",  "\xB0", "99", "x", "5"};
  std::mt19937 rng(21);
  auto cell = [&] {
    std::string s;
    if (rng() % 4 != 0) {
      // Decimals about the edges of what is read on the way: up to nine
      // digits, perhaps a point with up to three places.
      const int digits = std::uniform_int_distribution<int>(0, 9)(rng);
      for (int k = 0; k < digits; ++k) s += static_cast<char>('0' + rng() % 10);
      if (rng() % 2 == 0) {
        s += '.';
        const int places = std::uniform_int_distribution<int>(0, 3)(rng);
        for (int k = 0; k < places; ++k) s += static_cast<char>('0' + rng() % 10);
      }
      return s;
    }
    const int n = std::uniform_int_distribution<int>(0, 4)(rng);
    for (int i = 0; i < n; ++i) {
      s += pieces[std::uniform_int_distribution<std::size_t>(0, std::size(pieces) - 1)(rng)];
    }
    return s;
  };
  std::size_t read = 0;
  for (int i = 0; i < 20000; ++i) {
    // The reader takes header lines, and the line after them, the general way.
    std::string text = "h\r\nh\r\nh\r\nh\r\nh\r\nd\r\n";
    for (int k = 0; k < 14; ++k) {
      text += k == 0 ? RandomBytes(rng, 3) : cell();
      if (k < 13 && (i % 50 != 0 || k < 11)) text += '\t';
    }
    // More text after the line, for the reader to take it in one step.
    text += "\r\n" + std::string(200, 'z');
    ReportLineReader reader(text);
    ReportLineReader textsReader(text);
    ReportLineFields fields;
    ReportLineFields given;
    KeywordTableModel::ParsedLine numbers;
    for (int line = 0; line < 2; ++line) {
      ASSERT_TRUE(reader.Next(given, &numbers)) << text;
      ASSERT_TRUE(textsReader.Next(fields)) << text;
      ASSERT_EQ(given.keyword, fields.keyword) << text;
    }
    if (!numbers.numbersRead) continue;
    ++read;
    ASSERT_TRUE(numbers.plain) << text;
    const TextView cells[4] = {fields.visitors, fields.payingBuyers, fields.itemsPaid,
                               fields.amountPaid};
    for (int k = 0; k < 4; ++k) {
      std::int64_t full = -1;
      ASSERT_TRUE(ReadPlainHundredthsInFull(cells[k], full)) << text;
      ASSERT_EQ(numbers.hundredths[k], full) << text;
    }
  }
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (GetParam() && __builtin_cpu_supports("avx512vbmi2")) {
    EXPECT_GT(read, 1000u);
  }
#endif
}

// Lines taken many at a time are parsed as those taken one by one, and the
// batches stop where they are told to.
TEST_P(BothScans, NextParsedParsesAsNextAndParseLine) {
  std::mt19937 rng(23);
  static const char* cells[] = {"12",        "3.45",   "0",   "1,000",    "99999999",
                                "7.",        "",       " 5",  "\xB0\xA1", "abc",
                                "\xA1\xA1x", "\x80\t", "1.5", "08",       "123456789"};
  auto pick = [&](auto& from) {
    return from[std::uniform_int_distribution<std::size_t>(0, std::size(from) - 1)(rng)];
  };
  const KeywordTableModel table;
  for (int round = 0; round < 40; ++round) {
    std::string text = "h\r\nh\tx\r\nh\r\nh\r\nh\r\n";
    for (int line = 0; line < 400; ++line) {
      const int shape = std::uniform_int_distribution<int>(0, 19)(rng);
      if (shape == 0) {
        text += "\r\n";  // empty
        continue;
      }
      text += RandomBytes(rng, 3) + "kw" + std::to_string(line % 37);
      for (int k = 1; k < 14; ++k) text += std::string("\t") + (shape < 14 ? "4" : pick(cells));
      if (shape == 19) text += std::string(150, 'z');  // longer than two blocks
      text += "\r\n";
    }
    if (round % 2 == 1) text += "last\t1";  // no line end at the end
    // Line by line.
    struct Taken {
      KeywordTableModel::ParsedLine parsed;
      std::size_t linesRead;
    };
    std::vector<Taken> expected;
    ReportLineReader one(text);
    ReportLineFields fields;
    KeywordTableModel::ParsedLine parsed;
    while (one.Next(fields, &parsed)) {
      table.ParseLine(fields, parsed, false);
      expected.push_back({parsed, one.LinesRead()});
    }
    // Many at a time, in batches of many sizes.
    ReportLineReader many(text);
    std::vector<KeywordTableModel::ParsedLine> out(64);
    std::size_t at = 0;
    for (bool ended = false; !ended;) {
      const std::size_t max = std::uniform_int_distribution<std::size_t>(1, 60)(rng);
      const std::size_t limit =
          many.LinesRead() + std::uniform_int_distribution<std::size_t>(1, 80)(rng);
      const std::size_t count = many.NextParsed(table, out.data(), max, limit, ended);
      ASSERT_LE(count, max);
      ASSERT_LE(at + count, expected.size());
      for (std::size_t i = 0; i < count; ++i, ++at) {
        const KeywordTableModel::ParsedLine& want = expected[at].parsed;
        const KeywordTableModel::ParsedLine& got = out[i];
        ASSERT_EQ(got.key, want.key) << at;
        ASSERT_EQ(got.keyLength, want.keyLength) << at;
        ASSERT_FALSE(got.keyParsed);
        ASSERT_EQ(got.numbersRead, want.numbersRead) << at;
        ASSERT_EQ(got.plain, want.plain) << at;
        if (want.plain) {
          for (int k = 0; k < 4; ++k) ASSERT_EQ(got.hundredths[k], want.hundredths[k]) << at;
        }
      }
      if (ended) {
        ASSERT_EQ(at, expected.size());
        ASSERT_LT(count, max);
      } else {
        // Stopped at the batch's size or at the line that reached the limit.
        ASSERT_GT(count, 0u);
        ASSERT_EQ(many.LinesRead(), expected[at - 1].linesRead);
        ASSERT_TRUE(count == max || many.LinesRead() >= limit);
        if (count > 1) {
          ASSERT_LT(expected[at - 2].linesRead, limit);
        }
      }
    }
  }
}

TEST(ReportText, EndsAtTheFirstZeroByte) {
  EXPECT_EQ(ReportText(std::string("ab\0cd", 5)), "ab");
  EXPECT_EQ(ReportText("abc"), "abc");
  EXPECT_EQ(ReportText(std::string("\0", 1)), "");
}

}  // namespace
}  // namespace korvessa
