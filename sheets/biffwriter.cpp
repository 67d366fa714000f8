/*
 * Builds BIFF8 bytes: a record is its 16-bit type, its 16-bit body length and the body, and a
 * string is a character count followed by AppendBiffChars' flag byte and its characters, one byte
 * or two each. The Append forms write into the caller's ByteWriter; BiffRecord, BiffString16 and
 * BiffString8 run them on a fresh writer and return its bytes.
 */
#include "sheets/biffwriter.h"

#include <stdexcept>

namespace korvessa {

std::string BiffRecord(std::uint16_t type, std::string_view body) {
  ByteWriter out;
  AppendBiffRecord(out, type, body);
  return out.Take();
}

void AppendBiffRecord(ByteWriter& out, std::uint16_t type, std::string_view body) {
  // The length field has 16 bits, so a longer body throws before any byte is written, leaving
  // `out` unchanged.
  if (body.size() > 0xFFFF) throw std::length_error("BIFF record body too long");
  out.U16(type);
  out.U16(static_cast<unsigned>(body.size()));
  out.Raw(body);
}

bool NeedsWideChars(std::u16string_view text) {
  for (char16_t c : text) {
    if (c > 0xFF) return true;
  }
  return false;
}

void AppendBiffChars(ByteWriter& out, std::u16string_view text, BiffChars form,
                     unsigned extraFlags) {
  if (form == BiffChars::kCompressed && NeedsWideChars(text)) {
    throw std::invalid_argument("text does not fit 8-bit characters");
  }
  // kFit writes one-byte characters unless one passes 0xFF. For example, "abc" gives flag 0 and 3
  // bytes, while "a€" gives flag 1 and 4 bytes. The flag's low bit is the width, and extraFlags
  // fills the other bits.
  const bool wide = form == BiffChars::kWide || (form == BiffChars::kFit && NeedsWideChars(text));
  out.U8((wide ? 1u : 0u) | extraFlags);
  for (char16_t c : text) {
    if (wide) {
      out.U16(c);
    } else {
      out.U8(c);
    }
  }
}

void AppendBiffString16(ByteWriter& out, std::u16string_view text, BiffChars form) {
  // The count is in characters, not bytes, and the check comes before anything is written.
  if (text.size() > 0xFFFF) throw std::length_error("text too long for a BIFF string");
  out.U16(static_cast<unsigned>(text.size()));
  AppendBiffChars(out, text, form);
}

void AppendBiffString8(ByteWriter& out, std::u16string_view text, BiffChars form) {
  if (text.size() > 0xFF) throw std::length_error("text too long for a short BIFF string");
  out.U8(static_cast<unsigned>(text.size()));
  AppendBiffChars(out, text, form);
}

std::string BiffString16(std::u16string_view text, BiffChars form) {
  ByteWriter out;
  AppendBiffString16(out, text, form);
  return out.Take();
}

std::string BiffString8(std::u16string_view text, BiffChars form) {
  ByteWriter out;
  AppendBiffString8(out, text, form);
  return out.Take();
}

}  // namespace korvessa
