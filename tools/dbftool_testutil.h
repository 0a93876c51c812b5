// Test helper: runs the dbftool executable and collects its output.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace dbftool_test {

// AddressSanitizer reserves terabytes of address space at start: a process
// built with it cannot run under a small address-space limit.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

struct Result {
  int status;       // exit status, -1 when it did not exit
  std::string out;  // what it wrote to the streams the command line captures
};

inline Result Run(const std::string& args) {
  FILE* p = popen((std::string(DBFTOOL_PATH) + " " + args).c_str(), "r");
  Result r{-1, ""};
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace dbftool_test
