/*
 * Parses the arguments into a list of jobs first and touches the user's tables only once the whole
 * line is valid. Run() checks whether the line concerns this code, fills the jobs and the shared
 * import options, then hands both to RunJobs(), which opens the tables, runs the jobs in order and
 * closes the tables again. A usage error therefore creates nothing on disk, even behind a valid
 * job.
 */
#include "app/commandline.h"

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/dbf.h"
#include "recipes/datafiles.h"
#include "recipes/exchange.h"
#include "recipes/userdata.h"

namespace commandline {
namespace {

constexpr std::string_view kHelp =
    "Usage : mijotin2 [OPTION]...\n"
    "Sans option, ouvre la fenêtre du livre de recettes.\n"
    "\n"
    "  --export-recettes FICHIER  écrit votre livre de recettes en JSON-LD (schema.org Recipe)\n"
    "  --export-notes FICHIER     écrit vos notes et commentaires, en JSON-LD (FICHIER en .json)\n"
    "                             ou en CSV (FICHIER en .csv)\n"
    "  --import FICHIER...        ajoute à votre livre les recettes de fichiers JSON-LD ou\n"
    "                             Meal-Master, et reprend les notes d'une sauvegarde\n"
    "                             de --export-notes\n"
    "  --encoding CP              lit les fichiers importés en CP (UTF-8, CP850 ou CP1252)\n"
    "                             au lieu de le deviner\n"
    "  --help                     affiche cette aide\n"
    "\n"
    "Les messages vont sur la sortie d'erreur. Code de sortie : 0 quand tout est fait,\n"
    "1 quand un fichier est refusé ou une recette ignorée, 2 pour une erreur d'usage.\n";

void Say(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
}

int Usage(const std::string& problem) {
  Say("mijotin2 : " + problem);
  Say("« mijotin2 --help » donne les options.");
  return 2;
}

struct Job {
  enum Kind { kExportBook, kExportNotes, kImport } kind;
  std::vector<std::string> files;
};

// Matches an option by itself or followed directly by '=': "--import=a.json" is ours, "--imports"
// is not, since its next character is 's'.
bool Ours(std::string_view arg) {
  for (std::string_view o :
       {"--export-recettes", "--export-notes", "--import", "--encoding", "--help"})
    if (arg == o || (arg.starts_with(o) && arg.size() > o.size() && arg[o.size()] == '='))
      return true;
  return arg == "-h";
}

// readlink() adds no terminator and returns the length, so the buffer is cut to it. The final
// slash is kept: "/usr/bin/mijotin2" gives "/usr/bin/".
std::string ExecutableDirectory() {
  std::string path(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0) return "./";
  path.resize(size_t(n));
  return path.substr(0, path.rfind('/') + 1);
}

// Opens the collection read-only, found where the window finds it; false when
// none is found.
bool OpenBase(dbf::DbfTable& base) {
  const datafiles::Located found = datafiles::Locate(datafiles::CollectionDirectories(
      datafiles::Environment::FromProcess(ExecutableDirectory())));
  if (!found.collection_dir.empty()) {
    const std::string& dir = found.collection_dir;
    base.SetFilePath(dir);
    base.SetTableName("recettebase.dbf");
    base.SetTableLevel(4);
    base.SetReadOnly(true);
    base.SetUnchanging(true);
    base.Open();
    return true;
  }
  return false;
}

// Runs the jobs against one set of open tables, so an export placed after an import works on the
// tables the import wrote to.
int RunJobs(const std::vector<Job>& jobs, const exchange::ImportOptions& options) {
  const std::string directory = userdata::UserDataDirectory();
  if (!userdata::EnsureDirectory(directory)) {
    Say("creation des fichiers personnel impossible (" + directory + ")");
    return 1;
  }
  dbf::DbfTable notes;
  dbf::DbfTable personal;
  dbf::DbfTable base;
  int status = 0;
  try {
    userdata::OpenNotes(notes, directory);
    userdata::OpenPersonal(personal, directory);
    // The notes take their titles from the collection; an import of notes
    // without it says so in its summary.
    bool notes_export = false;
    bool import = false;
    for (const Job& j : jobs) {
      notes_export = notes_export || j.kind == Job::kExportNotes;
      import = import || j.kind == Job::kImport;
    }
    // Either kind of job has the collection opened, but the warning is for exports only; the jobs
    // go on without it and get a null pointer in its place.
    if ((notes_export || import) && !OpenBase(base) && notes_export)
      Say("Fichier recettebase.dbf introuvable : les notes sont sans titre de recette");
    for (const Job& job : jobs) {
      if (job.kind == Job::kImport) {
        exchange::ImportSummary summary;
        for (const std::string& file : job.files)
          exchange::ImportFile(file, {personal, &notes, base.Active() ? &base : nullptr}, options,
                               &summary);
        Say(summary.Text());
        if (!summary.Complete()) status = 1;
        continue;
      }
      const exchange::ExportResult result =
          job.kind == Job::kExportBook
              ? exchange::ExportPersonal(personal, job.files[0])
              : exchange::ExportNotes(notes, base.Active() ? &base : nullptr, job.files[0]);
      Say(result.message);
      if (!result.ok) status = 1;
    }
  } catch (const std::exception& e) {
    // An exception ends the remaining jobs, not the closing below.
    Say(std::string("mijotin2 : ") + e.what());
    status = 1;
  }
  // Each table has its own try block, so a failed Close() sets the status and the next tables are
  // still closed.
  for (dbf::DbfTable* t : {&personal, &notes, &base}) {
    try {
      t->Close();
    } catch (const std::exception& e) {
      Say(t->TableName() + " : " + e.what());
      status = 1;
    }
  }
  return status;
}

}  // namespace

// A first pass decides who handles the arguments: with none of these options the result is -1;
// with at least one, an unknown argument becomes a usage error.
int Run(int argc, char** argv) {
  bool any = false;
  for (int i = 1; i < argc; ++i) any = any || Ours(argv[i]);
  if (!any) return -1;

  std::vector<Job> jobs;
  exchange::ImportOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool has_value = false;
    // Only the first '=' splits, so "--import=a=b.json" gives the option "--import" and the value
    // "a=b.json".
    if (const size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg.resize(eq);
      has_value = true;
    }
    // Takes the value after '=' or else consumes the next argument by advancing i; false when
    // there is none or it is empty.
    const auto take = [&](std::string* out) {
      if (has_value) {
        *out = value;
      } else if (i + 1 < argc) {
        *out = argv[++i];
      } else {
        return false;
      }
      return !out->empty();
    };
    if (arg == "--help" || arg == "-h") {
      // Leaves at once: jobs parsed before --help are dropped, and the text goes to standard
      // output, unlike the messages.
      std::fputs(std::string(kHelp).c_str(), stdout);
      return 0;
    }
    if (arg == "--export-recettes" || arg == "--export-notes") {
      std::string file;
      if (!take(&file)) return Usage(arg + " attend un nom de fichier");
      if (arg == "--export-notes" && exchange::NotesFormatOf(file) == exchange::NotesFormat::kNone)
        return Usage("--export-notes écrit un fichier .json ou .csv, pas « " + file + " »");
      jobs.push_back({arg == "--export-recettes" ? Job::kExportBook : Job::kExportNotes, {file}});
    } else if (arg == "--encoding") {
      // The options are shared and the jobs run after parsing, so an encoding given after --import
      // applies to it too; the last one given wins.
      if (!take(&options.encoding) || !exchange::KnownEncoding(options.encoding))
        return Usage("--encoding attend UTF-8, CP850 ou CP1252");
    } else if (arg == "--import") {
      Job job{Job::kImport, {}};
      // "--import=a.json b.json" takes both files: the value first, then what follows up to an
      // argument starting with "--".
      if (has_value && !value.empty()) job.files.push_back(value);
      while (i + 1 < argc && !std::string_view(argv[i + 1]).starts_with("--"))
        job.files.push_back(argv[++i]);
      if (job.files.empty()) return Usage("--import attend au moins un fichier");
      jobs.push_back(std::move(job));
    } else {
      return Usage("option inconnue « " + std::string(argv[i]) + " »");
    }
  }
  // Reached with --encoding alone, which sets an option but adds no job.
  if (jobs.empty()) return Usage("rien à faire (--export-recettes, --export-notes ou --import)");
  return RunJobs(jobs, options);
}

}  // namespace commandline
