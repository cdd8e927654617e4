/*
 * Converts and escapes text a byte at a time, with no state kept between calls. Arguments are
 * converted strictly or refused, while messages are first tested as UTF-8 and converted only when
 * that test fails. Field text is escaped but not converted, so bytes from 0x80 up pass through
 * unchanged.
 */
#include "Text.h"

#include <cstdint>

#include "Verbs.h"
#include "values/ABSCollation.h"

namespace tarvelon::tools {
namespace {

// Well-formed UTF-8: no stray continuation byte, no overlong form, no
// surrogate, nothing above U+10FFFF.
bool IsUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    uint32_t low = 0;
    if (c < 0x80) { ++i; continue; }
    if (c >= 0xC2 && c <= 0xDF) { length = 2; low = 0x80; }
    else if (c >= 0xE0 && c <= 0xEF) { length = 3; low = 0x800; }
    else if (c >= 0xF0 && c <= 0xF4) { length = 4; low = 0x10000; }
    else return false;
    if (i + length > text.size()) return false;
    // Keeps the lead byte's payload bits: for E2 82 AC the mask is 0x0F, leaving 2, and the loop
    // builds 0x20AC.
    uint32_t code = c & (0xFF >> (length + 1));
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // The lead byte alone cannot rule out every overlong form: E0 80 80 gives 0, below 0x800.
    if (code < low || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

}  // namespace

std::string ArgumentToAnsi(const std::string& utf8, const char* what) {
  std::string ansi;
  if (!TryUtf8ToAnsi(utf8, ansi)) throw UsageError(std::string(what) + " holds a character without a cp1251 form");
  return ansi;
}

std::string MessageToUtf8(std::string_view message) {
  // The choice covers the whole message, so one ill-formed byte sends all of it through the cp1251
  // conversion.
  const std::string text = IsUtf8(message) ? std::string(message) : AnsiToUtf8(message);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Without the cast, a signed char from 0x80 up would be negative and get escaped.
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') || c == 0x7F) {
      static const char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      out += kHex[static_cast<unsigned char>(c) >> 4];
      out += kHex[c & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

std::string TsvField(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      // Doubled so that a literal backslash and t stays distinct from an escaped tab.
      case '\\': out += "\\\\"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          static const char kHex[] = "0123456789ABCDEF";
          out += "\\x";
          out += kHex[static_cast<unsigned char>(c) >> 4];
          out += kHex[c & 0x0F];
        } else {
          out += c;
        }
    }
  }
  return out;
}

}  // namespace tarvelon::tools
