// Where the collection and the cross-reference file are found: the directory
// list made from the executable's place and the XDG variables, and the lookup
// over a scratch tree laid out as a build tree, an install prefix and XDG data
// directories.
#include "recipes/datafiles.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace datafiles {
namespace {

namespace fs = std::filesystem;
using Dirs = std::vector<std::string>;

// Works on strings only, so none of these directories need exist. The expected lists are complete
// and ordered, which also shows that nothing else gets in.
TEST(CollectionDirectories, Order) {
  struct Case {
    const char* what;
    Environment env;
    Dirs expected;
  };
  // In the second case "/b/" plus "../share" resolves to "/share", and the empty entry between the
  // two colons adds nothing. In the last one "/usr/share" and "/usr/share/" become the same string
  // once the slash is added, so one of them is dropped.
  const Case cases[] = {
      {"defaults",
       {"/opt/m/bin", "", "", "/home/u"},
       {"/opt/m/share/mijotin2/", "/opt/m/bin/", "/home/u/.local/share/mijotin2/",
        "/usr/local/share/mijotin2/", "/usr/share/mijotin2/"}},
      {"XDG variables, trailing slashes, an empty entry",
       {"/b/", "/xh/", "/d1/::/d2", "/home/u"},
       {"/share/mijotin2/", "/b/", "/xh/mijotin2/", "/d1/mijotin2/", "/d2/mijotin2/"}},
      {"relative XDG entries ignored; a relative XDG_DATA_HOME falls back to HOME",
       {"/usr/bin/", "rel", "rel/d:/d", "/h"},
       {"/usr/share/mijotin2/", "/usr/bin/", "/h/.local/share/mijotin2/", "/d/mijotin2/"}},
      {"no HOME, no executable; repeats dropped",
       {"", "", "/usr/share:/usr/share/", ""},
       {"/usr/share/mijotin2/"}},
  };
  for (const Case& c : cases) EXPECT_EQ(CollectionDirectories(c.env), c.expected) << c.what;
}

// Each test gets its own tree under /tmp and runs with "work" in it as the current directory,
// because Locate falls back on a relative path.
class LocateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the name it chose over the X's, so the template must be a writable array.
    char tmpl[] = "/tmp/datafiles_test_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    for (const char* d :
         {"prefix/bin", "prefix/share/mijotin2", "xdg/home/mijotin2", "xdg/sys/mijotin2", "work"})
      fs::create_directories(root_ / d);
    saved_cwd_ = fs::current_path();
    fs::current_path(root_ / "work");
    // All four values are set to places in the scratch tree, which keeps the defaults, and so any
    // installed collection, out of the lookup.
    env_ = {Path("prefix/bin"), Path("xdg/home"), Path("xdg/sys"), Path("nohome")};
  }
  void TearDown() override {
    // Goes back first, so that the process is not left in a directory about to be deleted.
    fs::current_path(saved_cwd_);
    fs::remove_all(root_);
  }
  std::string Path(const std::string& rel) const { return (root_ / rel).string(); }
  // The content does not matter: the lookup tests only for a regular file.
  void Touch(const std::string& rel) const { std::ofstream(root_ / rel) << "x"; }

  fs::path root_, saved_cwd_;
  Environment env_;
};

TEST_F(LocateTest, Cases) {
  struct Case {
    const char* what;
    std::vector<const char*> files;  // relative to the scratch root
    const char* collection_dir;      // relative, ending in "/"; "" for none
    const char* cross_reference;  // relative to the root, "listecroisee.txt" for the cwd, "" none
  };
  // Several cases add decoys that must lose. In the third, the cross-reference lies beside a
  // collection that was not chosen, so none is found; in the fifth, it lies beside the executable
  // but without a collection there.
  const Case cases[] = {
      {"build tree: both beside the executable",
       {"prefix/bin/recettebase.dbf", "prefix/bin/listecroisee.txt"},
       "prefix/bin/",
       "prefix/bin/listecroisee.txt"},
      {"the prefix's data directory wins over the executable's",
       {"prefix/share/mijotin2/recettebase.dbf", "prefix/share/mijotin2/listecroisee.txt",
        "prefix/bin/recettebase.dbf", "prefix/bin/listecroisee.txt", "work/listecroisee.txt"},
       "prefix/share/mijotin2/",
       "prefix/share/mijotin2/listecroisee.txt"},
      {"XDG data home before the XDG data dirs",
       {"xdg/home/mijotin2/recettebase.dbf", "xdg/sys/mijotin2/recettebase.dbf",
        "xdg/sys/mijotin2/listecroisee.txt"},
       "xdg/home/mijotin2/",
       ""},
      {"XDG data dirs, the cross-reference in the working directory",
       {"xdg/sys/mijotin2/recettebase.dbf", "work/listecroisee.txt"},
       "xdg/sys/mijotin2/",
       "listecroisee.txt"},
      {"a cross-reference alone beside the executable does not count",
       {"prefix/bin/listecroisee.txt"},
       "",
       ""},
      {"no collection: the cross-reference from the working directory",
       {"work/listecroisee.txt"},
       "",
       "listecroisee.txt"},
  };
  for (const Case& c : cases) {
    for (const char* f : c.files) Touch(f);
    const Located found = Locate(CollectionDirectories(env_));
    // Path keeps the trailing slash of its argument, as the directories returned by the lookup
    // have one.
    EXPECT_EQ(found.collection_dir, *c.collection_dir ? Path(c.collection_dir) : "") << c.what;
    const std::string xref = c.cross_reference;
    // The bare file name is compared as it stands, since a file found in the working directory is
    // returned as a relative path.
    EXPECT_EQ(found.cross_reference, xref.empty() || xref == "listecroisee.txt" ? xref : Path(xref))
        << c.what;
    // The cases share one tree, so each takes its files away before the next.
    for (const char* f : c.files) fs::remove(root_ / f);
  }
}

// The directory stands in the first place searched. The lookup must go past it to the real file
// beside the executable.
TEST_F(LocateTest, ADirectoryNamedLikeTheCollectionIsNotIt) {
  fs::create_directory(root_ / "prefix/share/mijotin2/recettebase.dbf");
  Touch("prefix/bin/recettebase.dbf");
  EXPECT_EQ(Locate(CollectionDirectories(env_)).collection_dir, Path("prefix/bin/"));
}

}  // namespace
}  // namespace datafiles
