// A streaming scanner for the XML of workbook parts: UTF-8 documents without
// a document type declaration, which is what every spreadsheet application
// writes. It hands on the same events a namespace-aware expat parser would
// (start tags with local names, end tags, character data with references
// resolved and line ends normalised) at a fraction of the cost, and refuses
// what is not well-formed: mismatched or unclosed tags, bad names or
// attributes, duplicate attributes, unbound prefixes, undefined entities,
// bad character references, malformed UTF-8, characters XML does not allow,
// "]]>" in text and anything but markup and blanks outside the root element.
//
// A part it cannot judge (another encoding, an unusual XML declaration) is
// reported before anything is handed on, so the caller can use a full parser
// instead.
//
// The input comes in pieces of any size. Text is handed on as it arrives; a
// tag, comment or processing instruction is held until its end arrives, up to
// a bound.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvessa {

// An attribute as handed on: its local name (any prefix removed) and its
// value with references resolved and blanks normalised. Namespace
// declarations are not handed on.
struct XmlAttribute {
  std::string_view name;
  std::string_view value;
};

enum class XmlScanStatus {
  kMore,           // all input so far is fine; more may follow
  kDone,           // the document is complete
  kStopped,        // the handler asked to stop
  kMalformed,      // not well-formed
  kTooDeep,        // elements nested beyond the bound
  kTokenTooLong,   // a tag, comment or instruction beyond the bound
  kOtherEncoding,  // not plain UTF-8 XML as described above; nothing was handed on
};

// Handler: bool Start(int depth, std::string_view localName,
//                     std::span<const XmlAttribute>);
//          bool End(int depth, std::string_view localName);
//          bool Characters(std::string_view utf8);
// Each returns false to stop the scanning. Depth counts from 1 (the root).
template <typename Handler>
class XmlScanner {
 public:
  XmlScanner(Handler& handler, int maxDepth, std::size_t maxTokenBytes)
      : handler_(handler), maxDepth_(maxDepth), maxTokenBytes_(maxTokenBytes) {}

  // True until the scanner has decided that the input is its kind of XML.
  bool AtStart() const { return !started_; }

  // Scans the next piece of input; `last` says no more follows. After any
  // status but kMore the scanner must not be fed again.
  XmlScanStatus Feed(std::string_view data, bool last) {
    if (carry_.empty()) {
      const std::size_t used = Scan(data.data(), data.data() + data.size(), last);
      if (status_ != XmlScanStatus::kMore) return status_;
      return Keep(data.substr(used), last);
    }
    // A token began in an earlier piece: it is completed in the carried
    // bytes, with the new piece added bit by bit so that its bulk is still
    // scanned where it lies.
    std::size_t taken = 0;
    std::size_t step = 4096;
    for (;;) {
      const std::size_t add = std::min(step, data.size() - taken);
      carry_.append(data.data() + taken, add);
      taken += add;
      const bool all = taken == data.size();
      const std::size_t held = carry_.size();
      const std::size_t used = Scan(carry_.data(), carry_.data() + held, last && all);
      if (status_ != XmlScanStatus::kMore) return status_;
      if (used >= held - add) {
        // The carried token is complete and what is left lies in the new
        // piece: go on there.
        carry_.clear();
        const std::string_view rest = data.substr(taken - (held - used));
        const std::size_t restUsed = Scan(rest.data(), rest.data() + rest.size(), last);
        if (status_ != XmlScanStatus::kMore) return status_;
        return Keep(rest.substr(restUsed), last);
      }
      carry_.erase(0, used);
      if (carry_.size() > maxTokenBytes_) return status_ = XmlScanStatus::kTokenTooLong;
      if (all) return last ? status_ = XmlScanStatus::kMalformed : status_;
      step *= 2;
    }
  }

 private:
  struct Binding {
    std::string prefix;
    std::string uri;
    int depth;
  };
  struct RawAttribute {
    std::string_view name;
    std::string_view value;     // when not decoded
    std::size_t decodedAt = 0;  // else here in decoded_
    std::size_t decodedSize = 0;
    bool decoded = false;
  };

  static constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
  static constexpr std::string_view kXmlnsNamespace = "http://www.w3.org/2000/xmlns/";

  XmlScanStatus Keep(std::string_view rest, bool last) {
    if (last) return status_ = rest.empty() ? Finish() : XmlScanStatus::kMalformed;
    if (rest.size() > maxTokenBytes_) return status_ = XmlScanStatus::kTokenTooLong;
    carry_.assign(rest);
    return status_;
  }

  XmlScanStatus Finish() {
    if (!started_ && !sawRoot_) return XmlScanStatus::kMalformed;
    return sawRoot_ && depth_ == 0 ? XmlScanStatus::kDone : XmlScanStatus::kMalformed;
  }

  static bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

  // Length of the UTF-8 character at p (valid for XML), 0 when the bytes run
  // out before it ends, -1 when it is malformed or not allowed.
  static int Utf8Length(const unsigned char* p, const unsigned char* end) {
    const unsigned lead = *p;
    if (lead < 0xC2) return -1;
    if (lead < 0xE0) {
      if (end - p < 2) return 0;
      return (p[1] & 0xC0) == 0x80 ? 2 : -1;
    }
    if (lead < 0xF0) {
      if (end - p < 2) return 0;
      const unsigned second = p[1];
      if ((second & 0xC0) != 0x80 || (lead == 0xE0 && second < 0xA0) ||
          (lead == 0xED && second > 0x9F)) {
        return -1;
      }
      if (end - p < 3) return 0;
      if ((p[2] & 0xC0) != 0x80) return -1;
      // U+FFFE and U+FFFF are no characters.
      if (lead == 0xEF && second == 0xBF && p[2] >= 0xBE) return -1;
      return 3;
    }
    if (lead > 0xF4) return -1;
    if (end - p < 2) return 0;
    const unsigned second = p[1];
    if ((second & 0xC0) != 0x80 || (lead == 0xF0 && second < 0x90) ||
        (lead == 0xF4 && second > 0x8F)) {
      return -1;
    }
    if (end - p < 3) return 0;
    if ((p[2] & 0xC0) != 0x80) return -1;
    if (end - p < 4) return 0;
    if ((p[3] & 0xC0) != 0x80) return -1;
    return 4;
  }

  // What each ASCII byte may be; bytes from 0x80 on begin UTF-8 sequences.
  static constexpr std::uint8_t kNameStartByte = 1;
  static constexpr std::uint8_t kNameByte = 2;
  static constexpr std::uint8_t kTextByte = 4;   // character data as it is
  static constexpr std::uint8_t kValueByte = 8;  // an attribute value as it is, but quotes
  static constexpr std::array<std::uint8_t, 256> kBytes = [] {
    std::array<std::uint8_t, 256> bytes{};
    for (int c = 0x20; c < 0x80; ++c) {
      const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
      if (letter) bytes[c] |= kNameStartByte | kNameByte;
      if ((c >= '0' && c <= '9') || c == '-' || c == '.') bytes[c] |= kNameByte;
      if (c != '<' && c != '&' && c != ']') bytes[c] |= kTextByte;
      if (c != '<' && c != '&' && c != '"' && c != '\'') bytes[c] |= kValueByte;
    }
    bytes['\n'] |= kTextByte;
    bytes['\t'] |= kTextByte;
    return bytes;
  }();

  static bool IsNameStart(unsigned char c) { return c >= 0x80 || (kBytes[c] & kNameStartByte); }
  static bool IsNameChar(unsigned char c) { return c >= 0x80 || (kBytes[c] & kNameByte); }

  // A name at p: its end, nullptr when the input runs out within it, p when
  // there is no name or it is malformed.
  static const char* ScanName(const char* p, const char* end, bool& bad) {
    bool colon = false;
    return ScanName(p, end, bad, colon);
  }
  static const char* ScanName(const char* p, const char* end, bool& bad, bool& colon) {
    bad = false;
    if (p == end) return nullptr;
    const auto first = static_cast<unsigned char>(*p);
    if (!IsNameStart(first)) {
      bad = true;
      return p;
    }
    // ASCII names, which are nearly all, here; the rest in ScanNameOn.
    const char* q = p;
    if (first < 0x80) {
      colon |= first == ':';
      for (++q; q < end; ++q) {
        const auto c = static_cast<unsigned char>(*q);
        if (!(kBytes[c] & kNameByte)) break;
        colon |= c == ':';
      }
      if (q == end) return nullptr;
      if (static_cast<unsigned char>(*q) < 0x80) return q;
    }
    return ScanNameOn(p, q, end, bad, colon);
  }
  // The name at p, from q on.
  static const char* ScanNameOn(const char* p, const char* q, const char* end, bool& bad,
                                bool& colon) {
    while (q < end) {
      const auto c = static_cast<unsigned char>(*q);
      if (kBytes[c] & kNameByte) {
        colon |= c == ':';
        ++q;
        continue;
      }
      if (c < 0x80) return q;
      const int length = Utf8Length(reinterpret_cast<const unsigned char*>(q),
                                    reinterpret_cast<const unsigned char*>(end));
      if (length == 0) return nullptr;
      // Characters beyond the basic plane are no name characters.
      if (length < 0 || length == 4) {
        bad = true;
        return p;
      }
      q += length;
    }
    return nullptr;
  }

  // "p:local" or "local"; false when the colons are misplaced.
  static bool SplitName(std::string_view name, std::string_view& prefix, std::string_view& local) {
    const std::size_t colon = name.find(':');
    if (colon == std::string_view::npos) {
      prefix = {};
      local = name;
      return true;
    }
    prefix = name.substr(0, colon);
    local = name.substr(colon + 1);
    return !prefix.empty() && !local.empty() && local.find(':') == std::string_view::npos &&
           IsNameStart(static_cast<unsigned char>(local.front()));
  }

  static bool IsXmlChar(std::uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
  }

  static void AppendUtf8(std::uint32_t c, std::string& out) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }

  // A reference at p ('&'): appends what it stands for to out and returns
  // its end; nullptr when the input runs out within it; p when malformed.
  static const char* ScanReference(const char* p, const char* end, std::string& out) {
    const char* q = p + 1;
    if (q == end) return nullptr;
    if (*q == '#') {
      ++q;
      if (q == end) return nullptr;
      const bool hex = *q == 'x';
      if (hex) ++q;
      std::uint32_t value = 0;
      const char* digits = q;
      for (; q < end && *q != ';'; ++q) {
        int digit = -1;
        const char c = *q;
        if (c >= '0' && c <= '9') {
          digit = c - '0';
        } else if (hex && c >= 'a' && c <= 'f') {
          digit = c - 'a' + 10;
        } else if (hex && c >= 'A' && c <= 'F') {
          digit = c - 'A' + 10;
        }
        if (digit < 0) return p;
        value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
        if (value > 0x10FFFF) return p;
      }
      if (q == end) return nullptr;
      if (q == digits || !IsXmlChar(value)) return p;
      AppendUtf8(value, out);
      return q + 1;
    }
    bool bad = false;
    const char* nameEnd = ScanName(q, end, bad);
    if (nameEnd == nullptr) return nullptr;
    if (bad || nameEnd == q) return p;
    if (nameEnd == end) return nullptr;
    if (*nameEnd != ';') return p;
    const std::string_view name(q, static_cast<std::size_t>(nameEnd - q));
    char c = 0;
    if (name == "lt") {
      c = '<';
    } else if (name == "gt") {
      c = '>';
    } else if (name == "amp") {
      c = '&';
    } else if (name == "quot") {
      c = '"';
    } else if (name == "apos") {
      c = '\'';
    } else {
      return p;  // no document type, so no other entity is defined
    }
    out += c;
    return nameEnd + 1;
  }

  bool Fail(XmlScanStatus status) {
    status_ = status;
    return false;
  }

  // Scans [begin, end) and returns how many bytes were used; the rest (an
  // unfinished token) must come again with more input. Sets status_ on an
  // error or a stop.
  std::size_t Scan(const char* const begin, const char* const end, bool last) {
    const char* p = begin;
    if (!started_) {
      const std::size_t used = ScanStart(p, end, last);
      if (status_ != XmlScanStatus::kMore || !started_) return used;
      p += used;
    }
    while (p < end) {
      if (inCdata_) {
        const char* q = ScanCdata(p, end, last);
        if (q == nullptr) return static_cast<std::size_t>(p - begin);
        p = q;
        continue;
      }
      if (*p != '<') {
        const char* q = depth_ == 0 ? ScanOutsideText(p, end, last) : ScanText(p, end, last);
        if (status_ != XmlScanStatus::kMore) return 0;
        if (q == p) return static_cast<std::size_t>(p - begin);
        p = q;
        continue;
      }
      const char* q = ScanMarkup(p, end, last);
      if (status_ != XmlScanStatus::kMore) return 0;
      if (q == nullptr) return static_cast<std::size_t>(p - begin);
      p = q;
    }
    return static_cast<std::size_t>(p - begin);
  }

  // The byte order mark and the XML declaration.
  std::size_t ScanStart(const char* p, const char* end, bool last) {
    const std::size_t size = static_cast<std::size_t>(end - p);
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(p[i]); };
    // Enough bytes to see the mark and whether a declaration begins.
    if (size < 6 && !last) return 0;
    std::size_t offset = 0;
    if (size >= 3 && at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) offset = 3;
    if (size >= 2 && offset == 0 &&
        ((at(0) == 0xFE && at(1) == 0xFF) || (at(0) == 0xFF && at(1) == 0xFE) || at(0) == 0 ||
         at(1) == 0)) {
      status_ = XmlScanStatus::kOtherEncoding;
      return 0;
    }
    const std::string_view rest(p + offset, size - offset);
    if (rest.size() < 6 || rest.substr(0, 5) != "<?xml" || !IsSpace(rest[5])) {
      started_ = true;
      return offset;
    }
    const std::size_t close = rest.find("?>");
    if (close == std::string_view::npos) {
      if (rest.size() > maxTokenBytes_) status_ = XmlScanStatus::kTokenTooLong;
      if (last) status_ = XmlScanStatus::kMalformed;
      return 0;
    }
    if (!PlainDeclaration(rest.substr(5, close - 5))) {
      status_ = XmlScanStatus::kOtherEncoding;
      return 0;
    }
    started_ = true;
    return offset + close + 2;
  }

  // ' version="1.0" encoding="UTF-8" standalone="yes"' with the encoding and
  // standalone optional; anything else goes to the full parser.
  static bool PlainDeclaration(std::string_view text) {
    std::string_view names[] = {"version", "encoding", "standalone"};
    std::size_t next = 0;
    bool sawVersion = false;
    for (;;) {
      std::size_t blanks = 0;
      while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1), ++blanks;
      if (text.empty()) return sawVersion;
      if (blanks == 0) return false;
      std::size_t i = next;
      for (; i < 3; ++i) {
        if (text.substr(0, names[i].size()) == names[i]) break;
      }
      if (i == 3 || (i > 0 && !sawVersion)) return false;
      text.remove_prefix(names[i].size());
      while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
      if (text.empty() || text.front() != '=') return false;
      text.remove_prefix(1);
      while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
      if (text.empty() || (text.front() != '"' && text.front() != '\'')) return false;
      const char quote = text.front();
      text.remove_prefix(1);
      const std::size_t close = text.find(quote);
      if (close == std::string_view::npos) return false;
      const std::string_view value = text.substr(0, close);
      text.remove_prefix(close + 1);
      if (i == 0) {
        if (value != "1.0") return false;
        sawVersion = true;
      } else if (i == 1) {
        if (value.size() != 5) return false;
        std::string upper(value);
        for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
        if (upper != "UTF-8") return false;
      } else if (value != "yes" && value != "no") {
        return false;
      }
      next = i + 1;
    }
  }

  // Blanks before or after the root element.
  const char* ScanOutsideText(const char* p, const char* end, bool) {
    while (p < end && IsSpace(*p)) ++p;
    if (p < end && *p != '<') Fail(XmlScanStatus::kMalformed);
    return p;
  }

  bool Emit(const char* from, const char* to) {
    if (from == to) return true;
    if (!handler_.Characters(std::string_view(from, static_cast<std::size_t>(to - from)))) {
      return Fail(XmlScanStatus::kStopped);
    }
    return true;
  }

  bool EmitDecoded() {
    if (!handler_.Characters(decoded_)) return Fail(XmlScanStatus::kStopped);
    return true;
  }

  // Character data up to the next markup. Returns where it stopped: at '<',
  // at the end, or before something unfinished.
  const char* ScanText(const char* p, const char* end, bool last) {
    const char* run = p;
    while (p < end) {
      const auto c = static_cast<unsigned char>(*p);
      if (kBytes[c] & kTextByte) {
        ++p;
        continue;
      }
      if (c == '<') break;
      if (c == ']') {
        if (end - p < 3 && !last) break;
        if (end - p >= 3 && p[1] == ']' && p[2] == '>') {
          Fail(XmlScanStatus::kMalformed);
          return p;
        }
        ++p;
        continue;
      }
      if (c >= 0x80) {
        const int length = Utf8Length(reinterpret_cast<const unsigned char*>(p),
                                      reinterpret_cast<const unsigned char*>(end));
        if (length == 0) break;
        if (length < 0) {
          Fail(XmlScanStatus::kMalformed);
          return p;
        }
        p += length;
        continue;
      }
      if (c == '&') {
        if (!Emit(run, p)) return p;
        decoded_.clear();
        const char* q = ScanReference(p, end, decoded_);
        if (q == nullptr) return p;
        if (q == p) {
          Fail(XmlScanStatus::kMalformed);
          return p;
        }
        if (!EmitDecoded()) return p;
        p = run = q;
        continue;
      }
      if (c == '\r') {
        // CR LF and a lone CR both become LF.
        if (end - p < 2 && !last) break;
        if (!Emit(run, p)) return p;
        if (!handler_.Characters("\n")) {
          Fail(XmlScanStatus::kStopped);
          return p;
        }
        p += (end - p >= 2 && p[1] == '\n') ? 2 : 1;
        run = p;
        continue;
      }
      Fail(XmlScanStatus::kMalformed);
      return p;
    }
    Emit(run, p);
    return p;
  }

  // Inside <![CDATA[ ... ]]>: the text as it is, line ends normalised.
  // Returns where it stopped; nullptr when nothing could be used.
  const char* ScanCdata(const char* p, const char* end, bool last) {
    const char* const start = p;
    const char* run = p;
    while (p < end) {
      const auto c = static_cast<unsigned char>(*p);
      if (c == ']') {
        if (end - p < 3) break;
        if (p[1] == ']' && p[2] == '>') {
          if (!Emit(run, p)) return nullptr;
          inCdata_ = false;
          return p + 3;
        }
        ++p;
        continue;
      }
      if ((c >= 0x20 && c < 0x80) || c == '\n' || c == '\t') {
        ++p;
        continue;
      }
      if (c >= 0x80) {
        const int length = Utf8Length(reinterpret_cast<const unsigned char*>(p),
                                      reinterpret_cast<const unsigned char*>(end));
        if (length == 0) break;
        if (length < 0) return Malformed();
        p += length;
        continue;
      }
      if (c == '\r') {
        if (end - p < 2 && !last) break;
        if (!Emit(run, p)) return nullptr;
        if (!handler_.Characters("\n")) {
          Fail(XmlScanStatus::kStopped);
          return nullptr;
        }
        p += (end - p >= 2 && p[1] == '\n') ? 2 : 1;
        run = p;
        continue;
      }
      return Malformed();
    }
    if (!Emit(run, p)) return nullptr;
    if (p == start) return Incomplete(last);
    return p;
  }

  // Text of a comment or instruction from p: every character allowed.
  // Returns false when malformed.
  static bool CheckChars(const char* p, const char* end) {
    while (p < end) {
      const auto c = static_cast<unsigned char>(*p);
      if (c >= 0x20 && c < 0x80) {
        ++p;
        continue;
      }
      if (c == '\n' || c == '\t' || c == '\r') {
        ++p;
        continue;
      }
      if (c < 0x80) return false;
      const int length = Utf8Length(reinterpret_cast<const unsigned char*>(p),
                                    reinterpret_cast<const unsigned char*>(end));
      if (length <= 0) return false;
      p += length;
    }
    return true;
  }

  // Markup at p ('<'): its end, or nullptr when more input is needed.
  const char* ScanMarkup(const char* p, const char* end, bool last) {
    if (end - p < 2) return Incomplete(last);
    switch (p[1]) {
      case '/':
        return ScanEndTag(p, end, last);
      case '?':
        return ScanInstruction(p, end, last);
      case '!':
        return ScanDeclaration(p, end, last);
      default:
        return ScanStartTag(p, end, last);
    }
  }

  const char* Incomplete(bool last) {
    if (last) Fail(XmlScanStatus::kMalformed);
    return nullptr;
  }

  const char* Malformed() {
    Fail(XmlScanStatus::kMalformed);
    return nullptr;
  }

  const char* ScanInstruction(const char* p, const char* end, bool last) {
    bool bad = false;
    const char* nameEnd = ScanName(p + 2, end, bad);
    if (nameEnd == nullptr) return Incomplete(last);
    if (bad || nameEnd == p + 2) return Malformed();
    const std::string_view target(p + 2, static_cast<std::size_t>(nameEnd - p - 2));
    if (target.size() == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' &&
        (target[2] | 0x20) == 'l') {
      return Malformed();
    }
    if (target.find(':') != std::string_view::npos) return Malformed();
    const std::string_view rest(nameEnd, static_cast<std::size_t>(end - nameEnd));
    const std::size_t close = rest.find("?>");
    if (close == std::string_view::npos) {
      return Incomplete(last);
    }
    if (close != 0 && !IsSpace(rest.front())) return Malformed();
    if (!CheckChars(nameEnd, nameEnd + close)) return Malformed();
    return nameEnd + close + 2;
  }

  const char* ScanDeclaration(const char* p, const char* end, bool last) {
    const std::string_view rest(p, static_cast<std::size_t>(end - p));
    if (rest.size() < 4) return Incomplete(last);
    if (rest[2] == '-') {
      if (rest[3] != '-') return Malformed();
      const std::size_t dashes = rest.find("--", 4);
      if (dashes == std::string_view::npos) return Incomplete(last);
      if (rest.size() < dashes + 3) return Incomplete(last);
      if (rest[dashes + 2] != '>') return Malformed();
      if (!CheckChars(p + 4, p + dashes)) return Malformed();
      return p + dashes + 3;
    }
    if (rest[2] == '[') {
      if (rest.size() < 9) return Incomplete(last);
      if (rest.substr(0, 9) != "<![CDATA[" || depth_ == 0) return Malformed();
      inCdata_ = true;
      return p + 9;
    }
    // A document type declaration, refused, or nothing that XML knows.
    return Malformed();
  }

  const char* ScanEndTag(const char* p, const char* end, bool last) {
    bool bad = false;
    const char* nameEnd = ScanName(p + 2, end, bad);
    if (nameEnd == nullptr) return Incomplete(last);
    if (bad || nameEnd == p + 2) return Malformed();
    const char* q = nameEnd;
    while (q < end && IsSpace(*q)) ++q;
    if (q == end) return Incomplete(last);
    if (*q != '>') return Malformed();
    const std::string_view name(p + 2, static_cast<std::size_t>(nameEnd - p - 2));
    if (depth_ == 0) return Malformed();
    if (!SameBytes(OpenName(open_.back().start), name)) return Malformed();
    const bool more = handler_.End(depth_, LocalOfOpen());
    CloseElement();
    if (!more) {
      Fail(XmlScanStatus::kStopped);
      return nullptr;
    }
    return q + 1;
  }

  // The open elements' names from `start` on; no bounds to check.
  std::string_view OpenName(std::size_t start) const {
    return std::string_view(names_.data() + start, names_.size() - start);
  }

  // Names are short: compared here rather than through a library call.
  static bool SameBytes(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }

  // The local name of the innermost open element.
  std::string_view LocalOfOpen() const {
    return OpenName(open_.back().start + open_.back().prefix);
  }

  void CloseElement() {
    names_.resize(open_.back().start);
    open_.pop_back();
    while (!bindings_.empty() && bindings_.back().depth == depth_) bindings_.pop_back();
    --depth_;
  }

  // The first `count` of attributes_ go with the start tag.
  bool HandOn(std::string_view name, std::size_t prefix, std::size_t count) {
    open_.push_back({names_.size(), prefix});
    names_.append(name);
    if (!handler_.Start(depth_, std::string_view(name.data() + prefix, name.size() - prefix),
                        std::span<const XmlAttribute>(attributes_.data(), count))) {
      return Fail(XmlScanStatus::kStopped);
    }
    return true;
  }

  // A start tag without prefixes or namespace declarations.
  bool OpenElement(std::string_view name) {
    // A tag too deep is refused only once it is known to be well-formed,
    // as expat does.
    ++depth_;
    sawRoot_ = true;
    const std::size_t count = raw_.size();
    if (attributes_.size() < count) attributes_.resize(std::max<std::size_t>(count, 16));
    for (std::size_t i = 0; i < count; ++i) {
      attributes_[i] = {raw_[i].name, ValueOf(raw_[i])};
    }
    if (count > 1 && count <= 16) {
      // Names of other lengths or other first and last bytes differ.
      const auto signature = [](std::string_view name) {
        return (name.size() << 16) ^ (static_cast<std::size_t>(name.front()) << 8) ^
               static_cast<unsigned char>(name.back());
      };
      std::size_t signatures[16];
      for (std::size_t i = 0; i < count; ++i) signatures[i] = signature(raw_[i].name);
      for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t j = i + 1; j < count; ++j) {
          if (signatures[i] == signatures[j] && raw_[i].name == raw_[j].name) {
            return Fail(XmlScanStatus::kMalformed);
          }
        }
      }
    } else if (raw_.size() > 16 && HasDuplicates()) {
      return Fail(XmlScanStatus::kMalformed);
    }
    if (depth_ > maxDepth_) return Fail(XmlScanStatus::kTooDeep);
    return HandOn(name, 0, count);
  }

  const std::string* FindBinding(std::string_view prefix) const {
    for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it) {
      if (it->prefix == prefix) return &it->uri;
    }
    return nullptr;
  }

  // Scans one attribute value from p (after the quote); its end or nullptr.
  const char* ScanValue(const char* p, const char* end, char quote, bool last,
                        RawAttribute& attribute) {
    const char* start = p;
    bool plain = true;
    std::size_t from = decoded_.size();
    const char* run = p;
    while (p < end) {
      const auto c = static_cast<unsigned char>(*p);
      if (kBytes[c] & kValueByte) {
        ++p;
        continue;
      }
      if (c == static_cast<unsigned char>(quote)) break;
      if (c == '"' || c == '\'') {
        ++p;
        continue;
      }
      if (c == '<') return Malformed();
      if (c >= 0x80) {
        const int length = Utf8Length(reinterpret_cast<const unsigned char*>(p),
                                      reinterpret_cast<const unsigned char*>(end));
        if (length == 0) return Incomplete(last);
        if (length < 0) return Malformed();
        p += length;
        continue;
      }
      if (plain) {
        plain = false;
        from = decoded_.size();
      }
      decoded_.append(run, p);
      if (c == '&') {
        const char* q = ScanReference(p, end, decoded_);
        if (q == nullptr) return Incomplete(last);
        if (q == p) return Malformed();
        p = run = q;
        continue;
      }
      if (c == '\t' || c == '\n') {
        decoded_ += ' ';
        p = run = p + 1;
        continue;
      }
      if (c == '\r') {
        if (end - p < 2) return Incomplete(last);
        decoded_ += ' ';
        p = run = p + (p[1] == '\n' ? 2 : 1);
        continue;
      }
      return Malformed();
    }
    if (p == end) return Incomplete(last);
    if (plain) {
      attribute.value = std::string_view(start, static_cast<std::size_t>(p - start));
    } else {
      decoded_.append(run, p);
      attribute.decoded = true;
      attribute.decodedAt = from;
      attribute.decodedSize = decoded_.size() - from;
    }
    return p + 1;
  }

  const char* ScanStartTag(const char* p, const char* end, bool last) {
    if (depth_ == 0 && sawRoot_) return Malformed();
    bool bad = false;
    // Any prefix or namespace declaration: the names need a closer look.
    bool namespaced = false;
    const char* nameEnd = ScanName(p + 1, end, bad, namespaced);
    if (nameEnd == nullptr) return Incomplete(last);
    if (bad || nameEnd == p + 1) return Malformed();
    const std::string_view name(p + 1, static_cast<std::size_t>(nameEnd - p - 1));
    raw_.clear();
    decoded_.clear();
    const char* q = nameEnd;
    bool empty = false;
    for (;;) {
      const char* blanks = q;
      while (q < end && IsSpace(*q)) ++q;
      if (q == end) return Incomplete(last);
      if (*q == '>') {
        ++q;
        break;
      }
      if (*q == '/') {
        if (end - q < 2) return Incomplete(last);
        if (q[1] != '>') return Malformed();
        q += 2;
        empty = true;
        break;
      }
      if (q == blanks) return Malformed();
      const char* attributeEnd = ScanName(q, end, bad, namespaced);
      if (attributeEnd == nullptr) return Incomplete(last);
      if (bad || attributeEnd == q) return Malformed();
      // Filled in place: the attributes are cleared with the next tag.
      RawAttribute& attribute = raw_.emplace_back();
      attribute.name = std::string_view(q, static_cast<std::size_t>(attributeEnd - q));
      namespaced |= attribute.name == "xmlns";
      q = attributeEnd;
      while (q < end && IsSpace(*q)) ++q;
      if (q == end) return Incomplete(last);
      if (*q != '=') return Malformed();
      ++q;
      while (q < end && IsSpace(*q)) ++q;
      if (q == end) return Incomplete(last);
      if (*q != '"' && *q != '\'') return Malformed();
      const char quote = *q;
      q = ScanValue(q + 1, end, quote, last, attribute);
      if (q == nullptr) return nullptr;
    }
    if (!(namespaced ? OpenNamespacedElement(name) : OpenElement(name))) return nullptr;
    if (empty) {
      const bool more = handler_.End(depth_, LocalOfOpen());
      CloseElement();
      if (!more) {
        Fail(XmlScanStatus::kStopped);
        return nullptr;
      }
    }
    return q;
  }

  std::string_view ValueOf(const RawAttribute& attribute) const {
    return attribute.decoded
               ? std::string_view(decoded_.data() + attribute.decodedAt, attribute.decodedSize)
               : attribute.value;
  }

  // Checks the names and namespaces of a start tag and hands it on.
  bool OpenNamespacedElement(std::string_view name) {
    // A tag too deep is refused only once it is known to be well-formed,
    // as expat does.
    ++depth_;
    sawRoot_ = true;
    // Namespace declarations first: they hold for the element's own name
    // and attributes.
    for (const RawAttribute& attribute : raw_) {
      std::string_view prefix, local;
      if (!SplitName(attribute.name, prefix, local)) return Fail(XmlScanStatus::kMalformed);
      const std::string_view uri = ValueOf(attribute);
      const bool declaration = prefix == "xmlns" || (prefix.empty() && local == "xmlns");
      if (!declaration) continue;
      // Expat, which reads the other parts, refuses the separator it puts
      // between namespace and local name inside a namespace name.
      if (uri.find('|') != std::string_view::npos) return Fail(XmlScanStatus::kMalformed);
      if (prefix.empty()) {
        if (uri == kXmlNamespace || uri == kXmlnsNamespace) return Fail(XmlScanStatus::kMalformed);
        continue;
      }
      if (local == "xmlns" || uri.empty()) return Fail(XmlScanStatus::kMalformed);
      if ((local == "xml") != (uri == kXmlNamespace) || uri == kXmlnsNamespace) {
        return Fail(XmlScanStatus::kMalformed);
      }
      bindings_.push_back({std::string(local), std::string(uri), depth_});
    }
    std::string_view prefix, local;
    if (!SplitName(name, prefix, local)) return Fail(XmlScanStatus::kMalformed);
    if (!prefix.empty() && prefix != "xml" && FindBinding(prefix) == nullptr) {
      return Fail(XmlScanStatus::kMalformed);
    }
    attributes_.clear();
    for (const RawAttribute& attribute : raw_) {
      std::string_view attributePrefix, attributeLocal;
      SplitName(attribute.name, attributePrefix, attributeLocal);
      if (attributePrefix == "xmlns" || (attributePrefix.empty() && attributeLocal == "xmlns")) {
        continue;
      }
      if (!attributePrefix.empty() && attributePrefix != "xml" &&
          FindBinding(attributePrefix) == nullptr) {
        return Fail(XmlScanStatus::kMalformed);
      }
      attributes_.push_back({attributeLocal, ValueOf(attribute)});
    }
    if (raw_.size() > 1 && HasDuplicates()) return Fail(XmlScanStatus::kMalformed);
    if (depth_ > maxDepth_) return Fail(XmlScanStatus::kTooDeep);
    return HandOn(name, prefix.empty() ? 0 : prefix.size() + 1, attributes_.size());
  }

  // The namespace of a prefixed attribute name; empty for names compared as
  // written.
  std::string_view NamespaceOf(std::string_view prefix) const {
    if (prefix.empty() || prefix == "xmlns") return {};
    if (prefix == "xml") return kXmlNamespace;
    const std::string* uri = FindBinding(prefix);
    return uri != nullptr ? std::string_view(*uri) : std::string_view();
  }

  // The same name twice, or two prefixes of one namespace with the same
  // local name.
  bool HasDuplicates() {
    const auto key = [&](const RawAttribute& attribute) {
      std::string_view prefix, local;
      SplitName(attribute.name, prefix, local);
      const std::string_view uri = NamespaceOf(prefix);
      return uri.empty() ? std::pair(std::string_view(), attribute.name) : std::pair(uri, local);
    };
    if (raw_.size() <= 16) {
      for (std::size_t i = 0; i < raw_.size(); ++i) {
        const auto first = key(raw_[i]);
        for (std::size_t j = i + 1; j < raw_.size(); ++j) {
          if (key(raw_[j]) == first) return true;
        }
      }
      return false;
    }
    keys_.clear();
    for (const RawAttribute& attribute : raw_) keys_.push_back(key(attribute));
    std::sort(keys_.begin(), keys_.end());
    return std::adjacent_find(keys_.begin(), keys_.end()) != keys_.end();
  }

  Handler& handler_;
  const int maxDepth_;
  const std::size_t maxTokenBytes_;
  XmlScanStatus status_ = XmlScanStatus::kMore;
  bool started_ = false;
  bool sawRoot_ = false;
  bool inCdata_ = false;
  int depth_ = 0;
  // The bytes of an unfinished token.
  std::string carry_;
  // The qualified names of the open elements one after another.
  std::string names_;
  struct Open {
    std::size_t start;   // in names_
    std::size_t prefix;  // bytes of "prefix:"
  };
  std::vector<Open> open_;
  std::vector<Binding> bindings_;
  std::vector<RawAttribute> raw_;
  std::vector<XmlAttribute> attributes_;
  std::string decoded_;
  std::vector<std::pair<std::string_view, std::string_view>> keys_;
};

}  // namespace korvessa
