/*
 * Formats printf-style text into a string, measuring first, then writing.
 */
#include "dbf/dbf_common.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace dbf {

std::string Format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  // Measuring uses up ap, so writing needs this copy.
  va_copy(ap2, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string out;
  // A negative n (format error) or zero returns "".
  if (n > 0) {
    out.resize(size_t(n));
    std::vsnprintf(out.data(), size_t(n) + 1, fmt, ap2);
  }
  va_end(ap2);
  return out;
}

}  // namespace dbf
