// Title search of the main window, end to end: chercherecette over the sample
// collection (scan, hit grid filled, first hit located and shown), for a common
// and a rare fragment, next to a bare scan that only reads TITREMAJ of every
// record through a table of its own. A second scan adds the accent- and
// case-insensitive title test to the bare one; the one-off making of the
// folding table is timed apart.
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
#include "app/textfold.h"
#include "app/unit1.h"
#include "bench/bench_timing.h"
#include "bench/bench_window.h"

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

  TForm1::BaseDirectories dirs;
  dirs.install = dir + "/";
  dirs.executable = dir + "/";
  TForm1 form(dirs);
  for (const char* fragment : {"DE", "ANETH"}) {
    form.rechercheedit->setText(QString::fromUtf8(fragment));
    const double search = bench::Best(5, [&] {
      form.chercherecette();
      QCoreApplication::processEvents();  // the recipe list follows
    });
    std::printf("chercherecette %-8s %5d hits: %8.2f ms  ratio %.2f\n", fragment,
                form.grilleresultat->RowCount() - 2, search * 1e3, search / scan);
  }
  return 0;
}
