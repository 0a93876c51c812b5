// The window's title search at scale: chercherecette over the collection (the
// scan, the hit grid, the first hit located, the recipe list following it),
// against the engine's own scan of the same titles through a table of its
// own, with the process's peak memory, which must not grow with the table.
//
// Usage: bench_grid [--records N] [--runs R]
#include <QApplication>
#include <QLineEdit>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/stringgrid.h"
#include "app/unit1.h"
#include "bench/bench_collection.h"
#include "bench/bench_window.h"

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  bench::Options options;
  if (!bench::ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr, "usage: bench_grid [--records N] [--runs R]\n");
    return 2;
  }
  // The user tables go to a scratch configuration directory.
  char tmpl[] = "/tmp/bench_gridXXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  ::setenv("XDG_CONFIG_HOME", tmpl, 1);
  QApplication app(argc, argv);
  const std::string dir = bench::EnterSampleDirectory(bench::CollectionDirectory(options));
  if (dir.empty()) return 1;
  constexpr std::string_view kFragment = "ANETH";

  int records = 0, scan_hits = 0;
  dbf::DbfTable t;
  bench::OpenCollection(t, dir);
  db::Field& title = t.FieldByName("TITREMAJ");
  std::string buffer;
  const auto scan = [&] {
    records = scan_hits = 0;
    for (t.First(); !t.Eof(); t.Next()) {
      ++records;
      if (title.AsStringView(&buffer).find(kFragment) != std::string_view::npos) ++scan_hits;
    }
  };

  TForm1 form(bench::Directories(dir));
  form.show();
  QCoreApplication::processEvents();
  form.rechercheedit->setText(QString::fromUtf8(kFragment.data(), int(kFragment.size())));
  const auto search = [&] {
    form.chercherecette();
    QCoreApplication::processEvents();  // the recipe list follows
  };
  // Timed in turns; the ratio is the median of the turns' ratios.
  const auto turns = bench::TimeInTurns(options.runs, scan, search);
  std::printf("%d records; median of %d runs, CPU time\n", records, options.runs);
  std::printf("engine scan of TITREMAJ       %9.2f ms, %d hits\n", turns.Median(0) * 1e3,
              scan_hits);
  std::printf("chercherecette %s             %9.2f ms, %d hits  ratio %.2f\n", kFragment.data(),
              turns.Median(1) * 1e3, form.grilleresultat->RowCount() - 2, turns.Ratio(1, 0));
  std::printf("peak RSS %.1f MB\n", double(bench::PeakRssKb()) / 1024);
  form.close();
  std::system((std::string("rm -rf ") + tmpl).c_str());
  return 0;
}
