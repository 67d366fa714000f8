/*
 * Pure string helpers for an HTTP request: they split an http or https address into host, port,
 * path and the part from "?" or "#" on, turn an object name into a percent-escaped UTF-8 request
 * target, append the default header lines the caller's text lacks, and parse header text into name
 * and value fields. ObjectName takes the result of CrackUrl, and RequestTarget takes an object
 * name. ApplyHeaderLines reads text in the line form that AssembleRequestHeaders builds. No
 * function keeps any state between calls.
 */
#include "web/request.h"

#include <algorithm>
#include <cstdio>

#include "core/encoding.h"

namespace korvessa {
namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  // Checking the sizes first means CompareText only ever judges texts of equal length.
  return a.size() == b.size() && CompareText(a, b, false) == 0;
}

std::string_view TrimHeaderBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// One default header: the text whose absence adds the line, whether that search ignores case, and
// the line itself.
struct DefaultLine {
  TextView sought;
  bool ignoreCase;
  TextView line;
};

constexpr DefaultLine kDefaultLines[] = {
    {"User-Agent: ", true,
     "User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)\r\n"},
    {"Accept: ", true, "Accept: text/html, application/xhtml+xml, */*\r\n"},
    {"Accept-Encoding: ", true, "Accept-Encoding: gbk, GB2312\r\n"},
    {"Accept-Language: ", true, "Accept-Language: zh-cn\r\n"},
    // Respects case, unlike the others: a lower-case caller line does not
    // stop the default one.
    {"Content-Type:", false, "Content-Type: application/x-www-form-urlencoded\r\n"},
    {"Cache-Control: ", true, "Cache-Control: no-cache\r\n"},
};

}  // namespace

std::optional<CrackedUrl> CrackUrl(TextView url) {
  CrackedUrl out;
  size_t rest = 0;
  if (url.size() >= 7 && CompareText(url.substr(0, 7), "http://", false) == 0) {
    rest = 7;
  } else if (url.size() >= 8 && CompareText(url.substr(0, 8), "https://", false) == 0) {
    out.secure = true;
    rest = 8;
  } else {
    return std::nullopt;
  }
  const size_t authorityEnd = std::min(url.find_first_of("/?#", rest), url.size());
  TextView authority = url.substr(rest, authorityEnd - rest);
  // User name and password are not asked for; the host follows the last "@".
  if (size_t at = authority.rfind('@'); at != TextView::npos) authority.remove_prefix(at + 1);

  TextView host = authority;
  TextView port;
  // A bracketed IPv6 host keeps its brackets, and its inner colons are not read as a port.
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == TextView::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    TextView after = authority.substr(close + 1);
    if (!after.empty()) {
      // Anything after "]" other than ":" rejects the address.
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else if (size_t colon = authority.find(':'); colon != TextView::npos) {
    // Splits at the first colon.
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return std::nullopt;
  out.host = Text(host);
  out.port = out.secure ? 443 : 80;
  if (!port.empty()) {
    // More than five digits are rejected before the loop, so the value cannot overflow an int.
    if (port.size() > 5) return std::nullopt;
    int value = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535) return std::nullopt;
    out.port = value;
  }

  TextView tail = url.substr(authorityEnd);
  // For "/a?b#c", the path is "/a" and extra is "?b#c". For "?q", the path is empty and extra is
  // "?q".
  const size_t extraAt = std::min(tail.find_first_of("?#"), tail.size());
  out.path = Text(tail.substr(0, extraAt));
  out.extra = Text(tail.substr(extraAt));
  return out;
}

Text ObjectName(const CrackedUrl& url) {
  if (TextLength(url.path) < 1) return "/";
  return ConcatText(url.path, url.extra);
}

std::string RequestTarget(TextView objectName) {
  static constexpr std::string_view kEscaped = " \"<>[\\]^`{|}#";
  const std::string utf8 = GbkToUtf8(objectName);
  std::string out;
  out.reserve(utf8.size());
  for (unsigned char c : utf8) {
    // Control bytes, DEL, every byte of a multi-byte character and the listed characters are
    // escaped. "%" is not, so existing escapes pass unchanged.
    if (c < 0x20 || c >= 0x7F || kEscaped.find(static_cast<char>(c)) != std::string_view::npos) {
      char escape[4];
      // Three characters and the terminating zero fit the four bytes; a space becomes "%20".
      std::snprintf(escape, sizeof escape, "%%%02X", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

Text AssembleRequestHeaders(TextView extraHeaders, const Text* sendCookies) {
  Text headers(extraHeaders);
  for (const DefaultLine& d : kDefaultLines) {
    // The search covers the whole text, not just line starts. A caller line "X-Accept: 1"
    // therefore also suppresses the default Accept line.
    if (FindText(headers, d.sought, std::nullopt, d.ignoreCase) == -1) headers += d.line;
  }
  // The cookie line is added only when the caller wrote none and the supplied cookies are not
  // empty.
  if (FindText(headers, "Cookie: ", std::nullopt, true) == -1 && sendCookies &&
      TextLength(*sendCookies) > 0) {
    headers = ConcatText(headers, "Cookie: ", *sendCookies, "\r\n");
  }
  return headers;
}

std::optional<std::vector<HeaderField>> ApplyHeaderLines(TextView headerText) {
  std::vector<HeaderField> fields;
  size_t lineStart = 0;
  // The "<=" lets a last line without a line break be read.
  while (lineStart <= headerText.size()) {
    // A lone CR or LF ends a line too: nothing may carry a line break into a
    // header value.
    size_t lineEnd = headerText.find_first_of("\r\n", lineStart);
    if (lineEnd == TextView::npos) lineEnd = headerText.size();
    TextView line = headerText.substr(lineStart, lineEnd - lineStart);
    // Only one break character is passed over, so a "\r\n" yields an empty line that the next
    // check skips.
    lineStart = lineEnd + 1;
    if (TrimHeaderBlanks(line).empty()) continue;
    const size_t colon = line.find(':');
    // One non-blank line without a colon rejects the whole text.
    if (colon == TextView::npos) return std::nullopt;
    const std::string_view name = TrimHeaderBlanks(line.substr(0, colon));
    // The view has length 4, so a zero byte in a name also rejects it.
    if (name.empty() ||
        name.find_first_of(std::string_view(" \t;\0", 4)) != std::string_view::npos) {
      return std::nullopt;
    }
    const std::string_view value = TrimHeaderBlanks(line.substr(colon + 1));
    auto same = std::find_if(fields.begin(), fields.end(), [&](const HeaderField& f) {
      return EqualsIgnoringCase(f.name, name);
    });
    // "A: 1\r\nB: 2\r\nA: 3" gives B then A with value 3; a line "A:" only removes A.
    if (same != fields.end()) fields.erase(same);
    if (!value.empty()) fields.push_back({std::string(name), std::string(value)});
  }
  return fields;
}

}  // namespace korvessa
