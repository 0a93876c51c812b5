// Where the program finds its recipe collection ("recettebase.dbf" with its
// memo and index files) and the ingredient cross-reference file.
//
// The collection is looked for in these directories, the first one holding
// "recettebase.dbf" winning:
//  1. the data directory of the program's own install prefix,
//     <executable's directory>/../share/mijotin2/, so that an install under
//     any prefix (/usr, /usr/local, a scratch root) finds its own files;
//  2. the executable's directory itself: a build tree keeps them there;
//  3. the XDG data directories, each followed by mijotin2/: $XDG_DATA_HOME
//     (by default $HOME/.local/share), then every entry of $XDG_DATA_DIRS (by
//     default /usr/local/share:/usr/share). Relative entries are ignored, as
//     the XDG base directory rules ask.
// The cross-reference file is taken from beside the collection, else from the
// current working directory.
#pragma once

#include <string>
#include <vector>

namespace datafiles {

inline constexpr const char* kCollectionFile = "recettebase.dbf";
// The folder under a data directory (<prefix>/share/mijotin2/).
inline constexpr const char* kDataFolder = "mijotin2";

// What the lookup depends on. Empty strings stand for unset variables.
struct Environment {
  std::string executable_dir;  // the running executable's directory
  std::string xdg_data_home;
  std::string xdg_data_dirs;
  std::string home;
  // The process's variables, with `executable_dir` as given.
  static Environment FromProcess(std::string executable_dir);
};

// The directories that may hold the collection, in lookup order, each ending
// in "/", without repeats.
std::vector<std::string> CollectionDirectories(const Environment& env);

struct Located {
  std::string collection_dir;   // the first of the directories holding the collection; empty: none
  std::string cross_reference;  // the cross-reference file's path; empty: found nowhere
};

// Looks for the files in `dirs` (each ending in "/") and then, for the
// cross-reference file, in the working directory (a relative path then).
Located Locate(const std::vector<std::string>& dirs);

}  // namespace datafiles
