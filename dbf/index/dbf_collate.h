// Collations of character index keys.
//
// A collation orders the bytes of character keys: either plain byte order or a
// 256-byte weight table giving each byte value its sort weight. The registry
// has one slot per language driver identifier (0-255); the registered drivers
// (DBWINWE0, DB437DE0, ...) carry their names and, all but DBWINUS0 and
// DB932JP0, a weight table made from their code page (dbf_collate_tables.inc,
// written by tools/gen_collation, which documents how). Every other slot is
// byte order.
//
// An MDX file records the identifier of its collation (header byte 31); the
// table it belongs to has its own identifier. ChooseIndexCollation settles
// which collation an index file uses and what happens when the two disagree.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace dbf {

struct Collation {
  const uint8_t* weights;  // 256 weights; nullptr for byte order
  const char* name;        // registered driver name; "" for an unregistered slot
  int locale;              // locale number of the driver; 0 when none

  bool ByteOrder() const { return weights == nullptr; }
  // Orders two keys of n bytes: negative, zero or positive.
  int Compare(const uint8_t* a, const uint8_t* b, int n) const;
};

// Plain byte order.
const Collation& ByteOrderCollation();

// The collation registered for a language driver identifier; nullptr for
// identifiers outside 0-255.
const Collation* LookupCollation(int id);

// What can be wrong with an index's collation on open.
enum DbfLocaleError {
  leNone,
  leUnknown,
  leTableIndexMismatch,  // the table and the index name different drivers
  leNotAvailable,        // and the index's collation is not installed here
};

// Answers of the table's OnLocaleError event.
enum DbfLocaleSolution {
  lsNotOpen,  // leave the index file out
  lsNoEdit,   // use the index for reading only
  lsBinary,   // compare keys in byte order
};

// The event receives the problem and the solution preset to lsNotOpen.
using LocaleErrorHandler = std::function<void(DbfLocaleError error, DbfLocaleSolution& solution)>;

struct CollationChoice {
  const Collation* collation;
  DbfLocaleError error;        // leNone when the drivers agree
  DbfLocaleSolution solution;  // meaningful only when error != leNone
};

// Collation of an index file given the table's driver identifier and the
// index's (0 = none). A disagreement is put to on_error (which may be empty).
// The system's locale list is empty on this platform, so a mismatched weight
// table is always reported as not available.
CollationChoice ChooseIndexCollation(uint8_t table_id, uint8_t index_id,
                                     const LocaleErrorHandler& on_error);

}  // namespace dbf
