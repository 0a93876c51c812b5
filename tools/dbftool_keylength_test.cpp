// A tag header whose key length does not fit its expression (0, or shorter
// than the expression's text) is a damaged index: the table does not open
// with it, verify reports it and reindex fails loudly instead of emptying it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "db/db_error.h"
#include "dbf/dbf.h"
#include "tools/dbftool_testutil.h"

namespace {

namespace fs = std::filesystem;

TEST(TagKeyLength, AKeyLengthThatDoesNotFitIsACorruptIndex) {
  char tmpl[] = "/tmp/dbf_keylength_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = std::string(tmpl) + "/";
  {
    dbf::DbfTable t;
    t.SetFilePath(dir);
    t.SetTableName("t.dbf");
    t.SetTableLevel(4);
    t.FieldDefs().Add("name", db::ftString, 10);
    t.CreateTable();
    t.SetExclusive(true);
    t.Open();
    for (const char* n : {"b", "a", "c"}) {
      t.Append();
      t.FieldByName("name").SetAsString(n);
      t.Post();
    }
    t.AddIndex("NAME", "NAME", {});
  }
  for (const int length : {0, 5}) {
    SCOPED_TRACE(length);
    {
      std::fstream f(dir + "t.mdx", std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(4 * 512 + 12);  // the tag header at page 4: its key length word
      const char word[2] = {char(length), 0};
      f.write(word, 2);
    }
    dbf::DbfTable t;
    t.SetFilePath(dir);
    t.SetTableName("t.dbf");
    try {
      t.Open();
      ADD_FAILURE() << "opened";
    } catch (const db::EDatabaseError& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find("Index file corrupt: \"" + dir + "t.mdx\": tag NAME: key length " +
                          std::to_string(length)),
                std::string::npos)
          << what;
    }
    dbftool_test::Result r = dbftool_test::Run("verify " + dir + "t.dbf");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Index file corrupt"), std::string::npos) << r.out;
    r = dbftool_test::Run("reindex " + dir + "t.dbf 2>&1");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.find("OK"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("tag NAME: key length"), std::string::npos) << r.out;
  }
  fs::remove_all(dir);
}

}  // namespace
