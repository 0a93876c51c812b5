// Expression evaluation over 1,000,000 record images, against the same work
// written directly in C++. Also counts heap allocations made while evaluating
// (expected: none).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "bench/bench_alloc.h"
#include "dbf/expr/dbf_parser.h"

namespace {

// Evaluates three expressions over one flat buffer of record images and repeats each by hand on
// the same bytes. The engine lambda times an expression and appends a row with the direct time
// still 0; the block after it fills that time in through rows.back(), so each block must directly
// follow its engine call. Both sides add the second byte of their result to a sum printed at the
// end, which keeps the results in use.
constexpr int kRecords = 1000000;

using Clock = std::chrono::steady_clock;

// Divides by kRecords, so the timed loop must make exactly that many passes.
double NsPerRecord(Clock::time_point start) {
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kRecords;
}

// The name is a borrowed pointer, here to string literals, which outlive the rows.
struct Row {
  const char* name;
  double engine_ns;
  double direct_ns;
  size_t allocations;
};

}  // namespace

int main() {
  // This in-memory table only supplies the field layout and record length to the parser; the
  // records themselves are never written to it.
  dbf::DbfFile file;
  file.SetStream(std::make_shared<dbf::MemoryStream>());
  file.SetMode(dbf::pfMemoryCreate);
  file.SetDbfVersion(dbf::xBaseIV);
  file.Open();
  dbf::DbfFieldDefs defs(dbf::xBaseIV);
  defs.Add("NAME", db::ftString, 20);
  defs.Add("CITY", db::ftString, 20);
  file.FinishCreate(defs, 512);

  const size_t len = size_t(file.RecordLength());
  const size_t name_at = size_t(file.GetFieldDefByName("NAME")->Offset());
  const size_t city_at = size_t(file.GetFieldDefByName("CITY")->Offset());
  // Filling with blanks first pads the fields, since only the text is copied in, without its
  // terminating zero. The longest values, "tarte no 999999" with 15 characters and "ville 976"
  // with 9, fit the width of 20.
  std::vector<uint8_t> records(len * kRecords, ' ');
  for (int i = 0; i < kRecords; ++i) {
    char name[32];
    char city[32];
    int n = std::snprintf(name, sizeof name, "tarte no %d", i);
    int c = std::snprintf(city, sizeof city, "ville %d", i % 977);
    std::memcpy(&records[len * size_t(i) + name_at], name, size_t(n));
    std::memcpy(&records[len * size_t(i) + city_at], city, size_t(c));
  }

  std::vector<Row> rows;
  uint64_t sink = 0;
  auto engine = [&](const char* text) {
    dbf::DbfParser parser(file);
    parser.ParseExpression(text);
    parser.ExtractFromBuffer(records.data());  // buffers reach their size
    // Read after the warm-up call, so that parsing and first buffer growth are left out of the
    // count.
    size_t before = bench::AllocationCount();
    auto start = Clock::now();
    for (int i = 0; i < kRecords; ++i)
      sink += uint8_t(parser.ExtractFromBuffer(&records[len * size_t(i)])[1]);
    double ns = NsPerRecord(start);
    // The count is taken while the row is being built, before push_back can itself allocate.
    rows.push_back({text, ns, 0, bench::AllocationCount() - before});
  };

  // A single field: a pointer into the record.
  engine("NAME");
  {
    auto start = Clock::now();
    for (int i = 0; i < kRecords; ++i) {
      const char* p = reinterpret_cast<const char*>(&records[len * size_t(i) + name_at]);
      // The empty asm makes the compiler assume that the memory behind the pointer is read and
      // changed, so it cannot skip or merge the work of different passes.
      asm volatile("" : : "r"(p) : "memory");
      sink += uint8_t(p[1]);
    }
    rows.back().direct_ns = NsPerRecord(start);
  }

  // UPPER of a field: copy and upper-case.
  engine("UPPER(NAME)");
  {
    char buf[64];
    auto start = Clock::now();
    for (int i = 0; i < kRecords; ++i) {
      std::memcpy(buf, &records[len * size_t(i) + name_at], 20);
      buf[20] = 0;
      // The fields contain no zero byte, so the length is the full 20, trailing blanks included.
      dbf::UpperCaseText(buf, std::strlen(buf));
      asm volatile("" : : "r"(buf) : "memory");
      sink += uint8_t(buf[1]);
    }
    rows.back().direct_ns = NsPerRecord(start);
  }

  // Concatenation of two fields with SUBSTR.
  engine("SUBSTR(NAME, 1, 5) + CITY");
  {
    char buf[64];
    auto start = Clock::now();
    for (int i = 0; i < kRecords; ++i) {
      // Five characters of NAME, then all 20 of CITY, put the terminator at 25; record 3 gives
      // "tarteville 3" and blanks.
      std::memcpy(buf, &records[len * size_t(i) + name_at], 5);
      std::memcpy(buf + 5, &records[len * size_t(i) + city_at], 20);
      buf[25] = 0;
      asm volatile("" : : "r"(buf) : "memory");
      sink += uint8_t(buf[1]);
    }
    rows.back().direct_ns = NsPerRecord(start);
  }

  std::printf("%-28s %12s %12s %8s %12s\n", "expression", "engine ns", "direct ns", "ratio",
              "allocations");
  for (const Row& r : rows)
    std::printf("%-28s %12.1f %12.1f %8.1f %12zu\n", r.name, r.engine_ns, r.direct_ns,
                r.engine_ns / r.direct_ns, r.allocations);
  std::printf("(checksum %llu)\n", static_cast<unsigned long long>(sink));
  return 0;
}
