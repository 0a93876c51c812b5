// Scan speed of the table component: open + full scan reading one text field
// of every record, then a full scan reading every memo. Each figure is printed
// next to a plain std::ifstream read of the same file bytes, measured in the
// same run, and their ratio. Peak RSS shows that memory does not grow with the
// table (the table file alone is several times larger than a working set).
//
// Usage: bench_scan [records]   (default 100000)
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "dbf/dbf.h"

namespace {

using bench::Clock;
using bench::Seconds;

long PeakRssKb() {
  struct rusage u;
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Reads the whole file in 64 KiB pieces; returns a checksum so the read is kept.
unsigned RawRead(const std::string& path, int64_t* bytes) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> buf(1 << 16);
  unsigned sum = 0;
  *bytes = 0;
  while (in.read(buf.data(), std::streamsize(buf.size())) || in.gcount() > 0) {
    for (std::streamsize i = 0; i < in.gcount(); i += 512) sum += unsigned(buf[size_t(i)]);
    *bytes += in.gcount();
  }
  return sum;
}

void Report(const char* what, int records, double secs, const std::string& path) {
  int64_t bytes = 0;
  auto t0 = Clock::now();
  unsigned sum = RawRead(path, &bytes);
  double raw = Seconds(t0);
  std::printf(
      "%-22s %9.0f records/s (%.3f s) | ifstream %s: %.1f MB/s (%.3f s, sum %u) | ratio %.1fx\n",
      what, records / secs, secs, std::filesystem::path(path).filename().c_str(), bytes / raw / 1e6,
      raw, sum, secs / raw);
}

}  // namespace

int main(int argc, char** argv) {
  const int records = argc > 1 ? std::atoi(argv[1]) : 100000;
  char tmpl[] = "/tmp/bench_scanXXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const std::string dir = std::string(tmpl) + "/";

  auto t0 = Clock::now();
  {
    dbf::DbfTable t;
    t.SetFilePath(dir);
    t.SetTableName("scan.dbf");
    t.SetTableLevel(4);
    t.FieldDefs().Add("num", db::ftLargeint, 10);
    t.FieldDefs().Add("titre", db::ftString, 60);
    t.FieldDefs().Add("recette", db::ftMemo);
    t.CreateTable();
    t.SetExclusive(true);
    t.Open();
    for (int i = 0; i < records; ++i) {
      t.Append();
      t.FieldByName("num").SetAsInteger(i);
      t.FieldByName("titre").SetAsString("TARTE NUMERO " + std::to_string(i));
      t.FieldByName("recette").SetAsString(std::string(200 + i % 400, 'a' + i % 26));
      t.Post();
    }
  }
  std::printf("created %d records with memos in %.2f s; peak RSS %ld KiB\n", records, Seconds(t0),
              PeakRssKb());

  size_t text_bytes = 0, memo_bytes = 0;
  t0 = Clock::now();
  {
    dbf::DbfTable t;
    t.SetFilePath(dir);
    t.SetTableName("scan.dbf");
    t.Open();
    db::Field& titre = t.FieldByName("titre");
    for (t.First(); !t.Eof(); t.Next()) text_bytes += titre.AsString().size();
  }
  Report("open + scan titre", records, Seconds(t0), dir + "scan.dbf");

  t0 = Clock::now();
  {
    dbf::DbfTable t;
    t.SetFilePath(dir);
    t.SetTableName("scan.dbf");
    t.Open();
    db::Field& recette = t.FieldByName("recette");
    for (t.First(); !t.Eof(); t.Next()) memo_bytes += recette.AsString().size();
  }
  Report("open + scan memos", records, Seconds(t0), dir + "scan.dbt");

  std::printf(
      "read %zu text bytes, %zu memo bytes; table %.1f MB + memo %.1f MB; peak RSS %ld KiB\n",
      text_bytes, memo_bytes, std::filesystem::file_size(dir + "scan.dbf") / 1e6,
      std::filesystem::file_size(dir + "scan.dbt") / 1e6, PeakRssKb());
  std::filesystem::remove_all(dir);
  return 0;
}
