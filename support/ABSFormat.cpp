#include "support/ABSFormat.h"

#include <cinttypes>
#include <cstdio>
#include <vector>

namespace tarvelon {
namespace {

[[noreturn]] void Invalid(std::string_view format) {
  throw EFormatError("Format '" + std::string(format) + "' invalid or incompatible with argument");
}

// Reads a decimal number or "*" (taken from the arguments) at format[i].
bool ReadNumber(std::string_view format, size_t& i, const std::vector<FormatArg>& args, size_t& next,
                int& value) {
  if (i < format.size() && format[i] == '*') {
    if (next >= args.size() || args[next].kind() != FormatArg::Kind::Integer) Invalid(format);
    value = static_cast<int>(args[next++].integer());
    ++i;
    return true;
  }
  bool any = false;
  value = 0;
  while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
    value = value * 10 + (format[i] - '0');
    if (value > 100000) Invalid(format);
    ++i;
    any = true;
  }
  return any;
}

void Pad(std::string& out, const std::string& body, int width, bool left) {
  if (width > 0 && static_cast<int>(body.size()) < width) {
    std::string fill(static_cast<size_t>(width) - body.size(), ' ');
    out += left ? body + fill : fill + body;
  } else {
    out += body;
  }
}

std::string Digits(uint64_t v, bool hex, bool upper) {
  char buf[32];
  std::snprintf(buf, sizeof buf, hex ? (upper ? "%" PRIX64 : "%" PRIx64) : "%" PRIu64, v);
  return buf;
}

// %n: fixed with thousands separators.
std::string WithThousands(const std::string& fixed) {
  size_t start = (!fixed.empty() && fixed[0] == '-') ? 1 : 0;
  size_t dot = fixed.find('.');
  size_t intEnd = dot == std::string::npos ? fixed.size() : dot;
  std::string intPart = fixed.substr(start, intEnd - start);
  std::string grouped;
  for (size_t k = 0; k < intPart.size(); ++k) {
    if (k && (intPart.size() - k) % 3 == 0) grouped += ',';
    grouped += intPart[k];
  }
  return fixed.substr(0, start) + grouped + fixed.substr(intEnd);
}

}  // namespace

std::string Format(std::string_view format, std::initializer_list<FormatArg> argList) {
  std::vector<FormatArg> args(argList);
  std::string out;
  out.reserve(format.size() + 16);
  size_t next = 0;
  for (size_t i = 0; i < format.size();) {
    char c = format[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    ++i;
    if (i >= format.size()) Invalid(format);
    if (format[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // [index:]
    size_t save = i;
    int number = 0;
    if (ReadNumber(format, i, args, next, number) && i < format.size() && format[i] == ':') {
      next = static_cast<size_t>(number);
      ++i;
    } else {
      i = save;
    }
    bool left = false;
    if (i < format.size() && format[i] == '-') {
      left = true;
      ++i;
    }
    int width = 0;
    ReadNumber(format, i, args, next, width);
    int precision = -1;
    if (i < format.size() && format[i] == '.') {
      ++i;
      precision = 0;
      ReadNumber(format, i, args, next, precision);
    }
    if (i >= format.size()) Invalid(format);
    char type = format[i++];
    if (next >= args.size()) Invalid(format);
    const FormatArg& a = args[next++];
    std::string body;
    switch (type) {
      case 'd': case 'D': case 'u': case 'U': case 'x': case 'X': {
        if (a.kind() != FormatArg::Kind::Integer) Invalid(format);
        int64_t v = a.integer();
        bool hex = type == 'x' || type == 'X';
        bool negative = !hex && (type == 'd' || type == 'D') && v < 0;
        uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        if ((type == 'u' || type == 'U') && v < 0) magnitude = static_cast<uint32_t>(v);
        std::string digits = Digits(magnitude, hex, type == 'X' || hex);
        if (precision > 0 && static_cast<int>(digits.size()) < precision)
          digits.insert(0, static_cast<size_t>(precision) - digits.size(), '0');
        body = negative ? "-" + digits : digits;
        break;
      }
      case 's': case 'S': {
        if (a.kind() != FormatArg::Kind::Text) Invalid(format);
        body = std::string(a.text());
        if (precision >= 0 && static_cast<int>(body.size()) > precision) body.resize(static_cast<size_t>(precision));
        break;
      }
      case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'n': case 'N': case 'm': case 'M': {
        if (a.kind() != FormatArg::Kind::Real) Invalid(format);
        char pattern[16];
        char t = static_cast<char>(type | 0x20);
        int prec = precision < 0 ? (t == 'g' ? 15 : 2) : precision;
        if (t == 'e' && precision < 0) prec = 14;
        char conv = (t == 'n' || t == 'm') ? 'f' : t;
        std::snprintf(pattern, sizeof pattern, "%%.%dL%c", prec, type == 'E' ? 'E' : conv);
        char buf[512];
        std::snprintf(buf, sizeof buf, pattern, a.real());
        body = buf;
        if (t == 'n' || t == 'm') body = WithThousands(body);
        break;
      }
      case 'p': case 'P': {
        if (a.kind() != FormatArg::Kind::Pointer) Invalid(format);
        char buf[32];
        std::snprintf(buf, sizeof buf, "%016" PRIXPTR, reinterpret_cast<uintptr_t>(a.pointer()));
        body = buf;
        break;
      }
      default:
        Invalid(format);
    }
    Pad(out, body, width, left);
  }
  return out;
}

std::string EscapeUnprintable(std::string_view raw) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(raw.size());
  for (unsigned char c : raw) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

}  // namespace tarvelon
