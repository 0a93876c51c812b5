// Fridge search of the main window, end to end: rechercherchefrigoClick over
// the sample collection with a common base ingredient and five others, next to
// a bare pass over the table that reads NUM of every record once.
//
// Each candidate is looked up by its own locate on NUM. Without a NUM index
// that locate scans the table from its first record, so its cost grows with the
// record's position; with the index it does not. The lookup path in use is
// shown by timing the locate of the first and of the last record: the search
// itself is the same call either way.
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

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const std::string dir = bench::EnterSampleDirectory(argc > 1 ? argv[1] : "");
  if (dir.empty()) return 1;
  const QString base_name = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("Beurre");
  auto* errors = new seams::RecordingErrorReport;
  seams::SetErrorReport(std::unique_ptr<seams::ErrorReport>(errors));

  TForm1::BaseDirectories dirs;
  dirs.install = dir + "/";
  dirs.executable = dir + "/";
  TForm1 form(dirs);
  form.FormActivate();
  if (!form.basetrouvee || !errors->shown.isEmpty()) {
    std::fprintf(stderr, "the window could not open the collection\n");
    return 1;
  }

  // The fridge list: the others first, the base ingredient added last so that
  // it comes on top.
  StringGrid* list = form.listeingredients;
  const int base = FindRow(list, base_name);
  if (base < 0) {
    std::fprintf(stderr, "no ingredient %s in listecroisee.txt\n", qPrintable(base_name));
    return 1;
  }
  std::vector<int> rows = OtherRows(list, base);
  rows.push_back(base);
  for (int r : rows) {
    list->SetRow(r);
    form.ajouteringredientboutonClick();
  }
  const int candidates = form.listefrigo->Cell(1, 0).count(QLatin1Char(';'));
  std::printf("base ingredient: %s, %d candidates; others:",
              qPrintable(form.listefrigo->Cell(0, 0)), candidates);
  for (int r = 1; r < form.listefrigo->RowCount() - 1; ++r)
    std::printf(" %s", qPrintable(form.listefrigo->Cell(0, r)));
  std::printf("\n");

  // Baseline: one pass over the table reading NUM, the views held as the
  // search holds them.
  dbf::DbfTable& table = form.Dbf1;
  db::Field& num = table.FieldByName("NUM");
  int records = 0;
  std::string first_num, last_num;
  table.DisableControls();
  const double pass = bench::Best(3, [&] {
    records = 0;
    for (table.First(); !table.Eof(); table.Next()) {
      if (records++ == 0) first_num = num.AsString();
      last_num = num.AsString();
    }
  });
  std::printf("records: %d\n", records);
  std::printf("bare NUM pass:             %10.2f ms\n", pass * 1e3);

  // The lookup path: a scan costs more the further the record; an index does not.
  const db::LocateOptions options{db::loCaseInsensitive, db::loPartialKey};
  const auto locate = [&](const std::string& value) {
    return bench::Best(
        5, [&] { table.Locate("NUM", db::Value(int64_t(std::stoll(value))), options); });
  };
  const double near = locate(first_num);
  const double far = locate(last_num);
  std::printf("locate first record:       %10.3f ms\n", near * 1e3);
  std::printf("locate last record:        %10.3f ms  ratio %.1f -> lookup by %s\n", far * 1e3,
              far / near, far / near > 10 ? "scan in record order" : "index");
  table.EnableControls();

  double search = 0;
  try {
    search = bench::Best(2, [&] { form.rechercherchefrigoClick(); });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "search failed: %s\n", e.what());
    return 1;
  }
  std::printf("fridge search, %5d rows: %10.2f ms  ratio %.1f to the bare pass\n",
              form.grilleresultat->RowCount() - 2, search * 1e3, search / pass);
  std::printf("per candidate:             %10.3f ms  ratio %.3f to the bare pass\n",
              search / candidates * 1e3, search / candidates / pass);
  return 0;
}
