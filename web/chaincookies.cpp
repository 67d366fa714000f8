#include "web/chaincookies.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

namespace korvessa {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool SameName(std::string_view a, std::string_view b) { return Lower(a) == Lower(b); }

// Control characters have no place in a cookie; passed on, a line break would
// split the next request's cookie line.
bool HasControl(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\t') || u == 0x7F;
  });
}

bool EndsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// A cookie without a Path attribute belongs to the folder of the address
// that set it.
std::string DefaultPath(std::string_view requestPath) {
  const size_t query = requestPath.find('?');
  if (query != std::string_view::npos) requestPath = requestPath.substr(0, query);
  const size_t slash = requestPath.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return "/";
  return std::string(requestPath.substr(0, slash));
}

bool PathMatches(std::string_view requestPath, std::string_view cookiePath) {
  const size_t query = requestPath.find('?');
  if (query != std::string_view::npos) requestPath = requestPath.substr(0, query);
  if (requestPath.substr(0, cookiePath.size()) != cookiePath) return false;
  return requestPath.size() == cookiePath.size() || cookiePath.back() == '/' ||
         requestPath[cookiePath.size()] == '/';
}

bool DomainMatches(std::string_view host, std::string_view domain) {
  return host == domain || (EndsWith(host, domain) && host[host.size() - domain.size() - 1] == '.');
}

}  // namespace

void ChainCookies::Take(std::string_view headerBlock, const CookiePlace& place, std::time_t now) {
  size_t start = 0;
  while (start < headerBlock.size()) {
    size_t end = headerBlock.find("\r\n", start);
    if (end == std::string_view::npos) end = headerBlock.size();
    const std::string_view line = headerBlock.substr(start, end - start);
    start = end + 2;
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos && SameName(Trim(line.substr(0, colon)), "Set-Cookie")) {
      TakeLine(line.substr(colon + 1), place, now);
    }
  }
}

void ChainCookies::TakeLine(std::string_view line, const CookiePlace& place, std::time_t now) {
  size_t semicolon = line.find(';');
  const std::string_view pair = line.substr(0, semicolon);
  const size_t equals = pair.find('=');
  if (equals == std::string_view::npos) return;
  Cookie cookie;
  cookie.name = Trim(pair.substr(0, equals));
  cookie.value = Trim(pair.substr(equals + 1));
  if (cookie.name.empty() || HasControl(cookie.name) || HasControl(cookie.value)) return;
  cookie.domain = place.host;
  cookie.path = DefaultPath(place.path);

  bool expired = false;
  bool hasMaxAge = false;
  while (semicolon != std::string_view::npos) {
    const size_t next = line.find(';', semicolon + 1);
    const std::string_view attribute = line.substr(semicolon + 1, next - semicolon - 1);
    semicolon = next;
    const size_t eq = attribute.find('=');
    const std::string name = Lower(Trim(attribute.substr(0, eq)));
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view() : Trim(attribute.substr(eq + 1));
    if (name == "domain" && !value.empty()) {
      std::string domain = Lower(value.front() == '.' ? value.substr(1) : value);
      // A server sets cookies only for itself and the domains above it.
      if (domain.empty() || !DomainMatches(place.host, domain)) return;
      cookie.domain = std::move(domain);
      cookie.hostOnly = false;
    } else if (name == "path" && !value.empty() && value.front() == '/') {
      cookie.path = value;
    } else if (name == "secure") {
      cookie.secure = true;
    } else if (name == "max-age") {
      // Max-Age wins over Expires, wherever each stands.
      long long seconds = 0;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
      if (error == std::errc::result_out_of_range) {
        seconds = value.front() == '-' ? -1 : std::numeric_limits<int>::max();
      } else if (error != std::errc() || end != value.data() + value.size()) {
        continue;
      }
      hasMaxAge = true;
      expired = seconds <= 0;
      cookie.expires = expired ? 0
                               : now + static_cast<std::time_t>(std::min<long long>(
                                           seconds, std::numeric_limits<int>::max()));
    } else if (name == "expires" && !hasMaxAge) {
      const std::string date(value);
      const std::time_t when = curl_getdate(date.c_str(), nullptr);
      if (when == -1) continue;
      expired = when <= now;
      cookie.expires = expired ? 0 : when;
    }
  }

  std::erase_if(cookies_, [&](const Cookie& c) {
    return c.name == cookie.name && c.domain == cookie.domain && c.path == cookie.path;
  });
  if (!expired) cookies_.push_back(std::move(cookie));
}

std::string ChainCookies::For(const CookiePlace& place, std::time_t now) const {
  std::vector<const Cookie*> chosen;
  for (const Cookie& c : cookies_) {
    const bool hostOk = c.hostOnly ? place.host == c.domain : DomainMatches(place.host, c.domain);
    if (hostOk && PathMatches(place.path, c.path) && (!c.secure || place.secure) &&
        (c.expires == 0 || c.expires > now)) {
      chosen.push_back(&c);
    }
  }
  std::stable_sort(chosen.begin(), chosen.end(), [](const Cookie* a, const Cookie* b) {
    return a->path.size() > b->path.size();
  });
  std::string out;
  for (const Cookie* c : chosen) {
    if (!out.empty()) out += "; ";
    out += c->name + "=" + c->value;
  }
  return out;
}

}  // namespace korvessa
