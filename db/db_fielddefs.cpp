/*
 * Appends field and index definitions to vectors and finds them by a linear search that ignores
 * letter case. Add accepts a name that is already present, and the search then returns the first
 * match. References and pointers given out point into the vector, so a later Add may invalidate
 * them.
 */
#include "db/db_fielddefs.h"

#include "db/db_util.h"

namespace db {

FieldDef& FieldDefs::Add(const std::string& name, FieldType type, int size, bool required) {
  FieldDef def;
  def.name = name;
  def.data_type = type;
  def.size = size;
  def.required = required;
  // Count() is still the size before the push, so the first field gets 1.
  def.field_no = Count() + 1;
  items_.push_back(def);
  return items_.back();
}

int FieldDefs::IndexOf(const std::string& name) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (SameText(items_[i].name, name)) return int(i);
  return -1;
}

const FieldDef* FieldDefs::Find(const std::string& name) const {
  int i = IndexOf(name);
  return i < 0 ? nullptr : &items_[size_t(i)];
}

IndexDef& IndexDefs::Add(const std::string& name, const std::string& fields, IndexOptions options) {
  IndexDef def;
  def.name = name;
  def.fields = fields;
  if (options.Has(ixExpression)) def.expression = fields;
  def.options = options;
  items_.push_back(def);
  return items_.back();
}

int IndexDefs::IndexOf(const std::string& name) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (SameText(items_[i].name, name)) return int(i);
  return -1;
}

const IndexDef* IndexDefs::Find(const std::string& name) const {
  int i = IndexOf(name);
  return i < 0 ? nullptr : &items_[size_t(i)];
}

}  // namespace db
