#include "core/columnsort.h"

#include <unicode/ucol.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>

#include "core/encoding.h"

namespace korvessa {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

TextView TrimAsciiBlanks(TextView text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The texts NumberToText writes for results that are no finite number.
NumberClass SpecialClass(TextView text) {
  if (text == "1.#INF") return NumberClass::kPositiveInfinity;
  if (text == "-1.#INF") return NumberClass::kNegativeInfinity;
  if (text == "-1.#IND" || text == "1.#IND" || text == "-1.#QNAN" || text == "1.#QNAN") {
    return NumberClass::kUndefined;
  }
  return NumberClass::kOtherText;
}

// The bits of a double in an order that compares as unsigned integers: the
// sign bit flipped for positive values, every bit for negative ones.
std::uint64_t OrderedBits(double value) {
  if (value == 0) value = 0;  // -0 sorts as 0
  const auto bits = std::bit_cast<std::uint64_t>(value);
  return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

// The first 8 bytes of a key, big end first, zeros after a shorter key.
std::uint64_t KeyHead(const std::string& key) {
  std::uint64_t head = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    head = (head << 8) | (i < key.size() ? static_cast<unsigned char>(key[i]) : 0u);
  }
  return head;
}

struct CollatorCloser {
  void operator()(UCollator* collator) const { ucol_close(collator); }
};
using Collator = std::unique_ptr<UCollator, CollatorCloser>;

// Chinese in pinyin order (the default of "zh"); secondary strength leaves
// letter case and character width out of the comparison.
Collator OpenKeywordCollator() {
  UErrorCode status = U_ZERO_ERROR;
  Collator collator(ucol_open("zh", &status));
  if (U_FAILURE(status) || !collator) return nullptr;
  ucol_setStrength(collator.get(), UCOL_SECONDARY);
  return collator;
}

// Appends the key of `keyword` to `out`; without the zero byte ICU ends it with.
void AppendKeywordKey(UCollator* collator, TextView keyword, std::string& out) {
  const std::u16string units = GbkToUtf16(keyword);
  if (collator == nullptr) {
    out.append(keyword);
    return;
  }
  const std::size_t at = out.size();
  std::size_t room = units.size() * 4 + 16;
  for (;;) {
    out.resize(at + room);
    const int32_t length =
        ucol_getSortKey(collator, units.data(), static_cast<int32_t>(units.size()),
                        reinterpret_cast<uint8_t*>(out.data() + at), static_cast<int32_t>(room));
    if (length <= 0) {
      out.resize(at);
      return;
    }
    if (static_cast<std::size_t>(length) <= room) {
      out.resize(at + static_cast<std::size_t>(length) - 1);
      return;
    }
    room = static_cast<std::size_t>(length);
  }
}

int Sign(int value) { return (value > 0) - (value < 0); }

}  // namespace

SortNumber ReadSortNumber(TextView cell) {
  const TextView text = TrimAsciiBlanks(cell);
  if (text.empty()) return {NumberClass::kEmpty, 0};
  // The digits without thousands separators and without the percent sign.
  char plain[64];
  std::size_t length = 0;
  std::size_t i = 0;
  const std::size_t end = text.back() == '%' ? text.size() - 1 : text.size();
  auto put = [&](char c) {
    if (length == sizeof plain) return false;
    plain[length++] = c;
    return true;
  };
  if (i < end && (text[i] == '-' || text[i] == '+')) {
    if (text[i] == '-' && !put('-')) return {NumberClass::kOtherText, 0};
    ++i;
  }
  std::size_t digits = 0;
  for (; i < end; ++i) {
    if (IsDigit(text[i])) {
      ++digits;
      if (!put(text[i])) return {NumberClass::kOtherText, 0};
    } else if (text[i] == ',' && digits > 0 && i + 1 < end && IsDigit(text[i + 1])) {
      continue;
    } else {
      break;
    }
  }
  if (i < end && text[i] == '.') {
    put('.');
    for (++i; i < end && IsDigit(text[i]); ++i) {
      ++digits;
      if (!put(text[i])) return {NumberClass::kOtherText, 0};
    }
  }
  if (digits == 0) return {SpecialClass(text), 0};
  if (i < end && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < end && (text[j] == '-' || text[j] == '+')) ++j;
    if (j < end && IsDigit(text[j])) {
      put('e');
      for (++i; i < end; ++i) {
        if (!IsDigit(text[i]) && text[i] != '-' && text[i] != '+') break;
        if (!put(text[i])) return {NumberClass::kOtherText, 0};
      }
    }
  }
  if (i != end) return {SpecialClass(text), 0};
  double value = 0;
  const auto [stop, error] = std::from_chars(plain, plain + length, value);
  if (stop != plain + length) return {NumberClass::kOtherText, 0};
  // Out of range: the largest value of its sign, as the text means a huge number.
  if (error == std::errc::result_out_of_range) {
    value =
        plain[0] == '-' ? -std::numeric_limits<double>::max() : std::numeric_limits<double>::max();
  }
  return {NumberClass::kNumber, value};
}

std::string KeywordSortKey(TextView keyword) {
  thread_local Collator collator = OpenKeywordCollator();
  std::string key;
  AppendKeywordKey(collator.get(), keyword, key);
  return key;
}

SortKeys::SortKeys(const TableRows& rows, std::size_t column, ColumnKind kind)
    : kind_(kind), records_(std::min<std::size_t>(rows.RowCount(), UINT32_MAX)) {
  if (kind == ColumnKind::kNumbers) {
    Text cell;
    for (std::size_t r = 0; r < records_.size(); ++r) {
      cell.clear();
      rows.AppendCell(r, column, cell);
      const SortNumber number = ReadSortNumber(cell);
      Record& record = records_[r];
      record.row = static_cast<std::uint32_t>(r);
      record.kind = static_cast<std::uint8_t>(number.kind);
      record.head = number.kind == NumberClass::kNumber ? OrderedBits(number.value) : 0;
    }
    return;
  }
  // Keywords: converting and collating is the dear part; a large table is
  // split between two threads, each with its own collator and key store.
  auto makeKeys = [&](std::size_t begin, std::size_t end, std::string& tail) {
    Collator collator = OpenKeywordCollator();
    Text cell;
    std::string key;
    for (std::size_t r = begin; r < end; ++r) {
      cell.clear();
      rows.AppendCell(r, column, cell);
      key.clear();
      AppendKeywordKey(collator.get(), cell, key);
      Record& record = records_[r];
      record.row = static_cast<std::uint32_t>(r);
      record.head = KeyHead(key);
      record.tailBegin = static_cast<std::uint32_t>(tail.size());
      record.tailLength = key.size() > 8 ? static_cast<std::uint32_t>(key.size() - 8) : 0;
      if (key.size() > 8) tail.append(key, 8);
    }
  };
  constexpr std::size_t kRowsForTwoThreads = 20000;
  const std::size_t count = records_.size();
  if (count < kRowsForTwoThreads) {
    makeKeys(0, count, tail_);
    return;
  }
  const std::size_t half = count / 2;
  std::string secondTail;
  std::thread second([&] { makeKeys(half, count, secondTail); });
  makeKeys(0, half, tail_);
  second.join();
  const auto shift = static_cast<std::uint32_t>(tail_.size());
  for (std::size_t r = half; r < count; ++r) records_[r].tailBegin += shift;
  tail_ += secondTail;
}

std::vector<std::uint32_t> SortKeys::Order(SortDirection direction) const {
  const bool descending = direction == SortDirection::kDescending;
  std::vector<Record> sorted = records_;
  if (kind_ == ColumnKind::kNumbers) {
    // Descending turns the numbers round; the texts keep their place after them.
    if (descending) {
      for (Record& record : sorted) {
        if (record.kind == 0) record.head = ~record.head;
      }
    }
    std::sort(sorted.begin(), sorted.end(), [](const Record& a, const Record& b) {
      if (a.kind != b.kind) return a.kind < b.kind;
      if (a.head != b.head) return a.head < b.head;
      return a.row < b.row;
    });
  } else {
    const char* tail = tail_.data();
    auto keyLess = [tail](const Record& a, const Record& b) {
      if (a.head != b.head) return a.head < b.head;
      const int order =
          std::memcmp(tail + a.tailBegin, tail + b.tailBegin, std::min(a.tailLength, b.tailLength));
      if (order != 0) return order < 0;
      return a.tailLength < b.tailLength;
    };
    std::sort(sorted.begin(), sorted.end(), [&](const Record& a, const Record& b) {
      if (keyLess(a, b)) return !descending;
      if (keyLess(b, a)) return descending;
      return a.row < b.row;
    });
  }
  std::vector<std::uint32_t> order(sorted.size());
  for (std::size_t i = 0; i < sorted.size(); ++i) order[i] = sorted[i].row;
  return order;
}

int CompareNumberCells(TextView a, TextView b, SortDirection direction) {
  const SortNumber x = ReadSortNumber(a);
  const SortNumber y = ReadSortNumber(b);
  if (x.kind != y.kind) return x.kind < y.kind ? -1 : 1;
  if (x.kind != NumberClass::kNumber || x.value == y.value) return 0;
  const int ascending = x.value < y.value ? -1 : 1;
  return direction == SortDirection::kAscending ? ascending : -ascending;
}

int CompareKeywordCells(TextView a, TextView b) {
  return Sign(KeywordSortKey(a).compare(KeywordSortKey(b)));
}

}  // namespace korvessa
