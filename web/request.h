// The request side of an HTTP fetch: reading the address, building the
// request target and the header lines. Pure text work, no network.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/text.h"

namespace korvessa {

struct CrackedUrl {
  bool secure = false;
  Text host;  // as written, brackets of an IPv6 address included
  int port = 0;
  Text path;   // from the first "/" up to "?" or "#"; may be empty
  Text extra;  // query and fragment, from "?" or "#" on
};

// Accepts only http and https addresses with a host; nullopt otherwise.
std::optional<CrackedUrl> CrackUrl(TextView url);

// Path and extra part, or "/" alone (without the extra part) when there is no
// path.
Text ObjectName(const CrackedUrl& url);

// The object name as it goes on the request line: UTF-8, with non-ASCII
// bytes, blanks, control characters and the characters that may not appear
// raw in a request target percent-escaped ("%" itself is left alone).
std::string RequestTarget(TextView objectName);

// The caller's header lines followed by each default line its text lacks,
// then the cookie line (sendCookies may be null: not supplied).
Text AssembleRequestHeaders(TextView extraHeaders, const Text* sendCookies);

struct HeaderField {
  std::string name;
  std::string value;
};

// Applies the header text line by line to an empty set of fields: a line
// replaces the first field of the same name (names compared without regard
// to case) and is then added at the end, unless its value is empty, which only
// removes. nullopt when a line is not a header line.
std::optional<std::vector<HeaderField>> ApplyHeaderLines(TextView headerText);

}  // namespace korvessa
