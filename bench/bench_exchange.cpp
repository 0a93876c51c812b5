// Import and export of a personal book of 10,000 recipes, each against its
// baseline in the same run:
//   import  a web-style JSON-LD file (recipeIngredient, HowToSteps, ISO
//           durations) into an empty book, against the engine appending the
//           same records (the laid-out texts) from memory: target <= 1.5x;
//   export  the book as JSON-LD, against a scan of the book that builds the
//           same JSON with the library (the recipe-text reader giving the
//           yield, times, ingredient lines and steps, as in the export) and
//           writes it to a file: target <= 1.2x.
// Each figure is the median of the turns' ratios.
//
//   build/bench/bench_exchange [RECIPES]
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "db/db_util.h"
#include "recipes/exchange.h"
#include "recipes/recipetext.h"
#include "recipes/userdata.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr int kTurns = 5;

const char* const kIngredients[] = {
    "farine",        "beurre",   "oeufs",           "sucre",        "lait",
    "crème fraîche", "tomates",  "oignons",         "ail",          "persil",
    "poulet",        "carottes", "pommes de terre", "gruyère râpé", "chocolat noir"};
const char* const kVerbs[] = {"Mélanger", "Faire revenir",   "Ajouter", "Cuire",
                              "Verser",   "Laisser reposer", "Servir",  "Émincer"};

// A web-style recipe: what the common managers write.
Json WebRecipe(int i) {
  Json r = {{"@context", "https://schema.org"}, {"@type", "Recipe"}};
  r["name"] = "Recette de test numéro " + std::to_string(i);
  r["author"] = {{"@type", "Person"}, {"name", i % 3 ? "Hélène" : "Jean-Marc"}};
  r["recipeCategory"] = i % 2 ? "Desserts" : "Plats principaux";
  r["recipeYield"] = std::to_string(2 + i % 6) + " servings";
  r["prepTime"] = "PT" + std::to_string(10 + i % 40) + "M";
  r["cookTime"] = "PT1H" + std::to_string(i % 50) + "M";
  Json& lines = r["recipeIngredient"] = Json::array();
  for (int k = 0; k < 6 + i % 5; ++k)
    lines.push_back(std::to_string(50 * (k + 1)) + " g de " + kIngredients[(i + k) % 15]);
  Json& steps = r["recipeInstructions"] = Json::array();
  for (int k = 0; k < 5 + i % 4; ++k)
    steps.push_back(
        {{"@type", "HowToStep"},
         {"text", std::string(kVerbs[(i + k) % 8]) + " les " + kIngredients[(i * 7 + k) % 15] +
                      " doucement pendant quelques minutes, en remuant souvent."}});
  r["description"] = "Une recette de test, assez longue pour ressembler aux vraies.";
  return r;
}

struct Record {
  std::string titre, auteur, recette;
  int categorie;
};

std::string FreshDirectory(const std::string& root, int n) {
  const std::string dir = root + "/u" + std::to_string(n) + "/";
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int count = 10000;
  if (argc > 1) std::from_chars(argv[1], argv[1] + std::strlen(argv[1]), count);
  char tmpl[] = "/tmp/bench_exchange_XXXXXX";
  const std::string root = ::mkdtemp(tmpl);

  Json web = Json::array();
  for (int i = 0; i < count; ++i) web.push_back(WebRecipe(i));
  const std::string input = root + "/web.json";
  std::ofstream(input) << web.dump(1, '\t');

  // The records the import makes, read back once for the append baseline, which
  // appends them in the same order.
  std::vector<Record> records;
  {
    dbf::DbfTable t;
    userdata::OpenPersonal(t, FreshDirectory(root, 0));
    exchange::ImportSummary s;
    exchange::ImportFile(input, {t}, {}, &s);
    if (s.imported != count) {
      std::fprintf(stderr, "%s\n", s.Text().c_str());
      return 1;
    }
    t.SetIndexName("");  // physical order: the order in which the import appended them
    for (t.First(); !t.Eof(); t.Next())
      records.push_back({t.FieldByName("TITRE").AsString(), t.FieldByName("AUTEUR").AsString(),
                         t.FieldByName("RECETTE").AsString(),
                         userdata::CategoryIndex(t.FieldByName("CATEGORIE").AsString(), 11)});
  }

  std::vector<double> import_ratios, export_ratios;
  double import_s = 0, append_s = 0, export_s = 0, scan_s = 0;
  int n = 1;
  for (int turn = 0; turn < kTurns; ++turn) {
    const auto import_job = [&] {
      dbf::DbfTable t;
      userdata::OpenPersonal(t, FreshDirectory(root, n++));
      exchange::ImportSummary s;
      const bench::Clock::time_point start = bench::Clock::now();
      exchange::ImportFile(input, {t}, {}, &s);
      return bench::Seconds(start);
    };
    const auto append_job = [&] {
      dbf::DbfTable t;
      userdata::OpenPersonal(t, FreshDirectory(root, n++));
      const bench::Clock::time_point start = bench::Clock::now();
      for (const Record& r : records)
        userdata::StorePersonal(t, true, {r.titre, r.auteur, r.recette, r.categorie});
      return bench::Seconds(start);
    };
    const double a = turn % 2 ? append_job() : 0;
    const double imp = import_job();
    const double app = turn % 2 ? a : append_job();
    import_ratios.push_back(imp / app);
    import_s += imp;
    append_s += app;

    // The book of the last import, exported.
    dbf::DbfTable t;
    userdata::OpenPersonal(t, root + "/u" + std::to_string(n - (turn % 2 ? 1 : 2)) + "/");
    const auto export_job = [&] {
      const bench::Clock::time_point start = bench::Clock::now();
      exchange::ExportPersonal(t, root + "/export.json");
      return bench::Seconds(start);
    };
    const auto scan_job = [&] {
      const bench::Clock::time_point start = bench::Clock::now();
      Json doc = Json::array();
      for (t.First(); !t.Eof(); t.Next()) {
        const std::string text = t.FieldByName("RECETTE").AsString();
        const recipetext::Recipe read = recipetext::Read(text);
        Json r = {{"@context", "https://schema.org"},
                  {"@type", "Recipe"},
                  {"name", t.FieldByName("TITRE").AsString()}};
        r["author"] = {{"@type", "Person"}, {"name", t.FieldByName("AUTEUR").AsString()}};
        r["recipeCategory"] = t.FieldByName("CATEGORIE").AsString();
        r["recipeYield"] = std::to_string(read.servings) + " " + read.servings_unit;
        r["prepTime"] = "PT" + std::to_string(read.preparation.minutes) + "M";
        r["cookTime"] = "PT" + std::to_string(read.cooking.minutes) + "M";
        Json& lines = r["recipeIngredient"] = Json::array();
        for (const recipetext::Ingredient& i : read.ingredients) lines.push_back(i.text);
        Json& steps = r["recipeInstructions"] = Json::array();
        for (const std::string& s : read.steps)
          steps.push_back({{"@type", "HowToStep"}, {"text", s}});
        r["dateModified"] = "2026-12-18T05:30:00Z";
        r["text"] = text;
        doc.push_back(std::move(r));
      }
      std::ofstream(root + "/scan.json")
          << doc.dump(1, '\t', false, nlohmann::detail::error_handler_t::replace) << "\n";
      return bench::Seconds(start);
    };
    const double s0 = turn % 2 ? scan_job() : 0;
    const double e = export_job();
    const double s = turn % 2 ? s0 : scan_job();
    export_ratios.push_back(e / s);
    export_s += e;
    scan_s += s;
  }
  db::Print(stdout, "%d recipes, %d turns (seconds per turn on average)\n", count, kTurns);
  db::Print(stdout, "import  %.3f s  engine appends %.3f s  ratio %.2f (target <= 1.5)\n",
            import_s / kTurns, append_s / kTurns, Median(import_ratios));
  db::Print(stdout, "export  %.3f s  scan + library %.3f s  ratio %.2f (target <= 1.2)\n",
            export_s / kTurns, scan_s / kTurns, Median(export_ratios));
  fs::remove_all(root);
  return 0;
}
