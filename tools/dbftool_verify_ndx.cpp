// dbftool verify TABLE FILE.ndx ...: each named single-index file checked
// against the table as the production index's tags are (tree and pages,
// order, every record held once, each key equal to its record's).
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "db/db_util.h"
#include "dbf/index/dbf_idxfile.h"
#include "dbf/table/dbf_dbffile.h"
#include "tools/dbftool.h"
#include "tools/dbftool_index.h"

namespace dbftool {

int VerifyNdxFiles(const std::string& table_path, const std::vector<std::string>& ndx_paths) {
  if (ndx_paths.empty()) return 0;
  dbf::DbfFile table;
  table.SetFileName(table_path);
  table.SetMode(dbf::pfReadOnly);
  table.Open();
  int problems = 0;
  for (const std::string& path : ndx_paths) {
    try {
      dbf::IndexFile index(&table);
      index.SetFileName(path);
      index.SetMode(dbf::pfReadOnly);
      index.Open();
      if (index.IsMdx()) {
        db::Print(stdout, "index %s: not a single-index file\n", path.c_str());
        ++problems;
        continue;
      }
      index.SelectTagIndex(0);
      problems += VerifyTag(table, &index);
    } catch (const std::exception& e) {
      db::Print(stdout, "index %s: %s\n", path.c_str(), e.what());
      ++problems;
    }
  }
  return problems > 0 ? 1 : 0;
}

}  // namespace dbftool
