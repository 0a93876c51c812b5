// Index key speed on the sample collection: builds the key of every record for
// a character tag (TITREMAJ) and a numeric tag (NUM) of an MDX file, and
// compares neighbouring keys with each tag's comparator. Each figure is
// printed next to a plain operation on the same bytes measured in the same
// run (memcpy of the field / strtod of the field text; memcmp of the keys),
// with their ratio.
//
// Usage: bench_idxkey [recettebase.dbf]   (default: the build's sample collection)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "dbf/index/dbf_collate.h"
#include "dbf/table/dbf_dbffile.h"
#include "dbf/index/dbf_idxkey.h"

namespace {

constexpr int kPasses = 20;  // passes over the records in one timing
volatile long long g_sink;

void Report(const char* what, size_t count, double secs, const char* base_what, double base) {
  const double n = double(count) * kPasses;
  std::printf("%-26s %12.0f keys/s | %-22s %12.0f /s | ratio %.2fx\n", what, n / secs, base_what,
              n / base, secs / base);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path =
      argc > 1 ? argv[1] : std::string(MIJOTIN_BINARY_DIR) + "/app/recettebase.dbf";
  dbf::DbfFile table;
  std::vector<std::vector<uint8_t>> records;
  try {
    table.SetFileName(path);
    table.SetMode(dbf::pfReadOnly);
    table.Open();
    const int64_t count = table.RecordCount();
    records.resize(size_t(count), std::vector<uint8_t>(size_t(table.RecordLength())));
    for (int64_t i = 0; i < count; ++i) table.ReadRecord(i + 1, records[size_t(i)].data());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_idxkey: %s: %s (build the sample collection first)\n", path.c_str(),
                 e.what());
    return 1;
  }
  std::printf("%zu records of %s\n", records.size(), path.c_str());

  for (const char* field : {"TITREMAJ", "NUM"}) {
    const dbf::DbfFieldDef* def = table.GetFieldDefByName(field);
    if (def == nullptr) {
      std::fprintf(stderr, "bench_idxkey: no field %s\n", field);
      return 1;
    }
    dbf::TagKey key(table, true);
    key.Compile(field);
    const int length = key.KeyLength();
    const dbf::KeyComparator compare = dbf::KeyComparator::For(
        key.KeyType(), true, length, false, *dbf::LookupCollation(table.LanguageId()));
    std::vector<uint8_t> keys(records.size() * size_t(length));
    const double build = bench::Best(5, [&] {
      for (int p = 0; p < kPasses; ++p)
        for (size_t i = 0; i < records.size(); ++i)
          key.FromRecord(records[i].data(), &keys[i * size_t(length)]);
    });
    const bool numeric = key.Numeric();
    std::vector<uint8_t> copy(size_t(def->Size()) + 1, 0);
    const double plain_build = bench::Best(5, [&] {
      long long sum = 0;
      for (int p = 0; p < kPasses; ++p)
        for (const auto& r : records) {
          std::memcpy(copy.data(), r.data() + def->Offset(), size_t(def->Size()));
          sum += numeric
                     ? (long long)std::strtod(reinterpret_cast<const char*>(copy.data()), nullptr)
                     : copy[0];
        }
      g_sink = sum;
    });
    const double ordered = bench::Best(5, [&] {
      long long sum = 0;
      for (int p = 0; p < kPasses; ++p)
        for (size_t i = 1; i < records.size(); ++i)
          sum += compare(&keys[(i - 1) * size_t(length)], &keys[i * size_t(length)]);
      g_sink = sum;
    });
    const double plain_compare = bench::Best(5, [&] {
      long long sum = 0;
      for (int p = 0; p < kPasses; ++p)
        for (size_t i = 1; i < records.size(); ++i)
          sum += std::memcmp(&keys[(i - 1) * size_t(length)], &keys[i * size_t(length)],
                             size_t(length)) < 0;
      g_sink = sum;
    });
    const std::string build_label = std::string(field) + " build key";
    const std::string compare_label = std::string(field) + " compare keys";
    Report(build_label.c_str(), records.size(), build,
           numeric ? "memcpy+strtod field" : "memcpy field", plain_build);
    Report(compare_label.c_str(), records.size() - 1, ordered, "memcmp keys", plain_compare);
  }
  return 0;
}
