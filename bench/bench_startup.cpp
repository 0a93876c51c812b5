// The window's start-up against a bare Qt window, each started as a process of
// its own on the offscreen platform: the time from the process's start to its
// text drawn (the first paint of the window done) and to ready (for the window,
// a title search typed and answered; for the bare window, drawn), and the peak
// memory: the bare window's once drawn, the window's after the title search and
// after a fridge search (run once the ingredient list is loaded).
//
// Usage: bench_startup [--records N] [--runs R]
// --records 1000000 takes the collection that bench_collection.h makes, with a
// cross-reference file built over it once (kept in /tmp/mijotin-startup-N/).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/stringgrid.h"
#include "app/unit1.h"
#include "bench/bench_collection.h"
#include "bench/bench_window.h"
#include "recipes/listecroisee.h"

extern char** environ;

namespace {

constexpr const char* kFragment = "TARTE";

double Now() {
  timespec t;
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The process's peak resident memory in KiB. Not getrusage's: Linux keeps its
// figure across exec, so that a child would start with its parent's peak.
long PeakKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

double MbOf(long kb) {
  return double(kb) / 1024;
}

// Calls `drawn` once, after the first paint of `window` is done.
class FirstPaint : public QObject {
 public:
  FirstPaint(QWidget* window, std::function<void()> drawn) : drawn_(std::move(drawn)) {
    window->installEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::UpdateRequest && drawn_) {
      // The paint runs in this event; the timer fires once it is done.
      QTimer::singleShot(0, this, [this] {
        if (drawn_) std::exchange(drawn_, nullptr)();
      });
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> drawn_;
};

// The child processes print "drawn ready rss_ready [rss_fridge]", times in
// seconds since `start` (the parent's clock when it spawned the child).
int RunBare(double start) {
  int argc = 1;
  char name[] = "bench_startup";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  QMainWindow window;
  window.setCentralWidget(new QLabel(QStringLiteral("Recettes de Kerlam")));
  window.resize(800, 600);
  FirstPaint paint(&window, [start] {
    const double drawn = Now() - start;
    std::printf("%.6f %.6f %ld 0\n", drawn, drawn, PeakKb());
    QCoreApplication::exit(0);
  });
  window.show();
  return app.exec();
}

int RunWindow(double start, const std::string& dir) {
  int argc = 1;
  char name[] = "bench_startup";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  if (bench::EnterSampleDirectory(dir).empty()) return 1;
  TForm1 form(bench::Directories(dir));
  double drawn = 0, ready = 0;
  long rss_search = 0;
  const auto fridge = [&] {
    // Two ingredients from the top of the list, the first one the base.
    for (int r : {1, 0}) {
      form.listeingredients->SetRow(r);
      form.ajouteringredientboutonClick();
    }
    form.rechercherchefrigoClick();
    std::printf("%.6f %.6f %ld %ld\n", drawn, ready, rss_search, PeakKb());
    QCoreApplication::exit(0);
  };
  FirstPaint paint(&form, [&] {
    drawn = Now() - start;
    form.rechercheedit->setText(QString::fromLatin1(kFragment));
    form.chercherecette();
    ready = Now() - start;
    rss_search = PeakKb();
    auto* wait = new QTimer(&form);
    QObject::connect(wait, &QTimer::timeout, &form, [&, wait] {
      if (!form.IngredientsLoaded()) return;
      wait->stop();
      fridge();
    });
    wait->start(0);
  });
  form.show();
  return app.exec();
}

struct Figures {
  double drawn = 0, ready = 0;
  long rss_search = 0, rss_fridge = 0;
};

bool Spawn(const std::vector<std::string>& args, Figures* out) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::vector<std::string> all = args;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.9f", Now());
  all.insert(all.begin() + 2, buffer);  // the mode, then the start
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int error = ::posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (error != 0) {
    ::close(pipe_fds[0]);
    return false;
  }
  std::string text;
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, size_t(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
         std::sscanf(text.c_str(), "%lf %lf %ld %ld", &out->drawn, &out->ready, &out->rss_search,
                     &out->rss_fridge) == 4;
}

// At a size of mkbase's, the collection with a cross-reference file built over
// it (the sample's file, which bench_collection.h puts beside it, lists the
// sample's numbers): links to the collection and the built file, made once.
std::string WithOwnCrossReference(const std::string& collection, int records) {
  namespace fs = std::filesystem;
  const std::string dir = "/tmp/mijotin-startup-" + std::to_string(records);
  if (fs::exists(dir + "/" + xref::kFileName)) return dir;
  const std::string making = dir + ".making";
  fs::remove_all(making);
  fs::create_directories(making);
  for (const char* name : {"recettebase.dbf", "recettebase.dbt", "recettebase.mdx"})
    fs::create_symlink(collection + "/" + name, making + "/" + name);
  std::vector<std::string> names;
  {
    std::ifstream sample(collection + "/" + xref::kFileName, std::ios::binary);
    for (const xref::Entry& e : xref::ReadEntries(sample)) names.push_back(e.name);
  }
  std::fprintf(stderr, "building the cross-reference over %d records in %s ...\n", records,
               dir.c_str());
  dbf::DbfTable base;
  bench::OpenCollection(base, collection);
  xref::WriteCrossReference(making + "/" + xref::kFileName, names, base);
  base.Close();
  fs::remove_all(dir);
  fs::rename(making, dir);
  return dir;
}

double Median(std::vector<Figures>& runs, double Figures::*field) {
  std::vector<double> v;
  for (const Figures& f : runs) v.push_back(f.*field);
  return bench::MedianOf(v);
}

long MedianKb(std::vector<Figures>& runs, long Figures::*field) {
  std::vector<double> v;
  for (const Figures& f : runs) v.push_back(double(f.*field));
  return long(bench::MedianOf(v));
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  if (argc >= 3 && std::string(argv[1]) == "--bare-child") return RunBare(std::atof(argv[2]));
  if (argc >= 4 && std::string(argv[1]) == "--window-child")
    return RunWindow(std::atof(argv[2]), argv[3]);

  bench::Options options;
  options.runs = 5;
  if (!bench::ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr, "usage: bench_startup [--records N] [--runs R]\n");
    return 2;
  }
  std::string dir = bench::CollectionDirectory(options);
  if (dir.empty()) return 1;
  if (options.records > 0) dir = WithOwnCrossReference(dir, options.records);
  // The user tables go to a scratch configuration directory.
  char tmpl[] = "/tmp/bench_startupXXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  ::setenv("XDG_CONFIG_HOME", tmpl, 1);

  std::vector<Figures> bare, window;
  for (int i = 0; i < options.runs; ++i) {
    Figures b, w;
    // In turns, so that a change of the machine's load weighs on both alike.
    if (!Spawn({"bench_startup", "--bare-child"}, &b) ||
        !Spawn({"bench_startup", "--window-child", dir}, &w)) {
      std::fprintf(stderr, "a child process failed\n");
      return 1;
    }
    bare.push_back(b);
    window.push_back(w);
  }
  std::error_code ignored;
  std::filesystem::remove_all(tmpl, ignored);

  const double bare_drawn = Median(bare, &Figures::drawn);
  const double drawn = Median(window, &Figures::drawn);
  const double ready = Median(window, &Figures::ready);
  const long bare_rss = MedianKb(bare, &Figures::rss_search);
  const long rss_search = MedianKb(window, &Figures::rss_search);
  const long rss_fridge = MedianKb(window, &Figures::rss_fridge);
  std::printf("%s; median of %d runs of each process, wall time from its start\n", dir.c_str(),
              options.runs);
  std::printf("bare Qt window drawn             %8.1f ms, peak %6.1f MB\n", bare_drawn * 1e3,
              MbOf(bare_rss));
  std::printf("window drawn                     %8.1f ms  ratio %.2f\n", drawn * 1e3,
              drawn / bare_drawn);
  std::printf("window ready (%s answered)    %8.1f ms  ratio %.2f\n", kFragment, ready * 1e3,
              ready / bare_drawn);
  std::printf("window peak after the search     %8.1f MB  ratio %.2f\n", MbOf(rss_search),
              double(rss_search) / double(bare_rss));
  std::printf("window peak after a fridge search %7.1f MB  ratio %.2f\n", MbOf(rss_fridge),
              double(rss_fridge) / double(bare_rss));
  return 0;
}
