#include "sheets/workbookxlsx.h"

#include <expat.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "sheets/workbookformat.h"
#include "sheets/xmlscanner.h"

namespace korvessa {
namespace {

// Element and attribute names arrive as "namespace|local": only local names
// are compared, so the transitional and the strict namespaces both work and
// prefixes never matter. '|' cannot occur in a local name.
constexpr char kNamespaceSeparator = '|';
constexpr std::size_t kChunkBytes = 64 * 1024;
// The scanner takes larger pieces: fewer calls through the inflater.
constexpr std::size_t kScanChunkBytes = 256 * 1024;
// Parts this large (as the zip says) are inflated on a second thread.
constexpr std::uint64_t kThreadedPartBytes = std::uint64_t{1} << 20;
// Real parts nest about a dozen levels deep. Expat keeps every open element,
// so an unbounded depth would be unbounded memory.
constexpr int kMaxDepth = 256;
// Expat holds a start tag, comment or instruction whole until its end arrives
// (text it hands on in pieces) and scans it again with every chunk. One this
// long only comes from a crafted file.
constexpr std::uint64_t kMaxTokenBytes = std::uint64_t{1} << 20;
constexpr std::size_t kMaxRelationships = std::size_t{1} << 16;
constexpr std::size_t kMaxSheets = std::size_t{1} << 16;
// The spreadsheet applications allow a few hundred number formats and 64000
// cell formats.
constexpr std::size_t kMaxStyleEntries = std::size_t{1} << 18;

// ---- texts ----------------------------------------------------------------

std::string_view LocalName(const XML_Char* name) {
  const std::string_view full(name);
  const std::size_t separator = full.rfind(kNamespaceSeparator);
  return separator == std::string_view::npos ? full : full.substr(separator + 1);
}

using Attributes = std::span<const XmlAttribute>;

// The first attribute with this local name.
std::optional<std::string_view> FindAttribute(Attributes attributes, std::string_view local) {
  for (const XmlAttribute& attribute : attributes) {
    if (attribute.name == local) return attribute.value;
  }
  return std::nullopt;
}

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view TrimXmlSpace(std::string_view text) {
  while (!text.empty() && IsXmlSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsXmlSpace(text.back())) text.remove_suffix(1);
  return text;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Decimal digits only, blanks around them allowed; nullopt when they do not
// fit.
template <typename Number>
std::optional<Number> ParseUnsigned(std::optional<std::string_view> text) {
  static_assert(std::is_unsigned_v<Number>);
  if (!text) return std::nullopt;
  const std::string_view digits = TrimXmlSpace(*text);
  if (digits.empty()) return std::nullopt;
  constexpr Number kMax = std::numeric_limits<Number>::max();
  Number value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<Number>(c - '0');
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = static_cast<Number>(value * 10 + digit);
  }
  return value;
}

// Plain decimals such as "-12.75" with few digits are exactly the quotient
// of two doubles, which division rounds as a full conversion would; anything
// else is left to the full conversion (nullopt).
std::optional<double> ParsePlainDecimal(std::string_view text) {
  static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                       1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  std::uint64_t mantissa = 0;
  std::size_t digits = 0;
  std::size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    mantissa = mantissa * 10 + static_cast<std::uint64_t>(text[i] - '0');
  }
  if (digits == 0) return std::nullopt;
  std::size_t decimals = 0;
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++decimals) {
      mantissa = mantissa * 10 + static_cast<std::uint64_t>(text[i] - '0');
    }
    if (decimals == 0) return std::nullopt;
  }
  if (i != text.size() || digits + decimals > 15 || decimals > 22) return std::nullopt;
  // Fifteen digits stay below 2^53: the mantissa is exact.
  const double value = static_cast<double>(mantissa) / kPowers[decimals];
  return negative ? -value : value;
}

// An xsd:double: blanks around it and a leading '+' are allowed. Infinities
// and NaN have no place in a cell and stay text.
std::optional<double> ParseNumber(std::string_view text) {
  text = TrimXmlSpace(text);
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  if (const auto plain = ParsePlainDecimal(text)) return plain;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// Expat has validated its output, but a malformed sequence still becomes
// U+FFFD instead of being trusted.
void AppendUtf16(std::string_view utf8, std::u16string& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const auto* const end = p + utf8.size();
  while (p < end) {
    const unsigned lead = *p;
    if (lead < 0x80) {
      out.push_back(static_cast<char16_t>(lead));
      ++p;
      continue;
    }
    std::ptrdiff_t length = 0;
    char32_t code = 0;
    char32_t least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, code = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, code = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, code = lead & 0x07, least = 0x10000;
    }
    bool valid = length != 0 && end - p >= length;
    for (std::ptrdiff_t i = 1; valid && i < length; ++i) {
      valid = (p[i] & 0xC0) == 0x80;
      code = (code << 6) | (p[i] & 0x3F);
    }
    if (!valid || code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      out.push_back(u'\uFFFD');
      ++p;
      continue;
    }
    p += length;
    if (code < 0x10000) {
      out.push_back(static_cast<char16_t>(code));
    } else {
      code -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    }
  }
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
long long DaysFromCivil(long long year, unsigned month, unsigned day) {
  year -= month <= 2;
  const long long era = (year >= 0 ? year : year - 399) / 400;
  const auto yoe = static_cast<unsigned>(year - era * 400);
  const unsigned doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

// Reads `count` digits as a number.
bool ReadDigits(std::string_view& text, std::size_t count, unsigned& value) {
  if (text.size() < count) return false;
  value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  text.remove_prefix(count);
  return true;
}

bool Take(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

// The value of a date cell (t="d"): an ISO 8601 date, time or both
// ("2021-01-01", "2021-01-01T10:10:10.5", "10:10:10"; a zone such as "Z" or
// "+08:00" is ignored, as the spreadsheet keeps no zones) as the serial day
// number the workbook's other dates are, counted from 1899-12-30 or, in the
// 1904 date system, from 1904-01-01.
std::optional<double> ParseIsoDateTime(std::string_view text, bool date1904) {
  text = TrimXmlSpace(text);
  double serial = 0;
  unsigned year = 0, month = 0, day = 0;
  const bool hasDate = text.size() >= 10 && text[4] == '-';
  if (hasDate) {
    if (!ReadDigits(text, 4, year) || !Take(text, '-') || !ReadDigits(text, 2, month) ||
        !Take(text, '-') || !ReadDigits(text, 2, day) || month < 1 || month > 12 || day < 1) {
      return std::nullopt;
    }
    static constexpr unsigned kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day > kDays[month - 1] || (month == 2 && day == 29 && !leap)) return std::nullopt;
    const long long base = date1904 ? DaysFromCivil(1904, 1, 1) : DaysFromCivil(1899, 12, 30);
    serial = static_cast<double>(DaysFromCivil(year, month, day) - base);
    if (text.empty()) return serial;
    if (!Take(text, 'T')) return std::nullopt;
  } else {
    Take(text, 'T');
  }
  unsigned hour = 0, minute = 0, second = 0;
  if (!ReadDigits(text, 2, hour) || !Take(text, ':') || !ReadDigits(text, 2, minute) || hour > 23 ||
      minute > 59) {
    return std::nullopt;
  }
  double seconds = 0;
  if (Take(text, ':')) {
    if (!ReadDigits(text, 2, second) || second > 59) return std::nullopt;
    seconds = second;
    if (Take(text, '.')) {
      double scale = 0.1;
      std::size_t digits = 0;
      for (; !text.empty() && text.front() >= '0' && text.front() <= '9'; ++digits) {
        seconds += (text.front() - '0') * scale;
        scale /= 10;
        text.remove_prefix(1);
      }
      if (digits == 0) return std::nullopt;
    }
  }
  unsigned zoneHour = 0, zoneMinute = 0;
  if (!text.empty() && !Take(text, 'Z')) {
    if (!Take(text, '+') && !Take(text, '-')) return std::nullopt;
    if (!ReadDigits(text, 2, zoneHour) || !Take(text, ':') || !ReadDigits(text, 2, zoneMinute) ||
        zoneHour > 23 || zoneMinute > 59) {
      return std::nullopt;
    }
  }
  if (!text.empty()) return std::nullopt;
  return serial + (hour * 3600.0 + minute * 60.0 + seconds) / 86400.0;
}

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

// Spreadsheet texts write characters XML cannot hold as "_xHHHH_" (one UTF-16
// unit each); "_x005F_" is how an underscore before such a pattern is kept.
// Decoded from `from` on, in place, left to right, so "_x005F_x0041_" gives
// "_x0041_". "_x0000_" stays as written: a zero would cut the text later on.
void DecodeEscapes(std::u16string& text, std::size_t from) {
  std::size_t read = text.find(u"_x", from);
  if (read == std::u16string::npos) return;
  std::size_t write = read;
  while (read < text.size()) {
    if (text[read] == u'_' && text.size() - read >= 7 && text[read + 1] == u'x' &&
        text[read + 6] == u'_') {
      int value = 0;
      for (std::size_t i = 2; i < 6 && value >= 0; ++i) {
        const int digit = HexDigit(text[read + i]);
        value = digit < 0 ? -1 : value * 16 + digit;
      }
      if (value > 0) {
        text[write++] = static_cast<char16_t>(value);
        read += 7;
        continue;
      }
    }
    text[write++] = text[read++];
  }
  text.resize(write);
}

// ---- the zip package --------------------------------------------------------

WorkbookError ZipFailure(int zipError) {
  switch (zipError) {
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
    case ZIP_ER_ENCRNOTSUPP:
      return WorkbookError::kEncrypted;
    case ZIP_ER_COMPNOTSUPP:
      return WorkbookError::kUnsupported;
    case ZIP_ER_MEMORY:
      return WorkbookError::kOutOfMemory;
    default:
      return WorkbookError::kCorrupt;
  }
}

class ZipPackage {
 public:
  ZipPackage() = default;
  ZipPackage(const ZipPackage&) = delete;
  ZipPackage& operator=(const ZipPackage&) = delete;
  ~ZipPackage() {
    if (archive_ != nullptr) zip_discard(archive_);
  }

  // The bytes are not copied: they must outlive the package.
  WorkbookError Open(std::string_view bytes) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source != nullptr) {
      archive_ = zip_open_from_source(source, ZIP_RDONLY, &error);
      // On success the archive owns the source; on failure it is still ours.
      if (archive_ == nullptr) zip_source_free(source);
    }
    const int code = zip_error_code_zip(&error);
    zip_error_fini(&error);
    if (archive_ == nullptr) return ZipFailure(code);
    // Nothing at all, or an archive without a single entry, is no package.
    return zip_get_num_entries(archive_, 0) > 0 ? WorkbookError::kNone : WorkbookError::kCorrupt;
  }

  // Part names compare without case. Some writers put DOS separators into
  // the entry names; those are tried as well.
  std::optional<zip_uint64_t> Find(const std::string& name) const {
    zip_int64_t index = zip_name_locate(archive_, name.c_str(), ZIP_FL_NOCASE);
    if (index < 0 && name.find('/') != std::string::npos) {
      std::string dos = name;
      std::replace(dos.begin(), dos.end(), '/', '\\');
      index = zip_name_locate(archive_, dos.c_str(), ZIP_FL_NOCASE);
    }
    if (index < 0) return std::nullopt;
    return static_cast<zip_uint64_t>(index);
  }

  zip_t* archive() const { return archive_; }

 private:
  zip_t* archive_ = nullptr;
};

// ---- streaming one XML part ---------------------------------------------------

// Receives the elements of one part. Each call returns false to stop the
// reading, with stopReason saying why (kNone: everything needed is there).
class PartHandler {
 public:
  virtual ~PartHandler() = default;
  virtual bool Start(int depth, std::string_view name, Attributes attributes) = 0;
  virtual bool End(int depth, std::string_view name) = 0;
  virtual bool Characters(std::string_view) { return true; }

  WorkbookError stopReason = WorkbookError::kNone;
};

struct ParseState {
  ParseState(XML_Parser p, PartHandler& h) : parser(p), handler(h) {}

  XML_Parser parser;
  PartHandler& handler;
  // The attributes of the start tag being handed on.
  std::vector<XmlAttribute> attributes;
  int depth = 0;
  XML_Index lastEvent = 0;
  bool stopped = false;
  WorkbookError result = WorkbookError::kNone;
  // Exceptions must not cross expat's C frames; they are carried past them.
  std::exception_ptr exception;
};

void Stop(ParseState& state, WorkbookError result) {
  state.stopped = true;
  state.result = result;
  XML_StopParser(state.parser, XML_FALSE);
}

template <typename Step>
void Guarded(void* data, Step step) {
  auto& state = *static_cast<ParseState*>(data);
  if (state.stopped) return;
  state.lastEvent = XML_GetCurrentByteIndex(state.parser);
  try {
    if (!step(state)) Stop(state, state.handler.stopReason);
  } catch (...) {
    state.exception = std::current_exception();
    Stop(state, WorkbookError::kCorrupt);
  }
}

void OnStart(void* data, const XML_Char* name, const XML_Char** attributes) {
  Guarded(data, [&](ParseState& state) {
    if (++state.depth > kMaxDepth) {
      state.handler.stopReason = WorkbookError::kTooLarge;
      return false;
    }
    state.attributes.clear();
    for (; *attributes != nullptr; attributes += 2) {
      state.attributes.push_back({LocalName(attributes[0]), attributes[1]});
    }
    return state.handler.Start(state.depth, LocalName(name), state.attributes);
  });
}

void OnEnd(void* data, const XML_Char* name) {
  Guarded(data, [&](ParseState& state) {
    const bool more = state.handler.End(state.depth, LocalName(name));
    --state.depth;
    return more;
  });
}

void OnCharacters(void* data, const XML_Char* text, int length) {
  Guarded(data, [&](ParseState& state) {
    return state.handler.Characters(std::string_view(text, static_cast<std::size_t>(length)));
  });
}

// Everything else (comments, instructions, blanks around the root element)
// only marks progress. Entity references are still expanded, not passed here.
void OnOther(void* data, const XML_Char*, int) {
  Guarded(data, [](ParseState&) { return true; });
}

// No part of a workbook has a document type declaration; refusing it shuts
// out entity definitions and with them every entity expansion attack.
void OnDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  auto& state = *static_cast<ParseState*>(data);
  if (!state.stopped) Stop(state, WorkbookError::kCorrupt);
}

struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
struct ParserFreer {
  void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

using ZipFile = std::unique_ptr<zip_file_t, ZipFileCloser>;

// The inflated bytes of one part, piece by piece, counted against the bound
// as they come.
class PartSource {
 public:
  virtual ~PartSource() = default;
  // The next piece, empty at the end of the part. The piece stays valid until
  // the next call.
  virtual WorkbookError Next(std::string_view& piece) = 0;
  // The bytes inflated so far.
  virtual std::uint64_t total() const = 0;

  // Inflates the rest of the part: only at its end does the checksum show
  // whether what was read is what was written.
  WorkbookError Drain() {
    std::string_view piece;
    do {
      if (const WorkbookError error = Next(piece); error != WorkbookError::kNone) return error;
    } while (!piece.empty());
    return WorkbookError::kNone;
  }
};

// Inflates on the calling thread.
class DirectSource final : public PartSource {
 public:
  DirectSource(zip_file_t* file, std::uint64_t maxBytes, std::size_t pieceBytes)
      : file_(file), maxBytes_(maxBytes), buffer_(pieceBytes) {}

  WorkbookError Next(std::string_view& piece) override {
    const zip_int64_t got = zip_fread(file_, buffer_.data(), buffer_.size());
    if (got < 0) return ZipFailure(zip_error_code_zip(zip_file_get_error(file_)));
    total_ += static_cast<std::uint64_t>(got);
    if (total_ > maxBytes_) return WorkbookError::kTooLarge;
    piece = std::string_view(buffer_.data(), static_cast<std::size_t>(got));
    return WorkbookError::kNone;
  }
  std::uint64_t total() const override { return total_; }

 private:
  zip_file_t* file_;
  std::uint64_t maxBytes_;
  std::vector<char> buffer_;
  std::uint64_t total_ = 0;
};

// Inflates on a second thread, a few pieces ahead of the reader, so that
// inflating and scanning overlap. The file is only touched by that thread
// until the source is gone.
class ThreadedSource final : public PartSource {
 public:
  ThreadedSource(zip_file_t* file, std::uint64_t maxBytes) : file_(file), maxBytes_(maxBytes) {
    for (Piece& piece : pieces_) piece.bytes.resize(kThreadPieceBytes);
    thread_ = std::thread([this] { Inflate(); });
  }
  ThreadedSource(const ThreadedSource&) = delete;
  ThreadedSource& operator=(const ThreadedSource&) = delete;
  ~ThreadedSource() override {
    {
      const std::lock_guard lock(mutex_);
      cancelled_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  WorkbookError Next(std::string_view& piece) override {
    // Past the end the thread has nothing more to give.
    if (ended_) {
      piece = {};
      return endError_;
    }
    std::unique_lock lock(mutex_);
    if (taken_ > 0) {
      // The piece handed out last time is free again.
      --ready_;
      read_ = (read_ + 1) % kPieces;
      taken_ = 0;
      changed_.notify_all();
    }
    changed_.wait(lock, [&] { return ready_ > 0; });
    Piece& next = pieces_[read_];
    taken_ = 1;
    total_ = next.total;
    ended_ = next.error != WorkbookError::kNone || next.size == 0;
    endError_ = next.error;
    if (next.error != WorkbookError::kNone) return next.error;
    piece = std::string_view(next.bytes.data(), next.size);
    return WorkbookError::kNone;
  }
  std::uint64_t total() const override { return total_; }

 private:
  static constexpr std::size_t kPieces = 4;
  static constexpr std::size_t kThreadPieceBytes = 256 * 1024;

  struct Piece {
    std::vector<char> bytes;
    std::size_t size = 0;
    std::uint64_t total = 0;
    WorkbookError error = WorkbookError::kNone;
  };

  void Inflate() {
    std::uint64_t total = 0;
    for (std::size_t write = 0;; write = (write + 1) % kPieces) {
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return cancelled_ || ready_ < kPieces; });
        if (cancelled_) return;
      }
      // The piece at `write` is free, and only this thread touches it until
      // it is ready.
      Piece& piece = pieces_[write];
      const zip_int64_t got = zip_fread(file_, piece.bytes.data(), piece.bytes.size());
      bool end = got <= 0;
      if (got < 0) {
        piece.error = ZipFailure(zip_error_code_zip(zip_file_get_error(file_)));
      } else {
        total += static_cast<std::uint64_t>(got);
        piece.size = static_cast<std::size_t>(got);
        if (total > maxBytes_) {
          piece.error = WorkbookError::kTooLarge;
          end = true;
        }
      }
      piece.total = total;
      {
        const std::lock_guard lock(mutex_);
        ++ready_;
      }
      changed_.notify_all();
      if (end) return;
    }
  }

  zip_file_t* file_;
  std::uint64_t maxBytes_;
  std::array<Piece, kPieces> pieces_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Pieces inflated and not yet given back, from read_ on; the first of
  // them handed out (taken_) or not.
  std::size_t ready_ = 0;
  std::size_t read_ = 0;
  std::size_t taken_ = 0;
  bool cancelled_ = false;
  // Only the reader's.
  std::uint64_t total_ = 0;
  bool ended_ = false;
  WorkbookError endError_ = WorkbookError::kNone;
  std::thread thread_;
};

WorkbookError OpenPart(const ZipPackage& package, zip_uint64_t index, ZipFile& file) {
  file.reset(zip_fopen_index(package.archive(), index, 0));
  if (!file) return ZipFailure(zip_error_code_zip(zip_get_error(package.archive())));
  return WorkbookError::kNone;
}

// Parses the part with expat: first `head` (bytes already taken from the
// source), then the rest of the source.
WorkbookError ParseWithExpat(PartSource& source, std::string_view head, PartHandler& handler) {
  const std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserFreer> parser(
      XML_ParserCreateNS(nullptr, kNamespaceSeparator));
  if (!parser) throw std::bad_alloc();

  ParseState state(parser.get(), handler);
  XML_SetUserData(parser.get(), &state);
  XML_SetElementHandler(parser.get(), OnStart, OnEnd);
  XML_SetCharacterDataHandler(parser.get(), OnCharacters);
  XML_SetDefaultHandlerExpand(parser.get(), OnOther);
  XML_SetStartDoctypeDeclHandler(parser.get(), OnDoctype);

  for (;;) {
    std::string_view piece = head;
    head = {};
    if (piece.empty()) {
      if (const WorkbookError error = source.Next(piece); error != WorkbookError::kNone) {
        return error;
      }
    }
    const bool last = piece.empty();
    if (XML_Parse(parser.get(), piece.data(), static_cast<int>(piece.size()), last) !=
        XML_STATUS_OK) {
      if (state.exception) std::rethrow_exception(state.exception);
      if (XML_GetErrorCode(parser.get()) == XML_ERROR_NO_MEMORY) throw std::bad_alloc();
      if (!state.stopped) return WorkbookError::kCorrupt;
      if (state.result != WorkbookError::kNone) return state.result;
      // The handler has all it needs.
      return source.Drain();
    }
    if (last) return WorkbookError::kNone;
    if (source.total() - static_cast<std::uint64_t>(std::max<XML_Index>(state.lastEvent, 0)) >
        kMaxTokenBytes) {
      return WorkbookError::kTooLarge;
    }
  }
}

// Inflates the part chunk by chunk and parses each chunk with expat at once.
WorkbookError ParsePart(const ZipPackage& package, zip_uint64_t index, std::uint64_t maxBytes,
                        PartHandler& handler) {
  ZipFile file;
  if (const WorkbookError error = OpenPart(package, index, file); error != WorkbookError::kNone) {
    return error;
  }
  DirectSource source(file.get(), maxBytes, kChunkBytes);
  return ParseWithExpat(source, {}, handler);
}

template <typename Handler>
WorkbookError ScanSource(PartSource& source, Handler& handler) {
  XmlScanner<Handler> scanner(handler, kMaxDepth, kMaxTokenBytes);
  // What was read while the scanner had not yet taken the part on.
  std::string head;
  for (;;) {
    std::string_view piece;
    if (const WorkbookError error = source.Next(piece); error != WorkbookError::kNone) {
      return error;
    }
    switch (scanner.Feed(piece, piece.empty())) {
      case XmlScanStatus::kMore:
        if (scanner.AtStart()) head.append(piece);
        break;
      case XmlScanStatus::kDone:
        return WorkbookError::kNone;
      case XmlScanStatus::kStopped:
        if (handler.stopReason != WorkbookError::kNone) return handler.stopReason;
        return source.Drain();
      case XmlScanStatus::kMalformed:
        return WorkbookError::kCorrupt;
      case XmlScanStatus::kTooDeep:
      case XmlScanStatus::kTokenTooLong:
        return WorkbookError::kTooLarge;
      case XmlScanStatus::kOtherEncoding:
        head.append(piece);
        return ParseWithExpat(source, head, handler);
    }
  }
}

// The inflated size the zip gives for the part: only a hint.
std::uint64_t DeclaredSize(const ZipPackage& package, zip_uint64_t index) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(package.archive(), index, 0, &stat) != 0 ||
      (stat.valid & ZIP_STAT_SIZE) == 0) {
    return 0;
  }
  return stat.size;
}

// Whether the part says it is large enough for a second thread.
bool IsLargePart(const ZipPackage& package, zip_uint64_t index) {
  return DeclaredSize(package, index) >= kThreadedPartBytes;
}

// The same for the large parts, with the scanner instead of expat (a part the
// scanner leaves to a full parser still goes to expat). A part that says it is
// large is inflated on a second thread.
template <typename Handler>
WorkbookError ScanPart(const ZipPackage& package, zip_uint64_t index, std::uint64_t maxBytes,
                       Handler& handler) {
  ZipFile file;
  if (const WorkbookError error = OpenPart(package, index, file); error != WorkbookError::kNone) {
    return error;
  }
  if (IsLargePart(package, index)) {
    std::optional<ThreadedSource> source;
    try {
      source.emplace(file.get(), maxBytes);
    } catch (const std::system_error&) {
      // No thread to be had: inflated here then.
    }
    if (source) return ScanSource(*source, handler);
  }
  DirectSource source(file.get(), maxBytes, kScanChunkBytes);
  return ScanSource(source, handler);
}

// ---- relationships -----------------------------------------------------------

struct Relationship {
  std::string id;
  std::string type;
  std::string target;
};

class RelationshipsReader final : public PartHandler {
 public:
  bool Start(int, std::string_view name, Attributes attributes) override {
    if (name != "Relationship") return true;
    const auto mode = FindAttribute(attributes, "TargetMode");
    if (mode && *mode == "External") return true;
    const auto id = FindAttribute(attributes, "Id");
    const auto type = FindAttribute(attributes, "Type");
    const auto target = FindAttribute(attributes, "Target");
    if (!id || !type || !target) return true;
    if (relationships_.size() >= kMaxRelationships) {
      stopReason = WorkbookError::kTooLarge;
      return false;
    }
    relationships_.push_back({std::string(*id), std::string(*type), std::string(*target)});
    return true;
  }
  bool End(int, std::string_view) override { return true; }

  const Relationship* FindById(std::string_view id) const {
    for (const Relationship& relationship : relationships_) {
      if (relationship.id == id) return &relationship;
    }
    return nullptr;
  }
  // The type's last segment ("worksheet", "styles", ...), which is the same
  // in the transitional and the strict namespace.
  const Relationship* FindByType(std::string_view kind) const {
    for (const Relationship& relationship : relationships_) {
      if (IsOfType(relationship, kind)) return &relationship;
    }
    return nullptr;
  }
  static bool IsOfType(const Relationship& relationship, std::string_view kind) {
    return EndsWith(relationship.type, kind) && relationship.type.size() > kind.size() &&
           relationship.type[relationship.type.size() - kind.size() - 1] == '/';
  }

 private:
  std::vector<Relationship> relationships_;
};

// "dir/name.xml" → "dir/".
std::string FolderOf(std::string_view part) {
  const std::size_t slash = part.rfind('/');
  return std::string(slash == std::string_view::npos ? std::string_view()
                                                     : part.substr(0, slash + 1));
}

// "dir/name.xml" → "dir/_rels/name.xml.rels".
std::string RelationshipsPartOf(std::string_view part) {
  const std::string folder = FolderOf(part);
  return folder + "_rels/" + std::string(part.substr(folder.size())) + ".rels";
}

// A relationship target as a part name: relative to the source's folder, or
// from the package root when it starts with '/'; "." and ".." resolved.
std::string ResolveTarget(std::string_view folder, std::string_view target) {
  std::string joined;
  if (!target.empty() && (target.front() == '/' || target.front() == '\\')) {
    joined = target.substr(1);
  } else {
    joined = std::string(folder) + std::string(target);
  }
  std::replace(joined.begin(), joined.end(), '\\', '/');
  std::vector<std::string_view> segments;
  std::string_view rest = joined;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
      continue;
    }
    segments.push_back(segment);
  }
  std::string part;
  for (const std::string_view segment : segments) {
    if (!part.empty()) part += '/';
    part += segment;
  }
  return part;
}

// ---- workbook, styles, shared strings -----------------------------------------

class WorkbookReader final : public PartHandler {
 public:
  bool Start(int depth, std::string_view name, Attributes attributes) override {
    if (!sawRoot_) {
      sawRoot_ = true;
      isWorkbook_ = name == "workbook";
    }
    if (name == "workbookPr") {
      const auto date1904 = FindAttribute(attributes, "date1904");
      if (date1904) {
        const std::string_view value = TrimXmlSpace(*date1904);
        date1904_ = value == "1" || value == "true";
      }
    } else if (name == "workbookView" && !sawView_) {
      // The first view is the one a spreadsheet application opens with.
      sawView_ = true;
      activeTab_ = ParseUnsigned<std::size_t>(FindAttribute(attributes, "activeTab")).value_or(0);
    } else if (name == "sheets" && sheetsDepth_ == 0) {
      sheetsDepth_ = depth;
    } else if (name == "sheet" && sheetsDepth_ != 0 && depth == sheetsDepth_ + 1) {
      if (sheetIds_.size() >= kMaxSheets) {
        stopReason = WorkbookError::kTooLarge;
        return false;
      }
      const auto id = FindAttribute(attributes, "id");
      sheetIds_.emplace_back(id ? *id : std::string_view());
    }
    return true;
  }
  bool End(int depth, std::string_view) override {
    if (depth == sheetsDepth_) sheetsDepth_ = 0;
    return true;
  }

  bool isWorkbook() const { return isWorkbook_; }
  bool date1904() const { return date1904_; }
  std::size_t activeTab() const { return activeTab_; }
  const std::vector<std::string>& sheetIds() const { return sheetIds_; }

 private:
  bool sawRoot_ = false;
  bool isWorkbook_ = false;
  bool date1904_ = false;
  bool sawView_ = false;
  std::size_t activeTab_ = 0;
  int sheetsDepth_ = 0;
  std::vector<std::string> sheetIds_;
};

class StylesReader final : public PartHandler {
 public:
  bool Start(int depth, std::string_view name, Attributes attributes) override {
    if (numFmtsDepth_ != 0 && depth == numFmtsDepth_ + 1 && name == "numFmt") {
      const auto id = ParseUnsigned<std::uint32_t>(FindAttribute(attributes, "numFmtId"));
      const auto code = FindAttribute(attributes, "formatCode");
      if (!id || !code) return true;
      if (formats_.size() >= kMaxStyleEntries) return TooLarge();
      formats_.push_back({*id, {}});
      AppendUtf16(*code, formats_.back().code);
    } else if (cellXfsDepth_ != 0 && depth == cellXfsDepth_ + 1 && name == "xf") {
      if (cellFormats_.size() >= kMaxStyleEntries) return TooLarge();
      cellFormats_.push_back(
          ParseUnsigned<std::uint32_t>(FindAttribute(attributes, "numFmtId")).value_or(0));
    } else if (name == "numFmts" && numFmtsDepth_ == 0 && depth == 2) {
      numFmtsDepth_ = depth;
    } else if (name == "cellXfs" && cellXfsDepth_ == 0 && depth == 2) {
      cellXfsDepth_ = depth;
    }
    return true;
  }
  bool End(int depth, std::string_view) override {
    if (depth == numFmtsDepth_) numFmtsDepth_ = -1;
    if (depth != cellXfsDepth_) return true;
    // The number formats come before the cell formats; the rest is of no use.
    cellXfsDepth_ = -1;
    return false;
  }

  // Called once the part is read.
  void Finish() {
    std::stable_sort(formats_.begin(), formats_.end(),
                     [](const Format& a, const Format& b) { return a.id < b.id; });
  }

  std::size_t cellFormatCount() const { return cellFormats_.size(); }

  // The number format code of the cell format at this index; a workbook's own
  // code for an id wins over the built-in one (the first, if several).
  std::u16string_view CellFormatCode(std::size_t cellFormat) const {
    const std::uint32_t id = cellFormats_.at(cellFormat);
    const auto found = std::lower_bound(formats_.begin(), formats_.end(), id,
                                        [](const Format& a, std::uint32_t b) { return a.id < b; });
    if (found != formats_.end() && found->id == id) return found->code;
    return BuiltInNumberFormatCode(id);
  }

 private:
  struct Format {
    std::uint32_t id;
    std::u16string code;
  };

  bool TooLarge() {
    stopReason = WorkbookError::kTooLarge;
    return false;
  }

  // 0: not met yet, -1: already read.
  int numFmtsDepth_ = 0;
  int cellXfsDepth_ = 0;
  std::vector<Format> formats_;
  std::vector<std::uint32_t> cellFormats_;
};

class SharedStringsReader final : public PartHandler {
 public:
  explicit SharedStringsReader(const OpenXmlLimits& limits) : limits_(limits) {}

  bool Start(int depth, std::string_view name, Attributes) override {
    if (siDepth_ == 0) {
      if (depth == 2 && name == "si") {
        siDepth_ = depth;
        pending_.clear();
      }
      return true;
    }
    // Text is <t> in the item or in a run <r>; the phonetic runs <rPh> also
    // hold <t> elements, whose text is not shown.
    if (depth == siDepth_ + 1 && name == "r") {
      runDepth_ = depth;
    } else if (name == "t" &&
               (depth == siDepth_ + 1 || (runDepth_ != 0 && depth == runDepth_ + 1))) {
      textDepth_ = depth;
    }
    return true;
  }

  bool Characters(std::string_view text) override {
    if (textDepth_ == 0) return true;
    if (pending_.size() + text.size() > limits_.textBytes) return TooLarge();
    pending_.append(text);
    return true;
  }

  bool End(int depth, std::string_view) override {
    if (depth == textDepth_) textDepth_ = 0;
    if (depth == runDepth_) runDepth_ = 0;
    if (depth != siDepth_) return true;
    siDepth_ = 0;
    if (ends_.size() >= limits_.sharedStrings) return TooLarge();
    const std::size_t start = units_.size();
    AppendUtf16(pending_, units_);
    DecodeEscapes(units_, start);
    if (units_.size() * sizeof(char16_t) > limits_.sharedStringBytes) return TooLarge();
    ends_.push_back(units_.size());
    return true;
  }

  std::size_t Count() const { return ends_.size(); }

  std::optional<std::u16string_view> Find(std::uint64_t index) const {
    if (index >= ends_.size()) return std::nullopt;
    const std::size_t start = index == 0 ? 0 : ends_[index - 1];
    return std::u16string_view(units_).substr(start, ends_[index] - start);
  }

 private:
  bool TooLarge() {
    stopReason = WorkbookError::kTooLarge;
    return false;
  }

  const OpenXmlLimits& limits_;
  int siDepth_ = 0;
  int runDepth_ = 0;
  int textDepth_ = 0;
  std::string pending_;
  // All strings one after another, and where each one ends.
  std::u16string units_;
  std::vector<std::size_t> ends_;
};

// ---- the worksheet ------------------------------------------------------------

// "B3" → row 2, column 1. Anything else, or a cell beyond the largest sheet,
// gives false.
bool ParseCellReference(std::string_view reference, std::uint32_t& row, std::uint32_t& column) {
  std::size_t i = 0;
  std::uint32_t letters = 0;
  for (; i < reference.size(); ++i) {
    char c = reference[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') break;
    letters = letters * 26 + static_cast<std::uint32_t>(c - 'A' + 1);
    if (letters > kWorkbookMaxColumn + 1) return false;
  }
  const std::size_t digitsStart = i;
  std::uint32_t number = 0;
  for (; i < reference.size(); ++i) {
    const char c = reference[i];
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<std::uint32_t>(c - '0');
    if (number > kWorkbookMaxRow + 1) return false;
  }
  if (digitsStart == 0 || digitsStart == reference.size() || number == 0) return false;
  row = number - 1;
  column = letters - 1;
  return true;
}

enum class CellType : std::uint8_t {
  kNumber,
  kSharedString,
  kInlineString,
  kFormulaString,
  kBoolean,
  kError,
  kDate,
  kAsWritten,
};

// One cell as the worksheet writes it, before its value is read: where it
// is, its type and cell format, and how many bytes its <v> and its inline
// text take in its batch, where they follow those of the cell before.
struct CellRecord {
  std::uint32_t row;
  std::uint16_t column;
  CellType type;
  bool hasValue : 1;
  bool hasInline : 1;
  std::uint32_t cellFormat;
  std::uint32_t valueSize;
  std::uint32_t inlineSize;
};
static_assert(kWorkbookMaxColumn <= 0xFFFF);

// Cells on their way from the scanning to the sink, a few thousand at a time.
struct CellBatch {
  static constexpr std::size_t kCells = 4096;
  static constexpr std::size_t kBytes = 128 * 1024;

  CellBatch() { cells.reserve(kCells); }

  bool Full() const { return cells.size() >= kCells || bytes.size() >= kBytes; }
  void Clear() {
    cells.clear();
    bytes.clear();
  }

  std::vector<CellRecord> cells;
  std::string bytes;
};

// Where the scanning hands on each batch it has filled.
class CellOutlet {
 public:
  virtual ~CellOutlet() = default;
  // Takes the filled batch and gives the next one to fill; false, with the
  // reason, when the reading is to stop.
  virtual bool Pass(CellBatch*& batch, WorkbookError& reason) = 0;
};

// Follows the worksheet's structure and records its cells. What the cells
// show is worked out later, by a CellEmitter, possibly on another thread.
class SheetRecorder final : public PartHandler {
 public:
  SheetRecorder(CellOutlet& outlet, CellBatch& first, const OpenXmlLimits& limits)
      : outlet_(outlet),
        batch_(&first),
        // A batch counts a text's bytes in 32 bits.
        textBytes_(std::min<std::uint64_t>(limits.textBytes, 0xFFFFFFFFu)) {}

  // The batch being filled, with the cells recorded since the last one
  // passed on.
  CellBatch& batch() const { return *batch_; }

  bool Start(int depth, std::string_view name, Attributes attributes) override {
    if (sheetDataDepth_ == 0) {
      if (name == "sheetData") {
        sheetDataDepth_ = depth;
        nodes_[0] = Node::kSheetData;
      }
      return true;
    }
    const int level = depth - sheetDataDepth_;
    if (level >= static_cast<int>(nodes_.size())) return true;
    const Node node = Classify(nodes_[level - 1], name);
    nodes_[level] = node;
    switch (node) {
      case Node::kRow:
        return StartRow(attributes);
      case Node::kCell:
        return StartCell(attributes);
      case Node::kValue:
        cell_.hasValue = true;
        collecting_ = Collecting::kValue;
        break;
      case Node::kInline:
        cell_.hasInline = true;
        break;
      case Node::kInlineText:
        collecting_ = Collecting::kInline;
        break;
      default:
        break;
    }
    return true;
  }

  bool Characters(std::string_view text) override {
    switch (collecting_) {
      case Collecting::kNone:
        return true;
      case Collecting::kValue:
        // The value goes straight into the batch.
        if (batch_->bytes.size() - valueAt_ + text.size() > textBytes_) {
          return Fail(WorkbookError::kTooLarge);
        }
        batch_->bytes.append(text);
        return true;
      case Collecting::kInline:
        if (inline_.size() + text.size() > textBytes_) return Fail(WorkbookError::kTooLarge);
        inline_.append(text);
        return true;
    }
    return true;
  }

  bool End(int depth, std::string_view) override {
    if (sheetDataDepth_ == 0) return true;
    const int level = depth - sheetDataDepth_;
    if (level >= static_cast<int>(nodes_.size())) return true;
    switch (nodes_[level]) {
      case Node::kSheetData:
        // All cells are read; what follows the cells is of no use.
        return false;
      case Node::kValue:
      case Node::kInlineText:
        collecting_ = Collecting::kNone;
        return true;
      case Node::kCell:
        return EndCell();
      default:
        return true;
    }
  }

 private:
  enum class Node : std::uint8_t {
    kOther,
    kSheetData,
    kRow,
    kCell,
    kValue,
    kInline,
    kInlineRun,
    kInlineText,
  };
  enum class Collecting : std::uint8_t { kNone, kValue, kInline };

  static Node Classify(Node parent, std::string_view name) {
    switch (parent) {
      case Node::kSheetData:
        return name == "row" ? Node::kRow : Node::kOther;
      case Node::kRow:
        return name == "c" ? Node::kCell : Node::kOther;
      case Node::kCell:
        if (name == "v") return Node::kValue;
        return name == "is" ? Node::kInline : Node::kOther;
      case Node::kInline:
        // <rPh> phonetic runs are skipped with everything else.
        if (name == "t") return Node::kInlineText;
        return name == "r" ? Node::kInlineRun : Node::kOther;
      case Node::kInlineRun:
        return name == "t" ? Node::kInlineText : Node::kOther;
      default:
        return Node::kOther;
    }
  }

  static CellType TypeOf(std::optional<std::string_view> type) {
    if (!type) return CellType::kNumber;
    const std::string_view t = *type;
    if (t == "n") return CellType::kNumber;
    if (t == "s") return CellType::kSharedString;
    if (t == "inlineStr") return CellType::kInlineString;
    if (t == "str") return CellType::kFormulaString;
    if (t == "b") return CellType::kBoolean;
    if (t == "e") return CellType::kError;
    if (t == "d") return CellType::kDate;
    // Anything unknown: the value as written.
    return CellType::kAsWritten;
  }

  bool Fail(WorkbookError error) {
    stopReason = error;
    return false;
  }

  bool StartRow(Attributes attributes) {
    const auto reference = FindAttribute(attributes, "r");
    if (reference) {
      const auto number = ParseUnsigned<std::uint32_t>(reference);
      if (!number || *number == 0 || *number > kWorkbookMaxRow + 1) {
        return Fail(WorkbookError::kCorrupt);
      }
      row_ = *number - 1;
    } else {
      // Without a number a row follows the one before.
      if (nextRow_ > kWorkbookMaxRow) return Fail(WorkbookError::kCorrupt);
      row_ = nextRow_;
    }
    nextRow_ = row_ + 1;
    nextColumn_ = 0;
    return true;
  }

  bool StartCell(Attributes attributes) {
    // The first r, t and s attributes, in one pass.
    std::optional<std::string_view> reference, type, style;
    for (const XmlAttribute& attribute : attributes) {
      if (attribute.name.size() != 1) continue;
      switch (attribute.name.front()) {
        case 'r':
          if (!reference) reference = attribute.value;
          break;
        case 't':
          if (!type) type = attribute.value;
          break;
        case 's':
          if (!style) style = attribute.value;
          break;
        default:
          break;
      }
    }
    std::uint32_t column = 0;
    if (reference) {
      if (!ParseCellReference(*reference, cell_.row, column)) {
        return Fail(WorkbookError::kCorrupt);
      }
    } else {
      // Without a reference a cell follows the one before in its row.
      if (nextColumn_ > kWorkbookMaxColumn) return Fail(WorkbookError::kCorrupt);
      cell_.row = row_;
      column = nextColumn_;
    }
    cell_.column = static_cast<std::uint16_t>(column);
    nextColumn_ = column + 1;
    cell_.type = TypeOf(type);
    cell_.cellFormat = ParseUnsigned<std::uint32_t>(style).value_or(0);
    cell_.hasValue = false;
    cell_.hasInline = false;
    collecting_ = Collecting::kNone;
    valueAt_ = batch_->bytes.size();
    inline_.clear();
    return true;
  }

  bool EndCell() {
    collecting_ = Collecting::kNone;
    cell_.valueSize = static_cast<std::uint32_t>(batch_->bytes.size() - valueAt_);
    cell_.inlineSize = static_cast<std::uint32_t>(inline_.size());
    batch_->bytes.append(inline_);
    batch_->cells.push_back(cell_);
    if (!batch_->Full()) return true;
    WorkbookError reason = WorkbookError::kNone;
    if (!outlet_.Pass(batch_, reason)) return Fail(reason);
    return true;
  }

  CellOutlet& outlet_;
  CellBatch* batch_;
  const std::uint64_t textBytes_;

  int sheetDataDepth_ = 0;
  // What each element from <sheetData> down to a run's <t> is.
  std::array<Node, 6> nodes_{};
  std::uint32_t row_ = 0;
  std::uint32_t nextRow_ = 0;
  std::uint32_t nextColumn_ = 0;

  CellRecord cell_{};
  // Where the cell's bytes begin in the batch.
  std::size_t valueAt_ = 0;
  Collecting collecting_ = Collecting::kNone;
  // The cell's inline text, kept from cell to cell.
  std::string inline_;
};

// Turns recorded cells into the sink's calls, in the order they were
// recorded.
class CellEmitter {
 public:
  CellEmitter(SheetCellSink& sink, const SharedStringsReader& strings, const StylesReader& styles,
              bool date1904)
      : date1904_(date1904),
        sink_(sink),
        strings_(strings),
        styles_(styles),
        cellHandles_(styles.cellFormatCount()) {}

  // False when a cell ends the reading (error() says why); the cells after
  // it never reach the sink. No cell is handed on after that, nor after an
  // exception from the sink.
  bool Emit(const CellBatch& batch) {
    if (stopped_) return false;
    stopped_ = true;
    const char* bytes = batch.bytes.data();
    for (const CellRecord& cell : batch.cells) {
      const std::string_view value(bytes, cell.valueSize);
      const std::string_view inlineText(bytes + cell.valueSize, cell.inlineSize);
      bytes += std::size_t{cell.valueSize} + cell.inlineSize;
      if (!EmitCell(cell, value, inlineText)) return false;
    }
    stopped_ = false;
    return true;
  }

  bool stopped() const { return stopped_; }
  WorkbookError error() const { return error_; }

 private:
  bool Fail(WorkbookError error) {
    error_ = error;
    return false;
  }

  bool EmitCell(const CellRecord& cell, std::string_view value, std::string_view inlineText) {
    switch (cell.type) {
      case CellType::kNumber: {
        if (!cell.hasValue || TrimXmlSpace(value).empty()) return true;
        if (const auto number = ParseNumber(value)) {
          return Emit(
              sink_.NumberCell(cell.row, cell.column, *number, FormatHandle(cell.cellFormat)));
        }
        // Not a number after all: shown as written.
        return EmitText(cell, value, false, SheetCellSink::kNoFormat);
      }
      case CellType::kSharedString: {
        // An empty value is an empty cell, as with numbers.
        if (!cell.hasValue || TrimXmlSpace(value).empty()) return true;
        const auto index = ParseUnsigned<std::uint64_t>(value);
        const auto text = index ? strings_.Find(*index) : std::nullopt;
        if (!text) return Fail(WorkbookError::kCorrupt);
        return Emit(sink_.SharedTextCell(cell.row, cell.column, static_cast<std::size_t>(*index),
                                         *text, FormatHandle(cell.cellFormat)));
      }
      case CellType::kInlineString:
        if (cell.hasInline) return EmitText(cell, inlineText, true, FormatHandle(cell.cellFormat));
        return cell.hasValue ? EmitText(cell, value, true, FormatHandle(cell.cellFormat)) : true;
      case CellType::kFormulaString:
        return cell.hasValue ? EmitText(cell, value, true, FormatHandle(cell.cellFormat)) : true;
      case CellType::kBoolean: {
        if (!cell.hasValue) return true;
        const std::string_view trimmed = TrimXmlSpace(value);
        if (trimmed == "1" || trimmed == "true") return EmitAsIs(cell, u"TRUE");
        if (trimmed == "0" || trimmed == "false") return EmitAsIs(cell, u"FALSE");
        return EmitText(cell, value, false, SheetCellSink::kNoFormat);
      }
      case CellType::kDate: {
        // A date and time written out: shown through the cell's format like
        // the serial number it stands for.
        if (!cell.hasValue || TrimXmlSpace(value).empty()) return true;
        if (const auto serial = ParseIsoDateTime(value, date1904_)) {
          return Emit(
              sink_.NumberCell(cell.row, cell.column, *serial, FormatHandle(cell.cellFormat)));
        }
        return EmitText(cell, value, false, SheetCellSink::kNoFormat);
      }
      case CellType::kError:
      case CellType::kAsWritten:
        return cell.hasValue ? EmitText(cell, value, false, SheetCellSink::kNoFormat) : true;
    }
    return true;
  }

  bool EmitText(const CellRecord& cell, std::string_view utf8, bool escaped, std::size_t format) {
    text_.clear();
    AppendUtf16(utf8, text_);
    if (escaped) DecodeEscapes(text_, 0);
    return Emit(sink_.TextCell(cell.row, cell.column, text_, format));
  }

  bool EmitAsIs(const CellRecord& cell, std::u16string_view text) {
    return Emit(sink_.TextCell(cell.row, cell.column, text, SheetCellSink::kNoFormat));
  }

  bool Emit(bool accepted) { return accepted ? true : Fail(WorkbookError::kTooLarge); }

  // Each cell format's number format reaches the sink once, when a cell
  // first uses it. A cell format the styles do not have is "General".
  std::size_t FormatHandle(std::uint32_t cellFormat) {
    if (cellFormat >= cellHandles_.size()) {
      if (!generalHandle_) generalHandle_ = sink_.AddNumberFormat(u"General");
      return *generalHandle_;
    }
    std::optional<std::size_t>& handle = cellHandles_[cellFormat];
    if (!handle) handle = sink_.AddNumberFormat(styles_.CellFormatCode(cellFormat));
    return *handle;
  }

  bool date1904_;
  SheetCellSink& sink_;
  const SharedStringsReader& strings_;
  const StylesReader& styles_;
  std::vector<std::optional<std::size_t>> cellHandles_;
  std::optional<std::size_t> generalHandle_;
  bool stopped_ = false;
  WorkbookError error_ = WorkbookError::kNone;
  std::u16string text_;
};

// What the scanning of a worksheet came to: cells it recorded before an
// error still reach the sink first, and an error of theirs comes first.
WorkbookError Conclude(CellEmitter& emitter, const CellBatch& rest, WorkbookError scanned,
                       const std::exception_ptr& exception) {
  if (!emitter.stopped()) {
    if (!emitter.Emit(rest)) return emitter.error();
  } else if (emitter.error() != WorkbookError::kNone) {
    return emitter.error();
  }
  // Else the sink threw, and that is the exception.
  if (exception) std::rethrow_exception(exception);
  return scanned;
}

// Scanning and sink calls on the calling thread, a batch at a time.
class DirectOutlet final : public CellOutlet {
 public:
  explicit DirectOutlet(CellEmitter& emitter) : emitter_(emitter) {}

  bool Pass(CellBatch*& batch, WorkbookError& reason) override {
    if (!emitter_.Emit(*batch)) {
      reason = emitter_.error();
      return false;
    }
    batch->Clear();
    return true;
  }

 private:
  CellEmitter& emitter_;
};

WorkbookError ScanSheetHere(PartSource& source, const OpenXmlLimits& limits, CellEmitter& emitter) {
  CellBatch batch;
  DirectOutlet outlet(emitter);
  SheetRecorder recorder(outlet, batch, limits);
  WorkbookError scanned = WorkbookError::kNone;
  std::exception_ptr exception;
  try {
    scanned = ScanSource(source, recorder);
  } catch (...) {
    exception = std::current_exception();
  }
  return Conclude(emitter, recorder.batch(), scanned, exception);
}

// Batches passed from a scanning thread to the calling thread, a few at a
// time, in order. Either side may stop the other: the scanning by finishing,
// the calling thread by cancelling.
class CellQueue final : public CellOutlet {
 public:
  CellQueue() {
    // The first batch is being filled; the others are free, the ones
    // given back last on top, so that few batches go round while the
    // calling thread keeps up and their memory stays in the caches.
    for (std::size_t i = kBatches; i > 1; --i) free_.push_back(&batches_[i - 1]);
  }

  CellBatch& First() { return batches_[0]; }

  // Scanning side.
  bool Pass(CellBatch*& batch, WorkbookError& reason) override {
    std::unique_lock lock(mutex_);
    ready_[(read_ + readyCount_) % kBatches] = batch;
    ++readyCount_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return cancelled_ || !free_.empty(); });
    if (cancelled_) {
      // The calling thread has its own reason already.
      reason = WorkbookError::kTooLarge;
      return false;
    }
    batch = free_.back();
    free_.pop_back();
    lock.unlock();
    batch->Clear();
    return true;
  }

  // The scanning is over: its last batch (`rest`, the one being filled) and
  // how it ended.
  void Finish(CellBatch& rest, WorkbookError result, std::exception_ptr exception) {
    {
      const std::lock_guard lock(mutex_);
      // There is always room for the batch being filled.
      if (!rest.cells.empty()) {
        ready_[(read_ + readyCount_) % kBatches] = &rest;
        ++readyCount_;
      }
      result_ = result;
      exception_ = std::move(exception);
      finished_ = true;
    }
    changed_.notify_all();
  }

  bool cancelled() const { return cancelledFlag_.load(std::memory_order_relaxed); }

  // Calling side: the next batch in order, after giving back the one taken
  // before; nullptr once the scanning has finished and every batch was taken.
  const CellBatch* Take() {
    std::unique_lock lock(mutex_);
    if (taken_ != nullptr) {
      free_.push_back(taken_);
      taken_ = nullptr;
      changed_.notify_all();
    }
    changed_.wait(lock, [&] { return readyCount_ > 0 || finished_; });
    if (readyCount_ == 0) return nullptr;
    taken_ = ready_[read_];
    read_ = (read_ + 1) % kBatches;
    --readyCount_;
    return taken_;
  }

  void Cancel() {
    {
      const std::lock_guard lock(mutex_);
      cancelled_ = true;
      cancelledFlag_.store(true, std::memory_order_relaxed);
    }
    changed_.notify_all();
  }

  // Only once Take has returned nullptr.
  WorkbookError result() const { return result_; }
  const std::exception_ptr& exception() const { return exception_; }

 private:
  // Enough for the scanning to run ahead while the shared strings are read.
  static constexpr std::size_t kBatches = 32;

  std::array<CellBatch, kBatches> batches_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Batches passed and not yet taken, in order from read_ on.
  std::array<CellBatch*, kBatches> ready_{};
  std::size_t read_ = 0;
  std::size_t readyCount_ = 0;
  // The batch the calling thread has, and the free ones.
  CellBatch* taken_ = nullptr;
  std::vector<CellBatch*> free_;
  bool cancelled_ = false;
  std::atomic<bool> cancelledFlag_{false};
  bool finished_ = false;
  WorkbookError result_ = WorkbookError::kNone;
  std::exception_ptr exception_;
};

// A source the scanning thread reads through: once the calling thread has
// stopped, the scanning ends at the next piece instead of inflating on.
class CancellableSource final : public PartSource {
 public:
  CancellableSource(PartSource& source, const CellQueue& queue) : source_(source), queue_(queue) {}
  WorkbookError Next(std::string_view& piece) override {
    if (queue_.cancelled()) return WorkbookError::kTooLarge;
    return source_.Next(piece);
  }
  std::uint64_t total() const override { return source_.total(); }

 private:
  PartSource& source_;
  const CellQueue& queue_;
};

// The worksheet part, scanned on the calling thread; a part that says it is
// large is inflated on a second thread.
WorkbookError ReadSheetPart(const ZipPackage& package, zip_uint64_t index,
                            const OpenXmlLimits& limits, CellEmitter& emitter) {
  ZipFile file;
  if (const WorkbookError error = OpenPart(package, index, file); error != WorkbookError::kNone) {
    return error;
  }
  if (IsLargePart(package, index)) {
    std::optional<ThreadedSource> source;
    try {
      source.emplace(file.get(), limits.sheetPartBytes);
    } catch (const std::system_error&) {
      // No thread to be had: inflated here then.
    }
    if (source) return ScanSheetHere(*source, limits, emitter);
  }
  DirectSource source(file.get(), limits.sheetPartBytes, kScanChunkBytes);
  return ScanSheetHere(source, limits, emitter);
}

// The worksheet part, scanned and turned into sink calls. A part that says
// it is large is inflated on one more thread and scanned on another from
// Start on, while the calling thread reads the other parts and then makes
// the sink calls. The package is opened a second time for those threads, so
// that no state of the zip library is shared with the calling thread.
// Otherwise the part is read in Emit, as ReadSheetPart does.
class SheetScan {
 public:
  SheetScan() = default;
  SheetScan(const SheetScan&) = delete;
  SheetScan& operator=(const SheetScan&) = delete;
  // However the reading ends, the scanning is stopped and joined before the
  // queue and the sources go away.
  ~SheetScan() {
    if (scanning_.joinable()) {
      queue_->Cancel();
      scanning_.join();
    }
  }

  void Start(std::string_view fileBytes, const ZipPackage& package, zip_uint64_t index,
             const OpenXmlLimits& limits) {
    limits_ = &limits;
    index_ = index;
    // Anything that fails here is met again, and reported, in Emit.
    if (!IsLargePart(package, index) || own_.Open(fileBytes) != WorkbookError::kNone ||
        OpenPart(own_, index, file_) != WorkbookError::kNone) {
      return;
    }
    try {
      threaded_.emplace(file_.get(), limits.sheetPartBytes);
      queue_ = std::make_unique<CellQueue>();
      cancellable_.emplace(*threaded_, *queue_);
      scanning_ = std::thread([this] { Scan(); });
    } catch (const std::system_error&) {
      // No thread to be had.
      cancellable_.reset();
      queue_.reset();
      threaded_.reset();
    }
  }

  // The rest of the reading, with the cells going to the emitter.
  WorkbookError Emit(const ZipPackage& package, CellEmitter& emitter) {
    if (!scanning_.joinable()) return ReadSheetPart(package, index_, *limits_, emitter);
    while (const CellBatch* batch = queue_->Take()) {
      if (!emitter.Emit(*batch)) return emitter.error();
    }
    scanning_.join();
    if (queue_->exception()) std::rethrow_exception(queue_->exception());
    return queue_->result();
  }

 private:
  // On the scanning thread.
  void Scan() {
    SheetRecorder recorder(*queue_, queue_->First(), *limits_);
    WorkbookError result = WorkbookError::kNone;
    std::exception_ptr exception;
    try {
      result = ScanSource(*cancellable_, recorder);
    } catch (...) {
      exception = std::current_exception();
    }
    queue_->Finish(recorder.batch(), result, std::move(exception));
  }

  const OpenXmlLimits* limits_ = nullptr;
  zip_uint64_t index_ = 0;
  ZipPackage own_;
  ZipFile file_;
  std::optional<ThreadedSource> threaded_;
  std::unique_ptr<CellQueue> queue_;
  std::optional<CancellableSource> cancellable_;
  std::thread scanning_;
};

// The part a workbook relationship of this kind points to, else the part
// under its usual name; either only if the package has it.
std::optional<zip_uint64_t> FindRelatedPart(const ZipPackage& package,
                                            const RelationshipsReader& relationships,
                                            const std::string& folder, std::string_view kind,
                                            std::string_view usualName) {
  if (const Relationship* related = relationships.FindByType(kind)) {
    if (auto index = package.Find(ResolveTarget(folder, related->target))) return index;
  }
  return package.Find(folder + std::string(usualName));
}

}  // namespace

WorkbookError ReadOpenXmlWorkbook(std::string_view fileBytes, SheetCellSink& sink) {
  return ReadOpenXmlWorkbook(fileBytes, sink, OpenXmlLimits{});
}

WorkbookError ReadOpenXmlWorkbook(std::string_view fileBytes, SheetCellSink& sink,
                                  const OpenXmlLimits& limits) {
  ZipPackage package;
  if (const WorkbookError error = package.Open(fileBytes); error != WorkbookError::kNone) {
    return error;
  }

  std::string workbookPart = "xl/workbook.xml";
  bool declared = false;  // the package names its main part
  if (const auto index = package.Find("_rels/.rels")) {
    RelationshipsReader packageRelationships;
    const WorkbookError error =
        ParsePart(package, *index, limits.otherPartBytes, packageRelationships);
    if (error != WorkbookError::kNone) return error;
    if (const Relationship* office = packageRelationships.FindByType("officeDocument")) {
      declared = true;
      std::string target = ResolveTarget("", office->target);
      if (package.Find(target)) workbookPart = std::move(target);
    }
  }
  // The binary workbook keeps its records in .bin parts.
  if (EndsWith(workbookPart, ".bin")) return WorkbookError::kUnsupported;
  const auto workbookIndex = package.Find(workbookPart);
  // A package without a main part and without xl/workbook.xml is some other
  // zip archive.
  if (!workbookIndex) return declared ? WorkbookError::kCorrupt : WorkbookError::kNotWorkbook;

  WorkbookReader workbook;
  if (const WorkbookError error =
          ParsePart(package, *workbookIndex, limits.otherPartBytes, workbook);
      error != WorkbookError::kNone) {
    return error;
  }
  // The main part of a document or a presentation.
  if (!workbook.isWorkbook()) return WorkbookError::kNotWorkbook;
  const auto relationshipsIndex = package.Find(RelationshipsPartOf(workbookPart));
  if (!relationshipsIndex) return WorkbookError::kCorrupt;
  RelationshipsReader parts;
  if (const WorkbookError error =
          ParsePart(package, *relationshipsIndex, limits.otherPartBytes, parts);
      error != WorkbookError::kNone) {
    return error;
  }

  // The active tab when it is a worksheet (not a chart sheet, say), else the
  // first worksheet.
  const std::vector<std::string>& sheetIds = workbook.sheetIds();
  const auto worksheetAt = [&](std::size_t i) -> const Relationship* {
    const Relationship* sheet = parts.FindById(sheetIds[i]);
    return sheet != nullptr && RelationshipsReader::IsOfType(*sheet, "worksheet") ? sheet : nullptr;
  };
  const Relationship* sheet =
      workbook.activeTab() < sheetIds.size() ? worksheetAt(workbook.activeTab()) : nullptr;
  for (std::size_t i = 0; sheet == nullptr && i < sheetIds.size(); ++i) sheet = worksheetAt(i);
  if (sheet == nullptr) return WorkbookError::kUnsupported;
  const std::string folder = FolderOf(workbookPart);
  const auto sheetIndex = package.Find(ResolveTarget(folder, sheet->target));
  if (!sheetIndex) return WorkbookError::kCorrupt;

  // The cells are scanned while the styles and the shared strings, which
  // only their sink calls need, are read.
  SheetScan sheetScan;
  sheetScan.Start(fileBytes, package, *sheetIndex, limits);
  StylesReader styles;
  if (const auto index = FindRelatedPart(package, parts, folder, "styles", "styles.xml")) {
    if (const WorkbookError error = ParsePart(package, *index, limits.otherPartBytes, styles);
        error != WorkbookError::kNone) {
      return error;
    }
  }
  styles.Finish();
  SharedStringsReader strings(limits);
  if (const auto index =
          FindRelatedPart(package, parts, folder, "sharedStrings", "sharedStrings.xml")) {
    if (const WorkbookError error = ScanPart(package, *index, limits.otherPartBytes, strings);
        error != WorkbookError::kNone) {
      return error;
    }
  }

  if (workbook.date1904()) sink.UseDateSystem1904();
  sink.SharedStringCount(strings.Count());
  // A cell takes several times more bytes of XML than of text.
  sink.ExpectSheetBytes(static_cast<std::size_t>(
      std::min<std::uint64_t>(DeclaredSize(package, *sheetIndex), limits.sheetPartBytes) / 4));
  CellEmitter cells(sink, strings, styles, workbook.date1904());
  return sheetScan.Emit(package, cells);
}

}  // namespace korvessa
