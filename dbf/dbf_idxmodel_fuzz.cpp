// Model-based index fuzzing: a sequence of operations on a table with three
// tags (NAME normal, NUM unique, NAME distinct) is run through the dataset
// and through a plain in-memory model of what each tag must hold, and both
// are compared after every step: each tag's entries (record set, keys, order
// by the tree check), refusals of the distinct tag, and Locate through
// another tag than the current order (it must stand on a matching record the
// order shows, or answer false when none is shown).
//
// Input: bytes taken two or three at a time.
//   op % 6: 0-1 append (name byte, number byte); 2 edit (which, name, number);
//           3 delete (which); 4 choose the order (which); 5 locate (name byte)
// Any difference from the model aborts (a finding); the engine's errors are
// expected only where the model predicts a refusal.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "db/db_error.h"
#include "dbf/dbf.h"
#include "dbf/index/dbf_idxfile.h"

namespace {

namespace fs = std::filesystem;

constexpr int kMaxOps = 48;
const char* const kNames[] = {"a", "b", "c", "dd"};
const char* const kOrders[] = {"", "NAME", "UNUM", "DNAME"};

struct Row {
  std::string name;
  int num;
  bool deleted;
};

struct Model {
  std::vector<Row> rows;                // record n at rows[n - 1]
  std::map<int, int> unique;            // UNUM: number -> the record holding it
  std::map<std::string, int> distinct;  // DNAME: live records by name

  int DistinctHolder(const std::string& name) const {
    auto it = distinct.find(name);
    return it == distinct.end() ? 0 : it->second;
  }
};

[[noreturn]] void Finding(const char* what) {
  std::fprintf(stderr, "model mismatch: %s\n", what);
  std::abort();
}

const std::string& Dir() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/idxmodel_fuzz_XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) std::abort();
    return std::string(tmpl) + "/";
  }();
  return dir;
}

std::string Trimmed(const std::string& s) {
  const size_t e = s.find_last_not_of(' ');
  return e == std::string::npos ? std::string() : s.substr(0, e + 1);
}

// Every tag's entries against the model.
void CheckTags(dbf::DbfTable& t, const Model& m) {
  dbf::IndexFile* mdx = t.GetDbfFile()->ProductionIndex();
  if (mdx == nullptr) Finding("no production index");
  for (const char* tag : {"NAME", "UNUM", "DNAME"}) {
    if (!mdx->SelectTag(tag)) Finding("a tag is missing");
    std::vector<int32_t> records;
    const auto faults = mdx->CheckTag([&](const uint8_t*, int32_t rec) { records.push_back(rec); });
    if (!faults.empty()) Finding("the tree check fails");
    std::multiset<int32_t> got(records.begin(), records.end()), want;
    if (std::string(tag) == "NAME") {
      for (size_t i = 0; i < m.rows.size(); ++i) want.insert(int32_t(i + 1));
    } else if (std::string(tag) == "UNUM") {
      for (const auto& [num, rec] : m.unique) want.insert(rec);
    } else {
      for (const auto& [name, rec] : m.distinct) want.insert(rec);
    }
    if (got != want) Finding("a tag holds other records than the model");
  }
}

// The records the order shows (deleted ones hidden).
std::set<int> Shown(const Model& m, const std::string& order) {
  std::set<int> shown;
  if (order == "UNUM") {
    for (const auto& [num, rec] : m.unique)
      if (!m.rows[size_t(rec - 1)].deleted) shown.insert(rec);
  } else {
    for (size_t i = 0; i < m.rows.size(); ++i)
      if (!m.rows[i].deleted) shown.insert(int(i + 1));
  }
  return shown;
}

// Goes to live record `rec` in physical order (through the ID field).
void GoTo(dbf::DbfTable& t, int rec) {
  t.SetIndexName("");
  if (!t.Locate("id", db::Value(rec), {}) || t.PhysicalRecNo() != rec) Finding("record not found");
}

// Writes the row into the current record (appended or edited); returns whether
// the table took it.
bool Store(dbf::DbfTable& t, const Row& row, int id) {
  t.FieldByName("name").SetAsString(row.name);
  t.FieldByName("num").SetAsInteger(row.num);
  if (id > 0) t.FieldByName("id").SetAsInteger(id);
  try {
    t.Post();
  } catch (const db::EDatabaseError&) {
    t.Cancel();
    return false;
  }
  return true;
}

void Run(const uint8_t* data, size_t size) {
  const std::string dir = Dir();
  for (const char* f : {"model.dbf", "model.mdx"}) fs::remove(dir + f);
  dbf::DbfTable t;
  t.SetFilePath(dir);
  t.SetTableName("model.dbf");
  t.SetTableLevel(4);
  t.FieldDefs().Add("id", db::ftInteger, 5);
  t.FieldDefs().Add("name", db::ftString, 4);
  t.FieldDefs().Add("num", db::ftInteger, 3);
  t.CreateTable();
  t.SetExclusive(true);
  t.Open();
  t.AddIndex("NAME", "NAME", {});
  t.AddIndex("UNUM", "NUM", {db::ixUnique});
  t.AddIndex("DNAME", "NAME", {db::ixPrimary});
  Model m;
  std::string order;
  size_t p = 0;
  auto next = [&]() -> uint8_t { return p < size ? data[p++] : 0; };
  for (int op = 0; op < kMaxOps && p < size; ++op) {
    const uint8_t code = next() % 6;
    if (code <= 1) {
      const Row row{kNames[next() % 4], int(next() % 6), false};
      const int rec = int(m.rows.size()) + 1;
      const bool refused = m.DistinctHolder(row.name) != 0;
      t.Append();
      if (Store(t, row, rec) == refused) Finding("append: refusal differs from the model");
      if (!refused) {
        m.rows.push_back(row);
        m.unique.try_emplace(row.num, rec);
        m.distinct[row.name] = rec;
      }
    } else if (code == 2 || code == 3) {
      std::vector<int> live;
      for (size_t i = 0; i < m.rows.size(); ++i)
        if (!m.rows[i].deleted) live.push_back(int(i + 1));
      const uint8_t which = next();
      if (live.empty()) continue;
      const int rec = live[which % live.size()];
      Row& row = m.rows[size_t(rec - 1)];
      GoTo(t, rec);
      if (code == 3) {
        t.Delete();
        row.deleted = true;
        m.distinct.erase(row.name);
      } else {
        const Row changed{kNames[next() % 4], int(next() % 6), false};
        const int holder = m.DistinctHolder(changed.name);
        const bool refused = holder != 0 && holder != rec;
        t.Edit();
        if (Store(t, changed, 0) == refused) Finding("edit: refusal differs from the model");
        if (!refused && changed.num != row.num) {  // an unchanged key leaves its tags alone
          auto u = m.unique.find(row.num);
          if (u != m.unique.end() && u->second == rec) m.unique.erase(u);
          m.unique.try_emplace(changed.num, rec);
        }
        if (!refused) {
          m.distinct.erase(row.name);
          m.distinct[changed.name] = rec;
          row.name = changed.name;
          row.num = changed.num;
        }
      }
      t.SetIndexName(order);
    } else if (code == 4) {
      order = kOrders[next() % 4];
      t.SetIndexName(order);
    } else {
      const std::string name = kNames[next() % 4];
      std::set<int> matching;
      for (int rec : Shown(m, order))
        if (m.rows[size_t(rec - 1)].name == name) matching.insert(rec);
      const bool found = t.Locate("name", db::Value(name), {});
      if (found != !matching.empty()) Finding("locate answers other than the model");
      if (found && (matching.count(int(t.PhysicalRecNo())) == 0 ||
                    Trimmed(t.FieldByName("name").AsString()) != name))
        Finding("locate stands on a record that does not match or is not shown");
    }
    CheckTags(t, m);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    Run(data, size);
  } catch (const db::EDatabaseError& e) {
    std::fprintf(stderr, "unexpected engine error: %s\n", e.what());
    std::abort();
  }
  return 0;
}
