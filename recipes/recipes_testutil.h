// Test helper of the recipe layer's tests: running a command (dbftool, an
// independent reader) and reading what it wrote.
#pragma once

#include <stdio.h>

#include <string>

namespace recipes::testutil {

// Output and exit status of a shell command (stderr joined).
inline std::string Shell(const std::string& command, int* status) {
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = ::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  *status = ::pclose(p);
  return out;
}

}  // namespace recipes::testutil
