// Title search of the main window, end to end: chercherecette over the sample
// collection (scan, hit grid filled, first hit located and shown), for a common
// and a rare fragment, next to a bare scan that only reads TITREMAJ of every
// record through a table of its own. A second scan adds the accent- and
// case-insensitive title test to the bare one; the one-off making of the
// folding table is timed apart.
//
// The search ends by looking its first hit up by NUM. Both lookup paths run
// side by side: the window over the collection goes through the NUM tag of
// its production index, a window over the same files without the index scans
// from the first record. The search is timed on both, and so is the lookup
// alone, of the first hit and of the last record of the table (the farthest
// a scan goes), with the ratio scan / tag.
//
// Usage: bench_search [DIR]   DIR holds recettebase.dbf and listecroisee.txt
//                             (default: the build's app/ directory).
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "app/stringgrid.h"
#include "recipes/textfold.h"
#include "app/unit1.h"
#include "bench/bench_timing.h"
#include "bench/bench_window.h"
#include "dbf/table/dbf_dbffile.h"

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const std::string dir = bench::EnterSampleDirectory(argc > 1 ? argv[1] : "");
  if (dir.empty()) return 1;
  double scan = 0;

  const bench::Clock::time_point table_start = bench::Clock::now();
  const std::string aneth = textfold::Fold("ANETH");
  const double table = bench::Seconds(table_start);

  // The bare scan: every record's upper-case title, nothing else; then the
  // same with the title test.
  int records = 0;
  size_t matches = 0;
  for (const bool test : {false, true}) {
    const double seconds = bench::Best(5, [&] {
      dbf::DbfTable t;
      t.SetFilePath(dir + "/");
      t.SetTableName("recettebase.dbf");
      t.SetReadOnly(true);
      t.Open();
      db::Field& title = t.FieldByName("TITREMAJ");
      size_t bytes = 0;
      records = 0;
      matches = 0;
      for (t.First(); !t.Eof(); t.Next()) {
        const std::string text = title.AsString();
        bytes += text.size();
        if (test && textfold::TitleContains(text, aneth)) ++matches;
        ++records;
      }
      if (bytes == 0) std::fprintf(stderr, "empty titles\n");
    });
    if (!test) {
      scan = seconds;
      std::printf("records: %d\n", records);
      std::printf("folding table made once:     %8.2f ms\n", table * 1e3);
      std::printf("bare TITREMAJ scan:          %8.2f ms\n", scan * 1e3);
    } else {
      std::printf("scan with the title test:    %8.2f ms  ratio %.2f (%zu hits)\n", seconds * 1e3,
                  seconds / scan, matches);
    }
  }

  const bench::IndexlessCollection indexless(dir);
  TForm1 form(bench::Directories(dir));
  TForm1 scanning(bench::Directories(indexless.Dir()));
  if (form.Dbf1.GetDbfFile()->ProductionIndex() == nullptr) {
    std::fprintf(stderr, "recettebase.mdx missing beside the collection\n");
    return 1;
  }
  const db::LocateOptions options{db::loCaseInsensitive, db::loPartialKey};
  // Best time of looking `number` up on each window.
  const auto locate = [&](const std::string& number, double seconds[2]) {
    int k = 0;
    for (TForm1* f : {&form, &scanning}) {
      f->Dbf1.DisableControls();
      seconds[k++] = bench::Best(5, [&] { f->Dbf1.Locate("NUM", db::Value(number), options); });
      f->Dbf1.EnableControls();
    }
  };
  for (const char* fragment : {"DE", "ANETH"}) {
    double search[2];
    int k = 0;
    for (TForm1* f : {&form, &scanning}) {
      f->rechercheedit->setText(QString::fromUtf8(fragment));
      search[k++] = bench::Best(5, [&] {
        f->chercherecette();
        QCoreApplication::processEvents();  // the recipe list follows
      });
    }
    std::printf(
        "chercherecette %-8s %5d hits: %8.2f ms  ratio %.2f;  scanning %8.2f ms  ratio "
        "scan/tag %.2f\n",
        fragment, form.grilleresultat->RowCount() - 2, search[0] * 1e3, search[0] / scan,
        search[1] * 1e3, search[1] / search[0]);
    double lookup[2];
    locate(form.grilleresultat->Cell(1, 1).toStdString(), lookup);
    std::printf("  first hit lookup: NUM tag %8.4f ms;  scanning %8.4f ms  ratio scan/tag %.1f\n",
                lookup[0] * 1e3, lookup[1] * 1e3, lookup[1] / lookup[0]);
  }
  form.Dbf1.Last();
  double lookup[2];
  locate(form.Dbf1.FieldByName("NUM").AsString(), lookup);
  std::printf("last record lookup: NUM tag %8.4f ms;  scanning %8.4f ms  ratio scan/tag %.1f\n",
              lookup[0] * 1e3, lookup[1] * 1e3, lookup[1] / lookup[0]);
  return 0;
}
