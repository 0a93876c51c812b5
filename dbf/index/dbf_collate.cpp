/*
 * Maps driver identifiers to byte orderings and picks the one an index is compared with. The
 * registry is built once, on first use, and lookups hand out pointers into it that stay valid
 * while the program runs. ChooseIndexCollation lets the table's driver win over the index's and
 * consults the handler only on a disagreement.
 */
#include "dbf/index/dbf_collate.h"

#include <array>

#include "dbf/table/dbf_lang.h"

namespace dbf {
namespace {

struct CollationDriver {
  int id;
  const char* name;
  int table;  // index into kCollationWeights; -1 for byte order
};

#include "dbf/index/dbf_collate_tables.inc"

const std::array<Collation, 256>& Registry() {
  static const std::array<Collation, 256> registry = [] {
    std::array<Collation, 256> slots;
    slots.fill(Collation{nullptr, "", 0});
    for (const CollationDriver& d : kCollationDrivers) {
      // Identifiers not listed keep the byte-order filler, so a lookup within 0-255 is never null.
      slots[size_t(d.id)] = Collation{d.table < 0 ? nullptr : kCollationWeights[d.table], d.name,
                                      LocaleFromLangId(uint8_t(d.id))};
    }
    return slots;
  }();
  return registry;
}

}  // namespace

int Collation::Compare(const uint8_t* a, const uint8_t* b, int n) const {
  if (weights == nullptr) {
    for (int i = 0; i < n; ++i)
      if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
  }
  for (int i = 0; i < n; ++i) {
    // Different bytes with equal weights count as equal, so a zero result does not imply identical
    // keys.
    const uint8_t wa = weights[a[i]], wb = weights[b[i]];
    if (wa != wb) return wa < wb ? -1 : 1;
  }
  return 0;
}

const Collation& ByteOrderCollation() {
  static const Collation byte_order{nullptr, "", 0};
  return byte_order;
}

const Collation* LookupCollation(int id) {
  if (id < 0 || id > 255) return nullptr;
  return &Registry()[size_t(id)];
}

CollationChoice ChooseIndexCollation(uint8_t table_id, uint8_t index_id,
                                     const LocaleErrorHandler& on_error) {
  CollationChoice choice{&ByteOrderCollation(), leNone, lsNotOpen};
  if (table_id != 0) {
    // An index without a driver adopts the table's silently; only two different nonzero
    // identifiers conflict.
    if (index_id != 0 && index_id != table_id) choice.error = leTableIndexMismatch;
    choice.collation = LookupCollation(table_id);
  } else if (index_id != 0) {
    choice.collation = LookupCollation(index_id);
  }
  if (choice.error == leNone) return choice;
  // No locale counts as installed on this platform.
  if (!choice.collation->ByteOrder()) choice.error = leNotAvailable;
  if (on_error) on_error(choice.error, choice.solution);
  // Any other answer, or an empty handler, keeps the table's collation in the result.
  if (choice.solution == lsBinary) choice.collation = &ByteOrderCollation();
  return choice;
}

}  // namespace dbf
