#include "recipes/collection.h"

#include <algorithm>

#include "recipes/textfold.h"

namespace collection {
namespace {

// Runs `job` with the index `index` selected ("" for physical order), then
// selects the table's former index again and makes its former record
// current, even when the job fails. `selected` tells the job whether the
// index could be selected (a copy without its production index has no tag).
void WithIndex(dbf::DbfTable& base, const std::string& index,
               const std::function<void(bool selected)>& job) {
  const std::string former = base.IndexName();
  const int record = base.PhysicalRecNo();
  const auto restore = [&] {
    base.CancelRange();
    base.SetIndexName(former);
    if (record > 0 && former.empty()) {
      base.SetRecNo(record);
    } else if (record <= 0) {
      base.First();
    }
  };
  try {
    base.SetIndexName(index);
    job(index.empty() || base.ActiveIndexCursor() != nullptr);
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

}  // namespace

int SearchTitles(db::DataSet& table, const TitleFields& fields, std::string_view folded_fragment,
                 const HitSink& hit) {
  db::Field& searched = table.FieldByName(fields.searched);
  db::Field& title = table.FieldByName(fields.title);
  db::Field& number = table.FieldByName(fields.number);
  std::string searched_text, title_text,
      number_text;  // used when a field cannot be viewed in place
  int k = 0;
  for (table.First(); !table.Eof(); table.Next()) {
    if (textfold::TitleContains(searched.AsStringView(&searched_text), folded_fragment)) {
      hit(title.AsStringView(&title_text), number.AsStringView(&number_text));
      ++k;
    }
  }
  return k;
}

std::vector<Category> Categories(dbf::DbfTable& base) {
  std::vector<Category> out;
  // One pass in physical order (read ahead), far quicker than a walk of the
  // tag, which reads the records one by one; there are few categories.
  WithIndex(base, "", [&](bool) {
    db::Field& key = base.FieldByName(kCategoryTag);
    db::Field& name = base.FieldByName(kCategoryName);
    std::string text;
    size_t last = 0;
    for (base.First(); !base.Eof(); base.Next()) {
      const std::string_view k = key.AsStringView(&text);
      if (k.empty()) continue;
      if (last >= out.size() || out[last].key != k) {
        last = 0;
        while (last < out.size() && out[last].key != k) ++last;
        if (last == out.size()) out.push_back({name.AsString(), std::string(k), 0});
      }
      ++out[last].count;
    }
  });
  std::stable_sort(out.begin(), out.end(), [](const Category& a, const Category& b) {
    return textfold::Fold(a.name) < textfold::Fold(b.name);
  });
  return out;
}

void ForEachInCategory(dbf::DbfTable& base, const std::string& key,
                       const std::function<void()>& visit) {
  WithIndex(base, kCategoryTag, [&](bool tag_open) {
    if (!tag_open) {
      db::Field& category = base.FieldByName(kCategoryTag);
      std::string text;
      for (base.First(); !base.Eof(); base.Next()) {
        if (category.AsStringView(&text) == key) visit();
      }
      return;
    }
    // Records of equal keys come in the order of their entries; the visit
    // goes in record order, through the physical order.
    base.SetRange(db::Value(key), db::Value(key));
    std::vector<int> records;
    for (base.First(); !base.Eof(); base.Next()) records.push_back(base.PhysicalRecNo());
    base.CancelRange();
    base.SetIndexName("");
    std::sort(records.begin(), records.end());
    for (const int r : records) {
      base.SetRecNo(r);
      visit();
    }
  });
}

int SearchTitlesInCategory(dbf::DbfTable& base, const std::string& key,
                           std::string_view folded_fragment, const HitSink& hit) {
  db::Field& searched = base.FieldByName(kBaseTitles.searched);
  db::Field& title = base.FieldByName(kBaseTitles.title);
  db::Field& number = base.FieldByName(kBaseTitles.number);
  std::string searched_text, title_text, number_text;
  int k = 0;
  ForEachInCategory(base, key, [&] {
    if (textfold::TitleContains(searched.AsStringView(&searched_text), folded_fragment)) {
      hit(title.AsStringView(&title_text), number.AsStringView(&number_text));
      ++k;
    }
  });
  return k;
}

std::vector<Listed> CategoryListing(dbf::DbfTable& base, const std::string& key) {
  struct Entry {
    std::string folded;
    Listed listed;
  };
  std::vector<Entry> entries;
  db::Field& title = base.FieldByName(kBaseTitles.title);
  db::Field& number = base.FieldByName(kBaseTitles.number);
  ForEachInCategory(base, key, [&] {
    std::string t = title.AsString();
    entries.push_back({textfold::Fold(t), {std::move(t), number.AsString()}});
  });
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.folded != b.folded) return a.folded < b.folded;
    return a.listed.title < b.listed.title;
  });
  std::vector<Listed> out;
  out.reserve(entries.size());
  for (Entry& e : entries) out.push_back(std::move(e.listed));
  return out;
}

}  // namespace collection
