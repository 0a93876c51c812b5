// dbftool index: inspects MDX and single-index files (see dbftool_index.cpp).
#pragma once

// Runs "dbftool index FILE [--keys TAG]"; argv[1] is "index". Returns the
// exit status.
int IndexCommand(int argc, char** argv);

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
int ReindexCommand(int argc, char** argv);
