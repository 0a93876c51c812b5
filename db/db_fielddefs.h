// Field and index definitions of a dataset. Field definitions describe the
// columns a table has (built at open) or should have (used by a create); index
// definitions name the indexes a table declares. Names are looked up without
// regard to ASCII letter case.
#pragma once

#include <string>
#include <vector>

#include "db/db_fieldtype.h"
#include "db/db_options.h"

namespace db {

struct FieldDef {
  std::string name;
  FieldType data_type = ftUnknown;
  int size = 0;       // length for ftString, ftBytes, ftVarBytes; else 0
  int precision = 0;  // decimal count
  bool required = false;
  int field_no = 0;  // 1-based position
};

class FieldDefs {
 public:
  void Clear() { items_.clear(); }
  FieldDef& Add(const std::string& name, FieldType type, int size = 0, bool required = false);
  int Count() const { return int(items_.size()); }
  FieldDef& operator[](int i) { return items_[size_t(i)]; }
  const FieldDef& operator[](int i) const { return items_[size_t(i)]; }
  int IndexOf(const std::string& name) const;  // -1 when absent
  const FieldDef* Find(const std::string& name) const;
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  std::vector<FieldDef> items_;
};

struct IndexDef {
  std::string name;        // tag name, or index file name when it has an extension
  std::string fields;      // key field names separated by ";", or the key expression
  std::string expression;  // key expression when ixExpression is set
  IndexOptions options;
};

class IndexDefs {
 public:
  void Clear() { items_.clear(); }
  IndexDef& Add(const std::string& name, const std::string& fields, IndexOptions options);
  int Count() const { return int(items_.size()); }
  IndexDef& operator[](int i) { return items_[size_t(i)]; }
  const IndexDef& operator[](int i) const { return items_[size_t(i)]; }
  int IndexOf(const std::string& name) const;  // -1 when absent
  const IndexDef* Find(const std::string& name) const;
  void Remove(int i) { items_.erase(items_.begin() + i); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  std::vector<IndexDef> items_;
};

}  // namespace db
