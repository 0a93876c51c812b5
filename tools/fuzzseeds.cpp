// fuzzseeds: writes the seed corpora of the table, header and memo fuzz targets.
//
//   fuzzseeds OUT_DIR
//
// For each table level (3, 4, 7, 25, 30) a small table is made with the engine:
// text, numbers, a date, a logical, a memo and the level's own binary types; three records, the
// second deleted, memos of one and of several blocks. Each target's directory under OUT_DIR
// (dbf_table_fuzz, dbf_header_fuzz, dbf_memo_fuzz) receives one input per level in the target's
// input format.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>

#include "db/db_numtext.h"
#include "dbf/dbf.h"
#include "dbf/io/dbf_common.h"
#include "dbf/table/dbf_memo.h"

namespace {

// Writes `prefix` followed by the contents of `files` to `path`.
void WriteInput(const std::string& path, const std::string& prefix,
                std::initializer_list<std::string> files) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << prefix;
  for (const std::string& f : files) {
    std::ifstream in(f, std::ios::binary);
    out << in.rdbuf();
  }
  if (!out) {
    std::fprintf(stderr, "fuzzseeds: cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

std::string LE32(uint32_t v) {
  std::string s(4, '\0');
  dbf::PutLE32(s.data(), v);
  return s;
}

// Makes the level's sample table in `dir`; returns the table file name.
std::string MakeTable(const std::string& dir, int level) {
  dbf::DbfTable t;
  t.SetFilePath(dir);
  t.SetTableName("seed.dbf");
  t.SetTableLevel(level);
  t.FieldDefs().Add("titre", db::ftString, 12);
  t.FieldDefs().Add("num", db::ftLargeint, 10);
  t.FieldDefs().Add("prix", db::ftFloat, 8).precision = 2;
  t.FieldDefs().Add("jour", db::ftDate);
  t.FieldDefs().Add("fait", db::ftBoolean);
  t.FieldDefs().Add("texte", db::ftMemo);
  if (level == 7 || level == 30) t.FieldDefs().Add("compte", db::ftInteger);
  if (level == 7) t.FieldDefs().Add("ordre", db::ftAutoInc);
  // Date-times and currency would turn a FoxPro table into a Visual FoxPro one.
  if (level == 7 || level == 30) t.FieldDefs().Add("quand", db::ftDateTime);
  if (level == 30) t.FieldDefs().Add("cout", db::ftCurrency);
  t.CreateTable();
  t.SetExclusive(true);
  t.Open();
  const char* titles[] = {"TARTE", "Crème brûlée", "SOUPE"};
  const std::string memos[] = {"Une ligne.", std::string(700, 'x') + " fin", ""};
  for (int i = 0; i < 3; ++i) {
    t.Append();
    t.FieldByName("titre").SetAsString(titles[i]);
    t.FieldByName("num").SetAsString(db::IntText(1000 * (i + 1)));
    t.FieldByName("prix").SetAsString(i == 1 ? "-3.25" : "12.5");
    t.FieldByName("jour").SetAsString("2024-02-29");
    t.FieldByName("fait").SetAsString(i == 0 ? "T" : "F");
    t.FieldByName("texte").SetAsString(memos[i]);
    if (t.FindField("compte")) t.FieldByName("compte").SetAsString(db::IntText(-7 * i));
    if (t.FindField("quand")) t.FieldByName("quand").SetAsString("2024-06-01 12:30:00");
    if (t.FindField("cout")) t.FieldByName("cout").SetAsString("4.5");
    t.Post();
  }
  t.First();
  t.Next();
  t.Delete();
  t.Close();
  return dir + "/seed.dbf";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("Usage: fuzzseeds OUT_DIR\n", stderr);
    return 2;
  }
  const std::string out = argv[1];
  char tmpl[] = "/tmp/fuzzseeds_XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string work = tmpl;
  for (const char* target : {"dbf_table_fuzz", "dbf_header_fuzz", "dbf_memo_fuzz"})
    std::filesystem::create_directories(out + "/" + target);

  const int levels[] = {3, 4, 7, 25, 30};
  for (int v = 0; v < 5; ++v) {
    const int level = levels[v];
    const std::string table = MakeTable(work, level);
    const std::string memo_name =
        dbf::ChangeFileExt(table, dbf::MemoFileExtension(dbf::VersionFromLevel(level)));
    const std::string name = "level" + db::IntText(level);
    const auto table_size = uint32_t(std::filesystem::file_size(table));

    WriteInput(out + "/dbf_header_fuzz/" + name, "", {table});
    for (char settings : {0, 1 | 2 | 4})
      WriteInput(out + "/dbf_table_fuzz/" + name + (settings ? "-datetime" : ""),
                 std::string(1, settings) + LE32(table_size), {table, memo_name});
    // The variant, a block inside the file and one far beyond it.
    WriteInput(out + "/dbf_memo_fuzz/" + name, std::string(1, char(v)) + LE32(1) + LE32(0x7FFFFFFF),
               {memo_name});
    ::unlink(table.c_str());
    ::unlink(memo_name.c_str());
  }
  ::rmdir(work.c_str());
  return 0;
}
