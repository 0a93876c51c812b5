// Runs a test body in a child process switched to the French locale, as the
// window is (a Qt application takes the user's locale at start-up). The
// locale is generated with localedef into a scratch directory that LOCPATH
// names, so no root and no installed locale are needed.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace locale_test {

inline constexpr const char* kChildVariable = "MIJOTIN_FRENCH_LOCALE_CHILD";
inline constexpr const char* kLocale = "fr_FR.UTF-8";

// The directory holding fr_FR.UTF-8, made once per process and removed at
// its end; empty on failure.
inline const std::string& FrenchLocaleDir() {
  struct Scratch {
    std::string dir;
    Scratch() {
      char tmpl[] = "/tmp/mijotin_locale_XXXXXX";
      if (::mkdtemp(tmpl) == nullptr) return;
      const std::string made = std::string(tmpl) + "/" + kLocale;
      const std::string cmd = "localedef -i fr_FR -f UTF-8 " + made + " >/dev/null 2>&1";
      // localedef warns (and exits 1) over harmless things; the files tell.
      if (std::system(cmd.c_str()) == 0 || std::filesystem::exists(made + "/LC_NUMERIC"))
        dir = tmpl;
      else
        std::filesystem::remove_all(tmpl);
    }
    ~Scratch() {
      if (!dir.empty()) std::filesystem::remove_all(dir);
    }
  };
  static const Scratch scratch;
  return scratch.dir;
}

// In the child (the variable is set): switches to the French locale, checks
// that its decimal point is the comma, and answers true, so that the caller
// runs its body. In the parent: runs this same test in a child under LOCPATH
// and checks that it passed, then answers false.
inline bool InFrenchChild(const std::string& test_name) {
  if (std::getenv(kChildVariable) != nullptr) {
    EXPECT_NE(std::setlocale(LC_ALL, kLocale), nullptr) << "LOCPATH=" << std::getenv("LOCPATH");
    EXPECT_STREQ(std::localeconv()->decimal_point, ",");
    return !::testing::Test::HasFailure();
  }
  const std::string& dir = FrenchLocaleDir();
  EXPECT_FALSE(dir.empty()) << "localedef (Debian package locales) could not make " << kLocale;
  if (dir.empty()) return false;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("LOCPATH", dir.c_str(), 1);
    ::setenv(kChildVariable, "1", 1);
    const std::string filter = "--gtest_filter=" + test_name;
    ::execl("/proc/self/exe", "child", filter.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the run under " << kLocale << " failed (its output is above)";
  return false;
}

}  // namespace locale_test
