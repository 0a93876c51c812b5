// What the benchmarks that compare the engine with other ways of doing the
// same work share: the recipe collection at the sample size or at a chosen
// size, opened as a table, process CPU time, medians, peak memory and (through
// bench_alloc.h) a count of heap allocations.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_alloc.h"
#include "dbf/dbf.h"

namespace bench {

// CPU time of the process (user and system), in seconds.
inline double CpuSeconds() {
  timespec t;
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

inline double MedianOf(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  const size_t n = times.size();
  return n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
}

// Median of `runs` CPU timings of `job`, in seconds.
template <typename Job>
double Median(int runs, Job job) {
  std::vector<double> times;
  for (int i = 0; i < std::max(runs, 1); ++i) {
    const double start = CpuSeconds();
    job();
    times.push_back(CpuSeconds() - start);
  }
  return MedianOf(std::move(times));
}

// CPU timings of jobs run in turns, one timing of each job per turn.
template <size_t N>
struct Turns {
  std::array<std::vector<double>, N> times;
  // Median time of job j, in seconds.
  double Median(size_t j) const { return MedianOf(times[j]); }
  // Median over the turns of job j's time divided by job k's: each ratio
  // compares two runs made one after the other, under the same load, so that
  // the machine's load changing between turns does not move it.
  double Ratio(size_t j, size_t k) const {
    std::vector<double> ratios;
    for (size_t t = 0; t < times[j].size(); ++t) ratios.push_back(times[j][t] / times[k][t]);
    return MedianOf(std::move(ratios));
  }
};

// Times each job `runs` times. The jobs take turns, so that a change in the
// machine's load weighs on all of them alike, and each turn starts one job
// further on, so that no job always runs right after the same other one (which
// may leave the same file bytes in the CPU's caches, or evict them).
template <typename... Jobs>
Turns<sizeof...(Jobs)> TimeInTurns(int runs, Jobs... jobs) {
  constexpr size_t kJobs = sizeof...(Jobs);
  Turns<kJobs> turns;
  for (int i = 0; i < std::max(runs, 1); ++i) {
    for (size_t k = 0; k < kJobs; ++k) {
      const size_t next = (size_t(i) + k) % kJobs;
      size_t j = 0;
      const auto time = [&](auto& job) {
        if (j++ != next) return;
        const double start = CpuSeconds();
        job();
        turns.times[next].push_back(CpuSeconds() - start);
      };
      (time(jobs), ...);
    }
  }
  return turns;
}

inline long PeakRssKb() {
  struct rusage u;
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Command-line options common to these benchmarks:
//   --records N   a collection of N records (made once by mkbase and kept in
//                 /tmp/mijotin-bench-N/), instead of the sample collection
//   --runs R      timings per figure (default 7); the median is printed
struct Options {
  int records = 0;  // 0: the sample collection
  int runs = 7;
};

inline bool ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return false;
    const int value = std::atoi(argv[++i]);
    if (arg == "--records" && value > 0) {
      o->records = value;
    } else if (arg == "--runs" && value > 0) {
      o->runs = value;
    } else {
      return false;
    }
  }
  return true;
}

// The directory of the collection the options ask for, holding
// recettebase.dbf, its memo file and listecroisee.txt; empty after an error
// message.
inline std::string CollectionDirectory(const Options& o) {
  namespace fs = std::filesystem;
  const std::string sample = MIJOTIN_BINARY_DIR "/app";
  if (o.records == 0) {
    if (fs::exists(sample + "/recettebase.dbf")) return sample;
    std::fprintf(stderr, "no recettebase.dbf in %s (build the sample collection first)\n",
                 sample.c_str());
    return {};
  }
  const std::string dir = "/tmp/mijotin-bench-" + std::to_string(o.records);
  // A collection made before mkbase wrote the production index is made again.
  if (!fs::exists(dir + "/recettebase.dbf") || !fs::exists(dir + "/recettebase.mdx")) {
    // Made aside and renamed, so that an interrupted run leaves nothing to reuse.
    const std::string making = dir + ".making";
    fs::remove_all(making);
    fs::create_directories(making);
    std::fprintf(stderr, "making %d records in %s ...\n", o.records, dir.c_str());
    const std::string command = std::string(MKBASE_PATH) +
                                " --data " MIJOTIN_SOURCE_DIR "/data --date 2024-06-01 --count " +
                                std::to_string(o.records) + " --out " + making + " >/dev/null";
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "mkbase failed\n");
      return {};
    }
    fs::remove_all(dir);
    fs::rename(making, dir);
  }
  // The window needs a cross-reference file; the sample's serves.
  if (!fs::exists(dir + "/listecroisee.txt") && fs::exists(sample + "/listecroisee.txt"))
    fs::copy_file(sample + "/listecroisee.txt", dir + "/listecroisee.txt");
  return dir;
}

// Opens the collection's table of `dir` read-only.
inline void OpenCollection(dbf::DbfTable& table, const std::string& dir) {
  table.SetFilePath(dir + "/");
  table.SetTableName("recettebase.dbf");
  table.SetReadOnly(true);
  table.Open();
}

}  // namespace bench
