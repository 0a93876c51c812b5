// Time of the cross-reference builder on the sample collection: the one-pass
// method against the one-pass-per-ingredient method as baseline.
//
//   bench_xref [BASE.dbf [INGREDIENTS]]
//
// Defaults: the collection the build writes beside the application and the
// ingredient list in data/.
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

#include "recipes/listecroisee.h"
#include "dbf/dbf.h"

namespace {

// The name is the text before the first tab, so "ail<tab>3" gives "ail"; a line with no tab is
// kept whole, because find then returns npos. Empty lines and lines starting with '#' add nothing.
std::vector<std::string> ReadNames(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(path + ": cannot be read");
  std::vector<std::string> names;
  std::string line;
  while (xref::ReadLine(in, &line)) {
    if (!line.empty() && line[0] != '#') names.push_back(line.substr(0, line.find('\t')));
  }
  return names;
}

// The clock runs around the build alone, not the opening of the table. The text goes out through
// `out` so that the caller can compare the results of the two methods.
double Seconds(const std::vector<std::string>& names, dbf::DbfTable& base, xref::Method method,
               std::string* out) {
  const auto start = std::chrono::steady_clock::now();
  *out = xref::BuildCrossReference(names, base, method);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string base_path =
      argc > 1 ? argv[1] : std::string(MIJOTIN_BINARY_DIR) + "/app/recettebase.dbf";
  const std::string names_path =
      argc > 2 ? argv[2] : std::string(MIJOTIN_SOURCE_DIR) + "/data/ingredients.tsv";
  try {
    const std::vector<std::string> names = ReadNames(names_path);
    dbf::DbfTable base;
    base.SetTableName(base_path);
    base.SetReadOnly(true);
    base.Open();
    // Taken while the table is open, since the report is printed after Close.
    const int records = base.RecordCount();

    std::string one_pass, reference;
    // Both methods get the same names and the same open table, so their texts must be equal.
    const double t_one = Seconds(names, base, xref::Method::kOnePass, &one_pass);
    const double t_ref = Seconds(names, base, xref::Method::kPerIngredient, &reference);
    base.Close();

    std::printf("%zu ingredients, %d recipes\n", names.size(), records);
    std::printf("one pass per ingredient (baseline): %8.3f s\n", t_ref);
    std::printf("one pass over the recipes:          %8.3f s\n", t_one);
    // Above 1 the single pass is faster: 2.0 s against 0.5 s prints 4.0. A time too short for the
    // clock prints 0.0 instead of dividing by zero.
    std::printf("ratio baseline / one pass:          %8.1f\n", t_one > 0 ? t_ref / t_one : 0.0);
    // The timings are already printed; a mismatch still makes the exit status 1.
    if (one_pass != reference) {
      std::fprintf(stderr, "the two methods disagree\n");
      return 1;
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_xref: %s\n", e.what());
    return 1;
  }
}
