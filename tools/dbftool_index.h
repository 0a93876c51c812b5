// dbftool index: inspects MDX and single-index files (see dbftool_index.cpp).
#pragma once

#include <string>

// Runs "dbftool index FILE [--keys TAG]" (`keys_tag` empty without --keys).
// Returns the exit status.
int IndexCommand(const std::string& path, const std::string& keys_tag);

namespace dbf {
class DbfFile;
}

// Checks every tag of the table's open index files: the tree, the order, each
// key against its record, and the records each tag must hold. Prints each
// problem on a line; returns their number.
int VerifyIndexes(dbf::DbfFile& table);

namespace dbf {
class IndexFile;
}

// The same checks for the selected tag of `index`, built over `table`.
int VerifyTag(dbf::DbfFile& table, dbf::IndexFile* index);

// Runs "dbftool reindex FILE.dbf": rebuilds every tag (exclusive use).
int ReindexCommand(const std::string& path);
