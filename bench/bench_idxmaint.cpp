// Index maintenance: a bulk load of 100,000 records into a table with three
// tags (numeric, 60-byte character, descending) in exclusive use, 10,000
// single appends in shared use, and the fill of a new tag, each next to the
// same work on the table without tags, measured in the same run.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "dbf/dbf_dbffile.h"

namespace {

std::string dir;

void Create(const std::string& path, bool tags) {
  std::filesystem::remove(path);
  std::filesystem::remove(dbf::ChangeFileExt(path, ".mdx"));
  dbf::DbfFile f;
  f.SetFileName(path);
  f.SetMode(dbf::pfExclusiveCreate);
  f.SetDbfVersion(dbf::xBaseIV);
  f.Open();
  dbf::DbfFieldDefs defs(dbf::xBaseIV);
  defs.Add("NUM", db::ftInteger, 9);
  defs.Add("TITRE", db::ftString, 60);
  defs.Add("DATEV", db::ftInteger, 9);
  f.FinishCreate(defs, 512);
  if (tags) {
    f.CreateIndexTag("NUM", "NUM", {});
    f.CreateIndexTag("TITRE", "TITRE", {});
    f.CreateIndexTag("DATEV", "DATEV", {db::ixDescending});
  }
}

double Load(const std::string& path, dbf::PagedFileMode mode, int count) {
  const auto start = bench::Clock::now();
  dbf::DbfFile f;
  f.SetFileName(path);
  f.SetMode(mode);
  f.Open();
  std::vector<uint8_t> r(size_t(f.RecordLength()));
  for (int i = 0; i < count; ++i) {
    f.InitRecord(r.data());
    char text[80];
    std::snprintf(text, sizeof text, "%9d%-60s%9d", (i * 7919) % 1000003,
                  ("Recette numero " + std::to_string(i * 31 % 99991)).c_str(), i % 3650);
    std::memcpy(r.data() + 1, text, 78);
    f.AppendRecord(r.data());
  }
  f.Close();
  return bench::Seconds(start);
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/bench_idxmaint_XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  dir = tmpl;
  const std::string plain = dir + "/plain.dbf", indexed = dir + "/indexed.dbf";
  Create(plain, false);
  Create(indexed, true);
  const double bulk_plain = Load(plain, dbf::pfExclusiveOpen, 100000);
  const double bulk_tags = Load(indexed, dbf::pfExclusiveOpen, 100000);
  std::printf(
      "bulk load, 100000 records, exclusive: no tags %.3f s, three tags %.3f s, ratio %.2f\n",
      bulk_plain, bulk_tags, bulk_tags / bulk_plain);
  Create(plain, false);
  Create(indexed, true);
  const double shared_plain = Load(plain, dbf::pfReadWriteOpen, 10000);
  const double shared_tags = Load(indexed, dbf::pfReadWriteOpen, 10000);
  std::printf(
      "single appends, 10000 records, shared: no tags %.3f s, three tags %.3f s, ratio %.2f\n",
      shared_plain, shared_tags, shared_tags / shared_plain);
  {
    dbf::DbfFile f;
    f.SetFileName(plain);
    f.SetMode(dbf::pfExclusiveOpen);
    f.Open();
    const auto start = bench::Clock::now();
    f.CreateIndexTag("TITRE", "TITRE", {});
    const double fill = bench::Seconds(start);
    std::printf("tag creation over %lld records: %.0f records/s\n",
                static_cast<long long>(f.RecordCount()), double(f.RecordCount()) / fill);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
