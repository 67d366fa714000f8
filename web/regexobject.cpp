/*
 * Compiles a GBK pattern with PCRE2 in 16-bit mode and runs it over the subject converted to
 * UTF-16, keeping each match as a list of start and end unit offsets. Search replaces both shared
 * parts, the Engine holding the compiled expression and the Matches holding subject and offsets.
 * The query methods then slice the stored UTF-16 subject and convert each slice back to GBK.
 * Before any Search, or after a rejected pattern, matches_ is null and every query gives empty
 * text or zero. Reported positions come from a separate search in the GBK subject, not from the
 * stored offsets.
 */
#include "web/regexobject.h"

// PCRE2 needs the unit width before its header; 16 selects the UTF-16 variant of every pcre2_ name
// used below, matching the std::u16string subjects.
#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <string>
#include <vector>

#include "core/encoding.h"
#include "web/webtexts.h"

namespace korvessa {

struct RegexObject::Engine {
  Text pattern;
  bool ignoreCase = true;
  pcre2_code* code = nullptr;  // null when the expression was rejected

  // Copies of a RegexObject share one Engine through shared_ptr, so the compiled code is freed
  // once, when the last copy lets go.
  ~Engine() { pcre2_code_free(code); }
};

struct RegexObject::Matches {
  std::u16string subject;
  // Per match: start and end of the whole match, then of each group
  // (PCRE2_UNSET for a group that took no part).
  std::vector<std::vector<PCRE2_SIZE>> spans;
};

namespace {

constexpr PCRE2_SIZE kUnset = PCRE2_UNSET;

PCRE2_SPTR16 Units(const std::u16string& s) { return reinterpret_cast<PCRE2_SPTR16>(s.data()); }

Text Slice(const std::u16string& subject, PCRE2_SIZE start, PCRE2_SIZE end) {
  // An unset group, an empty match and a span past the subject all give empty text, so an empty
  // match reads the same as no match.
  if (start == kUnset || end == kUnset || start >= end || end > subject.size()) return {};
  Text text = Utf16ToGbk(std::u16string_view(subject).substr(start, end - start));
  // Everything from the first zero character on is dropped; when find gives npos, the whole text
  // stays.
  return text.substr(0, text.find('\0'));
}

pcre2_code* Compile(const std::u16string& pattern, bool ignoreCase, bool multiline) {
  pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
  if (!context) return nullptr;
  // Only LF ends a line, so a CR is an ordinary character for ".", "^" and "$".
  pcre2_set_newline(context, PCRE2_NEWLINE_LF);
  uint32_t options = PCRE2_UTF | PCRE2_ALT_BSUX;
  if (ignoreCase) options |= PCRE2_CASELESS;
  if (multiline) options |= PCRE2_MULTILINE;
  int error = 0;
  PCRE2_SIZE errorAt = 0;
  // The error code and offset are filled on rejection but not kept; a null result is the only sign
  // of it.
  pcre2_code* code =
      pcre2_compile(Units(pattern), pattern.size(), options, &error, &errorAt, context);
  pcre2_compile_context_free(context);
  return code;
}

std::vector<std::vector<PCRE2_SIZE>> Execute(pcre2_code* code, const std::u16string& subject,
                                             bool global) {
  std::vector<std::vector<PCRE2_SIZE>> spans;
  // Sized from the pattern, so the offset vector has a pair for the whole match and one for each
  // group.
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
  if (!data) return spans;
  PCRE2_SIZE start = 0;
  // Allowing start to equal the size lets an empty match at the very end be found.
  while (start <= subject.size()) {
    // Any negative result, "no match" included, ends the loop and keeps the matches collected so
    // far.
    int rc = pcre2_match(code, Units(subject), subject.size(), start, 0, data, nullptr);
    if (rc < 0) break;
    const uint32_t pairs = pcre2_get_ovector_count(data);
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    std::vector<PCRE2_SIZE> match(ovector, ovector + 2 * pairs);
    // Pairs beyond the highest group that matched are left stale by the
    // engine; rc says how many are valid.
    for (uint32_t i = static_cast<uint32_t>(rc); i < pairs; ++i) {
      // With rc 2 and 4 pairs, for instance, pairs 2 and 3 become unset.
      match[2 * i] = match[2 * i + 1] = kUnset;
    }
    spans.push_back(std::move(match));
    if (!global) break;
    PCRE2_SIZE end = ovector[1];
    if (end <= start || ovector[0] == end) {
      // An empty match (or one ending before where it was looked for) moves
      // on by one character, as the collection of all matches does.
      PCRE2_SIZE from = end > start ? end : start;
      // An empty match at or after the last unit leaves nothing further to search.
      if (from >= subject.size()) break;
      // A surrogate pair is stepped over whole; in UTF mode PCRE2 rejects a start offset inside a
      // character, and that would end the loop. For an empty match at 5 where units 5 and 6 form a
      // pair, the next search starts at 7.
      start = from + ((from + 1 < subject.size() && (subject[from] & 0xFC00) == 0xD800 &&
                       (subject[from + 1] & 0xFC00) == 0xDC00)
                          ? 2
                          : 1);
    } else {
      // A match over units 2 to 5 makes the next search start at 5.
      start = end;
    }
  }
  pcre2_match_data_free(data);
  return spans;
}

}  // namespace

RegexObject::RegexObject() = default;
RegexObject::~RegexObject() = default;
RegexObject::RegexObject(const RegexObject& other) = default;
RegexObject& RegexObject::operator=(const RegexObject& other) = default;

bool RegexObject::Search(TextView pattern, TextView subject, bool caseSensitive, bool multiline,
                         bool global, bool quoteMarkers) {
  // The old results are dropped first, so a rejected pattern leaves no stale matches behind.
  engine_.reset();
  matches_.reset();
  auto engine = std::make_shared<Engine>();
  engine->ignoreCase = !caseSensitive;
  engine->pattern = quoteMarkers ? ReplaceText(pattern, webtexts::kQuoteMarker, "\"", std::nullopt,
                                               std::nullopt, true)
                                 : Text(pattern);
  // The GBK pattern becomes UTF-16 before compiling, as the subject does before matching.
  engine->code = Compile(GbkToUtf16(engine->pattern), engine->ignoreCase, multiline);
  // Stored even for a rejected pattern; PositionOf searches this GBK text.
  subject_ = Text(subject);
  if (!engine->code) {
    // The Engine is kept so that PatternText still gives the rejected pattern; matches_ stays
    // null.
    engine_ = std::move(engine);
    return false;
  }
  // Built completely before it is published, so copies taken earlier keep the results they already
  // hold.
  auto matches = std::make_shared<Matches>();
  matches->subject = GbkToUtf16(subject_);
  matches->spans = Execute(engine->code, matches->subject, global);
  engine_ = std::move(engine);
  matches_ = std::move(matches);
  return true;
}

Text RegexObject::PatternText() const { return engine_ ? engine_->pattern : Text(); }

int RegexObject::MatchCount() const {
  return matches_ ? static_cast<int>(matches_->spans.size()) : 0;
}

int RegexObject::SubMatchCount() const {
  if (!matches_ || matches_->spans.empty()) return 0;
  uint32_t groups = 0;
  // The count comes from the compiled pattern, so it is the same for every match; it is still 0
  // when nothing matched.
  pcre2_pattern_info(engine_->code, PCRE2_INFO_CAPTURECOUNT, &groups);
  return static_cast<int>(groups);
}

int RegexObject::PositionOf(const Text& found, size_t firstIndex) const {
  const bool ignoreCase = engine_ ? engine_->ignoreCase : false;
  // firstIndex is a UTF-16 offset used as the start of a byte search in GBK text. The two agree
  // only while every earlier character is ASCII. Subtracting one gives the header's 0-based
  // position, and -2 when the text is not found.
  return FindText(subject_, found, static_cast<int>(firstIndex), ignoreCase) - 1;
}

Text RegexObject::MatchText(int matchIndex, int* position) const {
  Text text;
  size_t firstIndex = 0;
  // The index is 1-based, from 1 to MatchCount. Out of range, the text stays empty and the
  // position search starts at 0.
  if (matches_ && matchIndex >= 1 && static_cast<size_t>(matchIndex) <= matches_->spans.size()) {
    const auto& match = matches_->spans[static_cast<size_t>(matchIndex) - 1];
    text = Slice(matches_->subject, match[0], match[1]);
    firstIndex = match[0];
  }
  if (position) *position = PositionOf(text, firstIndex);
  return text;
}

Text RegexObject::SubMatchText(int matchIndex, int subIndex, int* position) const {
  Text text;
  size_t firstIndex = 0;
  if (matches_ && matchIndex >= 1 && static_cast<size_t>(matchIndex) <= matches_->spans.size()) {
    const auto& match = matches_->spans[static_cast<size_t>(matchIndex) - 1];
    // The position search starts at the whole match, not at the group.
    firstIndex = match[0];
    const size_t pair = static_cast<size_t>(subIndex);
    // subIndex 1 reads offsets [2] and [3]. Index 0 or a missing group gives empty text, not the
    // whole match.
    if (subIndex >= 1 && 2 * pair + 1 < match.size()) {
      text = Slice(matches_->subject, match[2 * pair], match[2 * pair + 1]);
    }
  }
  if (position) *position = PositionOf(text, firstIndex);
  return text;
}

Text RegexObject::ReplaceMatches(TextView replacement) const {
  // Without a successful search there is nothing to replace, not even the subject.
  if (!matches_) return {};
  const std::u16string& subject = matches_->subject;
  const std::u16string with = GbkToUtf16(replacement);
  std::u16string out;
  // The end of the part of the subject already copied out; a match starting before it is skipped.
  PCRE2_SIZE copiedTo = 0;
  for (const auto& match : matches_->spans) {
    const PCRE2_SIZE start = match[0];
    const PCRE2_SIZE end = match[1];
    if (start < copiedTo || start > subject.size() || end > subject.size() || end < start) {
      continue;
    }
    out.append(subject, copiedTo, start - copiedTo);
    // The number of pairs less the one for the whole match.
    const size_t groups = match.size() / 2 - 1;
    for (size_t i = 0; i < with.size(); ++i) {
      // A "$" at the very end of the replacement is copied literally.
      if (with[i] != u'$' || i + 1 == with.size()) {
        out.push_back(with[i]);
        continue;
      }
      const char16_t next = with[i + 1];
      if (next == u'$') {
        out.push_back(u'$');
        ++i;
      } else if (next == u'&') {
        out.append(subject, start, end - start);
        ++i;
      } else if (next == u'`') {
        out.append(subject, 0, start);
        ++i;
      } else if (next == u'\'') {
        out.append(subject, end, std::u16string::npos);
        ++i;
      } else if (next >= u'0' && next <= u'9') {
        // Two digits when they name an existing group, else one.
        size_t group = next - u'0';
        size_t used = 1;
        // With 12 groups, "$12" names group 12. With 3 groups, it names group 1 followed by a
        // literal "2".
        if (i + 2 < with.size() && with[i + 2] >= u'0' && with[i + 2] <= u'9') {
          const size_t two = group * 10 + (with[i + 2] - u'0');
          if (two >= 1 && two <= groups) {
            group = two;
            used = 2;
          }
        }
        // For "$0" or a group that does not exist, the "$" is kept and the digit is copied in the
        // next round.
        if (group >= 1 && group <= groups) {
          const PCRE2_SIZE gs = match[2 * group];
          const PCRE2_SIZE ge = match[2 * group + 1];
          // A group that took no part inserts nothing but still uses up its digits.
          if (gs != kUnset && ge != kUnset && gs <= ge) out.append(subject, gs, ge - gs);
          i += used;
        } else {
          out.push_back(u'$');
        }
      } else {
        out.push_back(u'$');
      }
    }
    copiedTo = end;
  }
  // After the last match, the rest of the subject is copied; with no matches this is the whole
  // subject.
  out.append(subject, copiedTo, std::u16string::npos);
  Text text = Utf16ToGbk(out);
  return text.substr(0, text.find('\0'));
}

}  // namespace korvessa
