/*
 * Builds the ordered list of directories that may hold the collection, then looks through it on
 * disk. The first step works on strings alone, from the values in Environment, so it can be tested
 * without touching the process; FromProcess is what reads the real variables. Locate joins file
 * names by plain concatenation and so needs each directory to end in a slash.
 */
#include "recipes/datafiles.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "recipes/listecroisee.h"

namespace datafiles {

namespace {

// An empty string stays empty: a slash added to it would name the root directory.
std::string WithSlash(std::string dir) {
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// With the error code, a path that cannot be examined counts as absent instead of throwing.
bool IsFile(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

}  // namespace

Environment Environment::FromProcess(std::string executable_dir) {
  return {std::move(executable_dir), Env("XDG_DATA_HOME"), Env("XDG_DATA_DIRS"), Env("HOME")};
}

std::vector<std::string> CollectionDirectories(const Environment& env) {
  std::vector<std::string> dirs;
  const auto add = [&dirs](const std::string& dir) {
    if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(dir);
  };
  const std::string sub = std::string(kDataFolder) + "/";
  if (!env.executable_dir.empty()) {
    const std::string exe = WithSlash(env.executable_dir);
    // ".." taken by name: the executable's directory is already resolved.
    add(std::filesystem::path(exe + "../share/" + sub).lexically_normal().string());
    add(exe);
  }
  // XDG entries must be absolute; others are ignored.
  const auto add_data_dir = [&](std::string_view dir) {
    if (!dir.empty() && dir.front() == '/') add(WithSlash(std::string(dir)) + sub);
  };
  if (!env.xdg_data_home.empty() && env.xdg_data_home.front() == '/')
    add_data_dir(env.xdg_data_home);
  else if (!env.home.empty())
    add_data_dir(WithSlash(env.home) + ".local/share");
  const std::string data_dirs =
      env.xdg_data_dirs.empty() ? "/usr/local/share:/usr/share" : env.xdg_data_dirs;
  // Running up to and including the size lets the last entry, which no colon follows, be handled
  // like the others.
  for (size_t from = 0; from <= data_dirs.size();) {
    const size_t colon = std::min(data_dirs.find(':', from), data_dirs.size());
    add_data_dir(std::string_view(data_dirs).substr(from, colon - from));
    from = colon + 1;
  }
  return dirs;
}

Located Locate(const std::vector<std::string>& dirs) {
  Located found;
  for (const std::string& dir : dirs) {
    if (IsFile(dir + kCollectionFile)) {
      found.collection_dir = dir;
      break;
    }
  }
  // Only the chosen directory is tried, not the later ones in the list.
  if (!found.collection_dir.empty() && IsFile(found.collection_dir + xref::kFileName))
    found.cross_reference = found.collection_dir + xref::kFileName;
  else if (IsFile(xref::kFileName))
    found.cross_reference = xref::kFileName;
  return found;
}

}  // namespace datafiles
