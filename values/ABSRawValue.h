// Internal to values/: reading the raw bytes of a cell. Buffers of record
// cells carry no alignment, so fixed-size values are copied out, never cast.
//
// Text lengths follow one rule for sizes: a size of zero or more bounds the
// text at that many bytes (it ends sooner at a terminator); a negative size
// means the caller vouches for a terminator and the text runs up to it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tarvelon::raw {

// The value of type T stored at p (sizeof(T) readable bytes).
template <class T>
[[nodiscard]] inline T Load(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

// Characters of the single-byte text at p before its terminator, within size bytes.
[[nodiscard]] inline size_t AnsiLen(const void* p, int32_t size) {
  const char* s = static_cast<const char*>(p);
  if (size < 0) return std::strlen(s);
  if (size == 0) return 0;  // p may then be null
  const void* nul = std::memchr(s, 0, static_cast<size_t>(size));
  return nul ? static_cast<size_t>(static_cast<const char*>(nul) - s) : static_cast<size_t>(size);
}

// UTF-16 units of the text at p before its terminator, within size bytes
// (an odd last byte is not a unit). p need not be aligned.
[[nodiscard]] inline size_t WideLen(const void* p, int32_t size) {
  const char* s = static_cast<const char*>(p);
  size_t limit = size < 0 ? SIZE_MAX : static_cast<size_t>(size) / 2;
  size_t n = 0;
  while (n < limit) {
    char16_t c;
    std::memcpy(&c, s + 2 * n, 2);
    if (c == 0) break;
    ++n;
  }
  return n;
}

}  // namespace tarvelon::raw
