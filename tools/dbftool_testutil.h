// Test helper: runs the dbftool executable and collects its output.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace dbftool_test {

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
