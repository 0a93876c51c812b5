// Fridge search of the main window, end to end: rechercherchefrigoClick over
// the sample collection with a common base ingredient and five others, by
// both lookup paths in one run: a window over the collection, which looks each
// candidate up by NUM through the NUM tag of its production index, and a
// window over the same files without the index, which scans for each one from
// the first record. A bare pass over the table that reads NUM of every record
// once is the baseline of both.
//
// Figures: the candidate locate (every candidate of the base ingredient looked
// up once, per candidate) and the whole search, each by tag and by scanning,
// with the ratio scan / tag (targets: at least 100 and at least 20).
//
// Usage: bench_frigo [DIR [BASE]]   DIR holds recettebase.dbf and
//                                   listecroisee.txt (default: the build's app/
//                                   directory); BASE is the base ingredient's
//                                   name (default: Beurre).
#include <QApplication>
#include <QDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "app/seams.h"
#include "app/stringgrid.h"
#include "app/unit1.h"
#include "bench/bench_timing.h"
#include "bench/bench_window.h"

namespace {

int FindRow(const StringGrid* list, const QString& name) {
  for (int r = 0; r < list->RowCount(); ++r) {
    if (list->Cell(0, r).compare(name, Qt::CaseInsensitive) == 0) return r;
  }
  return -1;
}

// The five other ingredients: those mentioned by the most recipes, so that the
// texts are searched with real matches.
std::vector<int> OtherRows(const StringGrid* list, int base) {
  std::vector<int> rows;
  for (int r = 0; r < list->RowCount(); ++r) {
    if (r != base && !list->Cell(0, r).isEmpty()) rows.push_back(r);
  }
  const auto entries = [list](int r) { return list->Cell(1, r).count(QLatin1Char(';')); };
  std::stable_sort(rows.begin(), rows.end(), [&](int a, int b) { return entries(a) > entries(b); });
  rows.resize(std::min<size_t>(rows.size(), 5));
  return rows;
}

// The numbers of a number list ("12;7;...;").
std::vector<int64_t> Numbers(const QString& list) {
  std::vector<int64_t> out;
  for (const QString& n : list.split(QLatin1Char(';'), Qt::SkipEmptyParts))
    out.push_back(n.toLongLong());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const std::string dir = bench::EnterSampleDirectory(argc > 1 ? argv[1] : "");
  if (dir.empty()) return 1;
  const QString base_name = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("Beurre");
  auto* errors = new seams::RecordingErrorReport;
  seams::SetErrorReport(std::unique_ptr<seams::ErrorReport>(errors));

  const bench::IndexlessCollection indexless(dir);
  TForm1 tagged(bench::Directories(dir));
  TForm1 scanning(bench::Directories(indexless.Dir()));
  for (TForm1* form : {&tagged, &scanning}) {
    form->FormActivate();
    if (!form->basetrouvee || !errors->shown.isEmpty()) {
      std::fprintf(stderr, "a window could not open the collection\n");
      return 1;
    }
  }
  if (tagged.Dbf1.GetDbfFile()->ProductionIndex() == nullptr ||
      scanning.Dbf1.GetDbfFile()->ProductionIndex() != nullptr) {
    std::fprintf(stderr, "recettebase.mdx missing beside the collection\n");
    return 1;
  }

  // The fridge list: the others first, the base ingredient added last so that
  // it comes on top.
  const int base = FindRow(tagged.listeingredients, base_name);
  if (base < 0) {
    std::fprintf(stderr, "no ingredient %s in listecroisee.txt\n", qPrintable(base_name));
    return 1;
  }
  std::vector<int> rows = OtherRows(tagged.listeingredients, base);
  rows.push_back(base);
  for (TForm1* form : {&tagged, &scanning}) {
    for (int r : rows) {
      form->listeingredients->SetRow(r);
      form->ajouteringredientboutonClick();
    }
  }
  const std::vector<int64_t> candidates = Numbers(tagged.listefrigo->Cell(1, 0));
  std::printf("base ingredient: %s, %zu candidates; others:",
              qPrintable(tagged.listefrigo->Cell(0, 0)), candidates.size());
  for (int r = 1; r < tagged.listefrigo->RowCount() - 1; ++r)
    std::printf(" %s", qPrintable(tagged.listefrigo->Cell(0, r)));
  std::printf("\n");

  // Baseline: one pass over the table reading NUM, the views held as the
  // search holds them.
  dbf::DbfTable& table = tagged.Dbf1;
  db::Field& num = table.FieldByName("NUM");
  int records = 0;
  table.DisableControls();
  const double pass = bench::Best(3, [&] {
    records = 0;
    for (table.First(); !table.Eof(); table.Next()) {
      if (num.AsString().empty()) std::fprintf(stderr, "no number\n");
      ++records;
    }
  });
  table.EnableControls();
  std::printf("records: %d\n", records);
  std::printf("bare NUM pass:              %10.2f ms\n", pass * 1e3);

  // Every candidate looked up once, as the search does.
  const db::LocateOptions options{db::loCaseInsensitive, db::loPartialKey};
  const auto locate_all = [&](TForm1& form, int runs) {
    dbf::DbfTable& t = form.Dbf1;
    t.DisableControls();
    int missing = 0;
    const double seconds = bench::Best(runs, [&] {
      missing = 0;
      for (int64_t n : candidates) missing += t.Locate("NUM", db::Value(n), options) ? 0 : 1;
    });
    t.EnableControls();
    if (missing > 0) std::fprintf(stderr, "%d candidates not found\n", missing);
    return seconds / double(std::max<size_t>(candidates.size(), 1));
  };
  const double by_tag = locate_all(tagged, 5);
  const double by_scan = locate_all(scanning, 1);
  std::printf("candidate locate, NUM tag:  %10.4f ms\n", by_tag * 1e3);
  std::printf("candidate locate, scanning: %10.4f ms  ratio scan/tag %.0f (target >= 100)\n",
              by_scan * 1e3, by_scan / by_tag);

  double search[2] = {0, 0};
  int k = 0;
  for (TForm1* form : {&tagged, &scanning}) {
    try {
      search[k++] = bench::Best(2, [&] { form->rechercherchefrigoClick(); });
    } catch (const std::exception& e) {
      std::fprintf(stderr, "search failed: %s\n", e.what());
      return 1;
    }
  }
  const int results = tagged.grilleresultat->RowCount() - 2;
  if (results != scanning.grilleresultat->RowCount() - 2)
    std::fprintf(stderr, "the two paths list different results\n");
  std::printf("fridge search, NUM tag:     %10.2f ms  %d rows, ratio %.1f to the bare pass\n",
              search[0] * 1e3, results, search[0] / pass);
  std::printf("fridge search, scanning:    %10.2f ms  ratio scan/tag %.1f (target >= 20)\n",
              search[1] * 1e3, search[1] / search[0]);
  return 0;
}
