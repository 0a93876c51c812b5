// verify and a V field whose last byte is a length that no null-flags bit
// marks (a table of other software with a V field and no _NULLFLAGS field).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dbf/table/dbf_dbffile.h"
#include "tools/dbftool_testutil.h"

namespace {

namespace fs = std::filesystem;

TEST(VarLengthVerify, ALengthByteThatNoBitMarksIsReported) {
  char tmpl[] = "/tmp/dbf_varlength_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = std::string(tmpl) + "/";
  const std::string path = dir + "v.dbf";
  {
    dbf::DbfFieldDefs defs(dbf::xVisualFoxPro);
    defs.Add("texte", db::ftString, 8);
    dbf::DbfFile f;
    f.SetDbfVersion(dbf::xVisualFoxPro);
    f.SetFileName(path);
    f.SetMode(dbf::pfExclusiveCreate);
    f.Open();
    f.FinishCreate(defs, 64);
    std::vector<uint8_t> record(size_t(f.RecordLength()));
    f.InitRecord(record.data());
    const dbf::FieldValue v = std::string("A B");
    f.SetFieldData(f.FieldDefs()[0], db::ftString, &v, record.data());
    f.WriteRecord(1, record.data());
    f.WriteHeader();
  }
  EXPECT_EQ(dbftool_test::Run("verify " + path).out, "");
  {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), {});
    ASSERT_EQ(b[32 + 11], 'C');
    const int header = b[8] | b[9] << 8;
    f.seekp(32 + 11);
    f.put('V');
    f.seekp(header + 8);  // the field's last byte
    f.put(3);
  }
  const dbftool_test::Result r = dbftool_test::Run("verify " + path);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("record 1, field TEXTE: the last byte 3 looks like a length that no "
                       "null-flags bit marks"),
            std::string::npos)
      << r.out;
  fs::remove_all(dir);
}

}  // namespace
