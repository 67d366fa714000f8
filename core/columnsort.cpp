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

namespace {

// One row's key as it is sorted. Numbers: the value's bits in an order that
// compares as unsigned integers, the class in `kind`. Keywords: the key's
// first 8 bytes, big end first, the rest in a shared store.
struct KeyRecord {
  std::uint64_t head = 0;
  std::uint32_t row = 0;
  std::uint8_t kind = 0;
  std::uint32_t tailBegin = 0;
  std::uint32_t tailLength = 0;
};

// Large tables are split between two threads, for making keys and sorting.
constexpr std::size_t kRowsForTwoThreads = 20000;

// Sorts by `less`, in two halves on two threads for a large table, which are
// then merged.
template <typename Less>
void SortRecords(std::vector<KeyRecord>& records, Less less) {
  if (records.size() < kRowsForTwoThreads) {
    std::sort(records.begin(), records.end(), less);
    return;
  }
  const auto middle = records.begin() + static_cast<std::ptrdiff_t>(records.size() / 2);
  std::thread second([&] { std::sort(middle, records.end(), less); });
  std::sort(records.begin(), middle, less);
  second.join();
  std::inplace_merge(records.begin(), middle, records.end(), less);
}

}  // namespace

SortKeys::SortKeys(const TableRows& rows, std::size_t column, ColumnKind kind) : kind_(kind) {
  std::vector<KeyRecord> records(std::min<std::size_t>(rows.RowCount(), UINT32_MAX));
  const std::size_t count = records.size();
  std::string tail;
  // Equal keys; the table order decides among them.
  auto sameKey = [&](const KeyRecord& a, const KeyRecord& b) {
    return a.kind == b.kind && a.head == b.head && a.tailLength == b.tailLength &&
           std::memcmp(tail.data() + a.tailBegin, tail.data() + b.tailBegin, a.tailLength) == 0;
  };
  if (kind == ColumnKind::kNumbers) {
    Text cell;
    for (std::size_t r = 0; r < count; ++r) {
      cell.clear();
      rows.AppendCell(r, column, cell);
      const SortNumber number = ReadSortNumber(cell);
      KeyRecord& record = records[r];
      record.row = static_cast<std::uint32_t>(r);
      record.kind = static_cast<std::uint8_t>(number.kind);
      record.head = number.kind == NumberClass::kNumber ? OrderedBits(number.value) : 0;
    }
    SortRecords(records, [](const KeyRecord& a, const KeyRecord& b) {
      if (a.kind != b.kind) return a.kind < b.kind;
      if (a.head != b.head) return a.head < b.head;
      return a.row < b.row;
    });
  } else {
    // Converting and collating is the dear part: each thread has its own
    // collator and key store.
    auto makeKeys = [&](std::size_t begin, std::size_t end, std::string& store) {
      Collator collator = OpenKeywordCollator();
      Text cell;
      std::string key;
      for (std::size_t r = begin; r < end; ++r) {
        cell.clear();
        rows.AppendCell(r, column, cell);
        key.clear();
        AppendKeywordKey(collator.get(), cell, key);
        KeyRecord& record = records[r];
        record.row = static_cast<std::uint32_t>(r);
        record.head = KeyHead(key);
        record.tailBegin = static_cast<std::uint32_t>(store.size());
        record.tailLength = key.size() > 8 ? static_cast<std::uint32_t>(key.size() - 8) : 0;
        if (key.size() > 8) store.append(key, 8);
      }
    };
    if (count < kRowsForTwoThreads) {
      makeKeys(0, count, tail);
    } else {
      const std::size_t half = count / 2;
      std::string secondTail;
      std::thread second([&] { makeKeys(half, count, secondTail); });
      makeKeys(0, half, tail);
      second.join();
      const auto shift = static_cast<std::uint32_t>(tail.size());
      for (std::size_t r = half; r < count; ++r) records[r].tailBegin += shift;
      tail += secondTail;
    }
    const char* store = tail.data();
    SortRecords(records, [store](const KeyRecord& a, const KeyRecord& b) {
      if (a.head != b.head) return a.head < b.head;
      const int order = std::memcmp(store + a.tailBegin, store + b.tailBegin,
                                    std::min(a.tailLength, b.tailLength));
      if (order != 0) return order < 0;
      if (a.tailLength != b.tailLength) return a.tailLength < b.tailLength;
      return a.row < b.row;
    });
  }
  ascending_.resize(count);
  runStarts_.resize(count);
  numberEnd_ = count;
  for (std::size_t i = 0; i < count; ++i) {
    ascending_[i] = records[i].row;
    runStarts_[i] = i == 0 || !sameKey(records[i - 1], records[i]);
    if (kind == ColumnKind::kNumbers && records[i].kind != 0 && numberEnd_ == count) {
      numberEnd_ = i;
    }
  }
}

std::vector<std::uint32_t> SortKeys::Order(SortDirection direction) const {
  if (direction == SortDirection::kAscending) return ascending_;
  // The runs of equal keys in reverse order, each run in table order; for
  // numbers only the numbers turn round, the texts keep their place after them.
  const std::size_t end = kind_ == ColumnKind::kNumbers ? numberEnd_ : ascending_.size();
  std::vector<std::uint32_t> order;
  order.reserve(ascending_.size());
  std::size_t runEnd = end;
  while (runEnd > 0) {
    std::size_t runBegin = runEnd - 1;
    while (runBegin > 0 && !runStarts_[runBegin]) --runBegin;
    order.insert(order.end(), ascending_.begin() + static_cast<std::ptrdiff_t>(runBegin),
                 ascending_.begin() + static_cast<std::ptrdiff_t>(runEnd));
    runEnd = runBegin;
  }
  order.insert(order.end(), ascending_.begin() + static_cast<std::ptrdiff_t>(end),
               ascending_.end());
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
