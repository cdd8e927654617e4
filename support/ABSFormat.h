// Text formatting in the manner of the engine's message templates: "%s",
// "%d", "%x", "%f", "%.5d", "%5d" and their kin, with a typed argument list.
// A template whose placeholders do not fit the arguments raises
// EFormatError instead of reading the wrong thing.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tarvelon {

class EFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One argument of Format: an integer, a real, a text or a pointer.
class FormatArg {
 public:
  enum class Kind { Integer, Real, Text, Pointer };
  FormatArg(int v) : kind_(Kind::Integer), i_(v) {}
  FormatArg(unsigned v) : kind_(Kind::Integer), i_(v) {}
  FormatArg(long v) : kind_(Kind::Integer), i_(v) {}
  FormatArg(unsigned long v) : kind_(Kind::Integer), i_(static_cast<int64_t>(v)) {}
  FormatArg(long long v) : kind_(Kind::Integer), i_(v) {}
  FormatArg(unsigned long long v) : kind_(Kind::Integer), i_(static_cast<int64_t>(v)) {}
  FormatArg(double v) : kind_(Kind::Real), r_(v) {}
  FormatArg(long double v) : kind_(Kind::Real), r_(v) {}
  FormatArg(const char* v) : kind_(Kind::Text), s_(v ? v : "") {}
  FormatArg(const std::string& v) : kind_(Kind::Text), s_(v) {}
  FormatArg(std::string_view v) : kind_(Kind::Text), s_(v) {}
  FormatArg(const void* v) : kind_(Kind::Pointer), p_(v) {}

  Kind kind() const { return kind_; }
  int64_t integer() const { return i_; }
  long double real() const { return r_; }
  std::string_view text() const { return s_; }
  const void* pointer() const { return p_; }

 private:
  Kind kind_;
  int64_t i_ = 0;
  long double r_ = 0;
  std::string_view s_;
  const void* p_ = nullptr;
};

// Applies format to args. Supports %[index:][-][width][.precision]type with
// type d u x X s f e g n m p and "%%". Width and precision may be "*".
// Throws EFormatError when a placeholder has no argument of a fitting kind.
std::string Format(std::string_view format, std::initializer_list<FormatArg> args);

// Bytes taken from a file, made safe to quote in a message: printable ASCII
// (20 to 7E) stays as it is, a backslash is doubled, and every other byte
// (NUL, control bytes, anything above 7E) becomes \xNN in upper-case hex.
// The result is plain ASCII whatever the input.
std::string EscapeUnprintable(std::string_view raw);

}  // namespace tarvelon
