// A C field longer than 255 bytes keeps its length's high byte in the decimals
// byte, as FoxPro and Clipper write it whatever the version byte says. A
// level-25 table without memo or Visual FoxPro fields gets version byte 0x03
// and reopens as level 4: the field must still read whole, through the
// dataset and dbftool. (python3-dbfread, Perl XBase and python3-dbf read only
// the low byte of such a length or refuse the table, so no oracle is asked;
// dbftool info warns about them.)
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dbf/dbf.h"
#include "dbf/table/dbf_dbffile.h"
#include "tools/dbftool_testutil.h"

namespace {

namespace fs = std::filesystem;

TEST(LongCharField, Level25C300RoundTripsWithVersionByte03) {
  char tmpl[] = "/tmp/dbf_longchar_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = std::string(tmpl) + "/";
  std::string value;
  for (int i = 0; i < 300; ++i) value += char('a' + i % 26);
  {
    dbf::DbfTable t;
    t.SetFilePath(dir);
    t.SetTableName("long.dbf");
    t.SetTableLevel(25);
    t.FieldDefs().Add("texte", db::ftString, 300);
    t.FieldDefs().Add("n", db::ftInteger, 4);
    t.CreateTable();
    t.Open();
    t.Append();
    t.FieldByName("texte").SetAsString(value);
    t.FieldByName("n").SetAsInteger(7);
    t.Post();
  }
  {
    std::ifstream in(dir + "long.dbf", std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GT(b.size(), 50u);
    EXPECT_EQ(b[0], 0x03);
    EXPECT_EQ(b[32 + 16], 300 & 0xFF);
    EXPECT_EQ(b[32 + 17], 300 >> 8);
  }
  {
    dbf::DbfTable t;
    t.SetFilePath(dir);
    t.SetTableName("long.dbf");
    t.Open();
    EXPECT_EQ(t.GetDbfFile()->DbfVersion(), dbf::xBaseIV);
    EXPECT_EQ(t.GetDbfFile()->FieldDefs()[0].Size(), 300);
    t.First();
    EXPECT_EQ(t.FieldByName("texte").AsString(), value);
    EXPECT_EQ(t.FieldByName("n").AsInteger(), 7);
    t.Edit();  // written back whole through the level-4 reading
    t.FieldByName("n").SetAsInteger(8);
    t.Post();
  }
  dbftool_test::Result r = dbftool_test::Run("dump " + dir + "long.dbf");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "DELETED,TEXTE,N\r\n," + value + ",8\r\n");
  r = dbftool_test::Run("info " + dir + "long.dbf");
  EXPECT_NE(r.out.find("Note: field TEXTE is 300 bytes long"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("other readers may cut it to 44 bytes"), std::string::npos) << r.out;
  r = dbftool_test::Run("verify " + dir + "long.dbf");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "");
  fs::remove_all(dir);
}

}  // namespace
