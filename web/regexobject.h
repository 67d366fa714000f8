// Regular-expression searches over GBK texts.
//
// The expression language is close to ECMAScript's: lazy quantifiers, \w and
// [^\w] as ASCII classes, groups numbered from 1, "." matching anything but a
// line feed. Matching works on UTF-16 characters. A search ignores case, is
// multi-line and collects all matches unless told otherwise. Nothing throws: a
// rejected expression makes Search false and every other operation empty.
#pragma once

#include <memory>
#include <optional>

#include "core/text.h"

namespace korvessa {

class RegexObject {
 public:
  RegexObject();
  ~RegexObject();
  // A copy shares the expression and matches of the last search.
  RegexObject(const RegexObject& other);
  RegexObject& operator=(const RegexObject& other);

  // True when the expression was accepted (also when nothing matched). With
  // quoteMarkers, every "#引号" in the pattern stands for a double quote.
  bool Search(TextView pattern, TextView subject, bool caseSensitive = false, bool multiline = true,
              bool global = true, bool quoteMarkers = false);

  // The expression of the last search, also a rejected one.
  Text PatternText() const;
  // The subject of the last search with its matches replaced; $1..$99, $&,
  // $`, $' and $$ in the replacement stand for the parts of each match.
  Text ReplaceMatches(TextView replacement) const;
  int MatchCount() const;
  // Indices are 1-based. With position, receives a 0-based byte position of
  // the returned text in the subject, looked for from the match's character
  // index taken as a byte position (-2 when not found there).
  Text MatchText(int matchIndex, int* position = nullptr) const;
  Text SubMatchText(int matchIndex, int subIndex, int* position = nullptr) const;
  // Number of groups of the first match; 0 when nothing matched.
  int SubMatchCount() const;

  struct Engine;
  struct Matches;

 private:
  int PositionOf(const Text& found, size_t firstIndex) const;

  std::shared_ptr<const Engine> engine_;
  std::shared_ptr<const Matches> matches_;
  Text subject_;
};

}  // namespace korvessa
