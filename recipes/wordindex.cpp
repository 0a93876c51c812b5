/*
 * Turns a table's title and text fields into an inverted index held in one string, and answers
 * full-text queries from such a file. Build tallies words record by record, sorts them and lays
 * out the sections; Open reads them back and has Check validate them before a caller gets the
 * object. From then on entries_ points into bytes_, and Find, Union and Search use it without
 * further tests. Search goes back to the table only for hyphenated query words. SearchCollection
 * chooses between the index and a full scan, then filters by category and fetches titles and
 * numbers.
 */
#include "recipes/wordindex.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <unordered_map>

#include "dbf/io/dbf_common.h"
#include "recipes/collection.h"
#include "recipes/replacefile.h"
#include "recipes/wordindex_format.h"

namespace wordindex {
namespace format {

// Build and Check must agree on this value, so a change here makes existing index files fail to
// open. Mixing in the size keeps apart inputs that pad to the same words, such as 3 bytes and the
// same 3 followed by a zero.
uint64_t Checksum(const void* data, size_t size) {
  constexpr uint64_t kPrime = 0x100000001b3ULL;
  uint64_t h = 0xcbf29ce484222325ULL ^ size;
  const auto* p = static_cast<const uint8_t*>(data);
  size_t i = 0;
  for (; i + 8 <= size; i += 8) h = (h ^ dbf::GetLE64(p + i)) * kPrime;
  uint8_t last[8] = {};
  // Takes the 0 to 7 bytes left over: 12 bytes make one turn of the loop and leave 4. For a
  // multiple of 8 the word stays zero and still gets its round.
  std::memcpy(last, p + i, size - i);
  h = (h ^ dbf::GetLE64(last)) * kPrime;
  h ^= h >> 29;
  h *= 0xbf58476d1ce4e5b9ULL;
  return h ^ (h >> 32);
}

}  // namespace format

namespace {

// Seven bits go out at a time, lowest first, the top bit set while more follow. 300 becomes 0xAC
// 0x02: the cast keeps the low byte of 300 | 0x80, and 300 >> 7 is 2.
void PutVarint(std::string* out, uint32_t v) {
  while (v >= 0x80) {
    out->push_back(char(v | 0x80));
    v >>= 7;
  }
  out->push_back(char(v));
}

// Reads a varint of at most 32 bits from [*p, end); false when it runs past
// the end or is too long.
bool GetVarint(const uint8_t** p, const uint8_t* end, uint32_t* v) {
  uint32_t result = 0;
  // Shifts 0 to 28 allow five bytes, as many as PutVarint needs for 32 bits. On failure *p may
  // have moved, but *v is untouched.
  for (int shift = 0; shift <= 28; shift += 7) {
    if (*p == end) return false;
    const uint8_t byte = *(*p)++;
    result |= uint32_t(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) {
      *v = result;
      return true;
    }
  }
  return false;
}

// One word's postings while they are made.
struct PostingList {
  std::string bytes;
  uint32_t last = 0;
  uint32_t count = 0;
  // Records must come in rising order, once each, because the unsigned gap to the previous one is
  // stored: 5 and 9 are written as 5 and 4.
  void Add(uint32_t record, uint32_t title, uint32_t text) {
    PutVarint(&bytes, record - last);
    PutVarint(&bytes, title);
    PutVarint(&bytes, text);
    last = record;
    ++count;
  }
};

struct Places {
  uint32_t title = 0;
  uint32_t text = 0;
};

// The parts of a folded word joined by hyphens.
std::vector<std::string_view> Parts(std::string_view word) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  // Runs one past the last character so that the final part is closed too: in "chou-fleur" the
  // hyphen at 4 yields "chou" and the end at 10 yields "fleur". Two hyphens in a row give an empty
  // part.
  for (size_t i = 0; i <= word.size(); ++i) {
    if (i < word.size() && word[i] != '-') continue;
    parts.push_back(word.substr(start, i - start));
    start = i + 1;
  }
  return parts;
}

// Counts the words of one folded text, and the parts of its hyphenated words.
void CountWords(std::string_view folded, bool title,
                std::unordered_map<std::string, Places>* counts) {
  std::string key;
  for (const std::string_view w : fulltext::TextWords(folded)) {
    Places& p = (*counts)[std::string(w)];
    ++(title ? p.title : p.text);
    if (w.find('-') == std::string_view::npos) continue;
    for (const std::string_view part : Parts(w)) {
      // The leading hyphen gives parts keys of their own, so a lookup of plain "fleur" does not
      // count places inside "chou-fleur".
      key.assign("-").append(part);
      Places& q = (*counts)[key];
      ++(title ? q.title : q.text);
    }
  }
}

[[noreturn]] void Refuse(const std::string& path, const std::string& reason) {
  throw Refused(path + ": " + reason);
}

}  // namespace

uint64_t TableHeaderSum(const dbf::DbfTable& base) {
  const dbf::DbfFile* file = base.GetDbfFile();
  return format::Checksum(file->Header(), size_t(file->HeaderSize()));
}

std::string Build(dbf::DbfTable& base) {
  namespace f = format;
  db::Field& title = base.FieldByName(fulltext::kBaseFields.title);
  db::Field& text = base.FieldByName(fulltext::kBaseFields.text);
  std::unordered_map<std::string, PostingList> lists;
  std::unordered_map<std::string, Places> counts;
  textfold::FoldedText folded;
  std::string title_text, body;
  // PostingList::Add needs rising record numbers, so this walk must follow physical order.
  for (base.First(); !base.Eof(); base.Next()) {
    // Title and text of one record share this tally, so a word yields one posting per record
    // however often it occurs.
    counts.clear();
    folded.Assign(title.AsStringView(&title_text));
    CountWords(folded.View(), true, &counts);
    base.ReadBlobText(text, &body);
    folded.Assign(body);
    CountWords(folded.View(), false, &counts);
    const auto record = uint32_t(base.PhysicalRecNo());
    for (const auto& [word, places] : counts) lists[word].Add(record, places.title, places.text);
  }

  std::vector<const std::pair<const std::string, PostingList>*> words;
  words.reserve(lists.size());
  for (const auto& entry : lists) words.push_back(&entry);
  // Strings compare as unsigned bytes, the same order Check verifies and Find searches by.
  std::sort(words.begin(), words.end(), [](auto* a, auto* b) { return a->first < b->first; });

  std::string directory(words.size() * f::kEntrySize, '\0');
  std::string pool, postings;
  for (size_t i = 0; i < words.size(); ++i) {
    const auto& [word, list] = *words[i];
    char* e = directory.data() + i * f::kEntrySize;
    // Offsets count from the start of their own section and are taken before the word is appended:
    // with "ail" first, the next word gets offset 3.
    dbf::PutLE64(e + f::kWordOffset, pool.size());
    dbf::PutLE32(e + f::kWordLength, uint32_t(word.size()));
    dbf::PutLE32(e + f::kPostingCount, list.count);
    dbf::PutLE64(e + f::kPostingsOffset, postings.size());
    dbf::PutLE64(e + f::kPostingsLength, list.bytes.size());
    pool += word;
    postings += list.bytes;
  }
  std::string out(f::kHeaderSize, '\0');
  out += directory;
  out += pool;
  out += postings;
  // Taken only after the last append, since growing the string could move its buffer.
  char* h = out.data();
  std::memcpy(h + f::kMagicOffset, f::kMagic, sizeof f::kMagic);
  dbf::PutLE32(h + f::kRecordCountOffset, uint32_t(base.GetDbfFile()->RecordCount()));
  dbf::PutLE64(h + f::kTableHeaderSumOffset, TableHeaderSum(base));
  dbf::PutLE32(h + f::kWordCountOffset, uint32_t(words.size()));
  dbf::PutLE64(h + f::kPoolSizeOffset, pool.size());
  dbf::PutLE64(h + f::kPostingsSizeOffset, postings.size());
  // The sum leaves out the header, so the field that receives it is not part of its own input.
  dbf::PutLE64(h + f::kBodySumOffset,
               f::Checksum(out.data() + f::kHeaderSize, out.size() - f::kHeaderSize));
  return out;
}

void Write(const std::string& path, dbf::DbfTable& base) {
  // Build finishes before ReplaceFile is called, so an exception while reading the table leaves
  // the existing file alone.
  replacefile::ReplaceFile(path, Build(base));
}

std::unique_ptr<WordIndex> WordIndex::Open(const std::string& path, const dbf::DbfTable& base) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Refuse(path, "no such file or not readable");
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) Refuse(path, "read error");
  // The bytes must be in their final place before Check runs, because entries_ will point into
  // them.
  std::unique_ptr<WordIndex> index(new WordIndex(std::move(bytes)));
  index->Check(path, base);
  return index;
}

std::unique_ptr<WordIndex> WordIndex::TryOpen(const std::string& path, const dbf::DbfTable& base,
                                              std::string* refusal) {
  // Only Refused becomes a null result; other exceptions, such as running out of memory, reach the
  // caller.
  try {
    return Open(path, base);
  } catch (const Refused& e) {
    *refusal = e.what();
    return nullptr;
  }
}

void WordIndex::Check(const std::string& path, const dbf::DbfTable& base) {
  namespace f = format;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes_.data());
  const size_t size = bytes_.size();
  // The size is tested first so that the header reads below stay in range.
  if (size < f::kHeaderSize ||
      std::memcmp(data + f::kMagicOffset, f::kMagic, sizeof f::kMagic) != 0)
    Refuse(path, "not a word index");
  const uint32_t records = dbf::GetLE32(data + f::kRecordCountOffset);
  if (records != base.GetDbfFile()->RecordCount() ||
      dbf::GetLE64(data + f::kTableHeaderSumOffset) != TableHeaderSum(base))
    Refuse(path, "made from another collection");
  const uint64_t words = dbf::GetLE32(data + f::kWordCountOffset);
  const uint64_t pool_size = dbf::GetLE64(data + f::kPoolSizeOffset);
  const uint64_t postings_size = dbf::GetLE64(data + f::kPostingsSizeOffset);
  const uint64_t body = size - f::kHeaderSize;
  // Bounding each part by body first keeps the product and the sum from wrapping. The parts must
  // fill the body exactly: of 200 bytes, 2 words take 64 and leave 136 for pool and postings.
  if (words > body / f::kEntrySize || pool_size > body || postings_size > body ||
      words * f::kEntrySize + pool_size + postings_size != body)
    Refuse(path, "damaged (sizes)");
  if (f::Checksum(data + f::kHeaderSize, body) != dbf::GetLE64(data + f::kBodySumOffset))
    Refuse(path, "damaged (checksum)");

  const uint8_t* directory = data + f::kHeaderSize;
  const char* pool = reinterpret_cast<const char*>(directory + words * f::kEntrySize);
  const uint8_t* postings = directory + words * f::kEntrySize + pool_size;
  entries_.reserve(words);
  for (uint64_t i = 0; i < words; ++i) {
    const uint8_t* e = directory + i * f::kEntrySize;
    const uint64_t word_at = dbf::GetLE64(e + f::kWordOffset);
    const uint32_t word_length = dbf::GetLE32(e + f::kWordLength);
    const uint64_t at = dbf::GetLE64(e + f::kPostingsOffset);
    const uint64_t length = dbf::GetLE64(e + f::kPostingsLength);
    // Each offset is tested before it is subtracted, so the difference cannot go below zero;
    // adding offset and length instead could wrap.
    if (word_at > pool_size || word_length > pool_size - word_at || at > postings_size ||
        length > postings_size - at)
      Refuse(path, "damaged (directory)");
    Entry entry{std::string_view(pool + word_at, word_length), postings + at,
                postings + at + length, dbf::GetLE32(e + f::kPostingCount)};
    // Strictly rising words rule out duplicates and give Find the order its binary search needs.
    if (entry.word.empty() || (!entries_.empty() && !(entries_.back().word < entry.word)))
      Refuse(path, "damaged (word order)");
    // Every posting decodes inside its bytes, its records rising from 1 to at
    // most the collection's count.
    const uint8_t* p = entry.postings;
    uint32_t record = 0;
    for (uint32_t n = 0; n < entry.count; ++n) {
      uint32_t delta, title, text;
      // The gap is compared with the room left: at record 90 of 100, 10 passes and 11 is refused.
      // A zero gap would repeat a record.
      if (!GetVarint(&p, entry.end, &delta) || !GetVarint(&p, entry.end, &title) ||
          !GetVarint(&p, entry.end, &text) || delta == 0 || delta > records - record)
        Refuse(path, "damaged (postings)");
      record += delta;
    }
    // The count must use up the bytes exactly. Refusing words without postings lets Union read an
    // empty result as "no list yet".
    if (p != entry.end || entry.count == 0) Refuse(path, "damaged (postings)");
    entries_.push_back(entry);
  }
}

const WordIndex::Entry* WordIndex::Find(std::string_view word) const {
  const auto it = std::lower_bound(entries_.begin(), entries_.end(), word,
                                   [](const Entry& e, std::string_view w) { return e.word < w; });
  // lower_bound may stop at the end or at a greater word, so both are ruled out.
  return it != entries_.end() && it->word == word ? &*it : nullptr;
}

int WordIndex::Postings(std::string_view word) const {
  const Entry* e = Find(word);
  return e ? int(e->count) : 0;
}

std::vector<WordIndex::Posting> WordIndex::Union(const std::vector<std::string>& words) const {
  std::vector<Posting> out;
  for (const std::string& w : words) {
    const Entry* e = Find(w);
    if (e == nullptr) continue;
    std::vector<Posting> list;
    list.reserve(e->count);
    const uint8_t* p = e->postings;
    uint32_t record = 0;
    for (uint32_t n = 0; n < e->count; ++n) {
      uint32_t delta = 0, title = 0, text = 0;
      GetVarint(&p, e->end, &delta);  // checked at open
      GetVarint(&p, e->end, &title);
      GetVarint(&p, e->end, &text);
      record += delta;
      list.push_back({record, title, text});
    }
    if (out.empty()) {
      out = std::move(list);
      continue;
    }
    std::vector<Posting> merged;
    merged.reserve(out.size() + list.size());
    size_t i = 0, j = 0;
    // Merges two lists in record order, giving a record found in both a single posting: {3, 7} and
    // {7, 9} make 3, 7, 9. A key passed twice would have its places counted twice.
    while (i < out.size() || j < list.size()) {
      if (j == list.size() || (i < out.size() && out[i].record < list[j].record)) {
        merged.push_back(out[i++]);
      } else if (i == out.size() || list[j].record < out[i].record) {
        merged.push_back(list[j++]);
      } else {
        merged.push_back({out[i].record, out[i].title + list[j].title, out[i].text + list[j].text});
        ++i, ++j;
      }
    }
    out = std::move(merged);
  }
  return out;
}

std::vector<fulltext::Match> WordIndex::Search(const fulltext::Query& query,
                                               dbf::DbfTable& base) const {
  std::vector<fulltext::Match> found;
  // The code below reads per_word[0], so it relies on a query that is not Empty() having at least
  // one word.
  if (query.Empty()) return found;
  // Each word's recipes: exact for a simple word; for a word with hyphens the
  // recipes holding each of its parts, apart or inside a hyphenated word.
  struct Candidates {
    std::vector<Posting> postings;
    const fulltext::Query::Word* checked;  // to be checked in the texts; null when exact
  };
  std::vector<Candidates> per_word;
  for (const fulltext::Query::Word& w : query.Words()) {
    if (w.simple) {
      per_word.push_back({Union(fulltext::Variants(w.folded)), nullptr});
      continue;
    }
    std::vector<Posting> all;
    bool first = true;
    for (const std::string_view p : Parts(w.folded)) {
      std::vector<std::string> keys;
      for (const std::string& v : fulltext::Variants(p)) {
        // Either form of a part will do: "chou-fleur" needs "chou" or "-chou", and "fleur" or
        // "-fleur". That also admits recipes where the parts are unrelated, hence the later check
        // in the texts.
        keys.push_back(v);
        keys.push_back("-" + v);
      }
      std::vector<Posting> part = Union(keys);
      if (first) {
        all = std::move(part);
        first = false;
      } else {
        std::vector<Posting> both;
        // Needs both lists in record order, as Union returns them. The place counts it keeps are
        // those of the first part and go unused, since this word is counted in the texts.
        std::set_intersection(
            all.begin(), all.end(), part.begin(), part.end(), std::back_inserter(both),
            [](const Posting& a, const Posting& b) { return a.record < b.record; });
        all = std::move(both);
      }
    }
    per_word.push_back({std::move(all), &w});
  }
  // Starting from the shortest list keeps found small; every word must match, so the order does
  // not change the result.
  std::sort(per_word.begin(), per_word.end(), [](const Candidates& a, const Candidates& b) {
    return a.postings.size() < b.postings.size();
  });

  // The rarest word's recipes, narrowed by each other word's.
  for (const Posting& p : per_word[0].postings) found.push_back({p.record, 0, 0});
  std::vector<const fulltext::Query::Word*> to_check;
  // The first list is walked again too, because found began with zero counts and its places are
  // added here.
  for (const Candidates& c : per_word) {
    if (c.checked != nullptr) to_check.push_back(c.checked);
    std::vector<fulltext::Match> kept;
    kept.reserve(found.size());
    size_t j = 0;
    for (const fulltext::Match& m : found) {
      while (j < c.postings.size() && c.postings[j].record < m.record) ++j;
      // Both sides rise by record, so j never goes back, and once the list is used up no later
      // match can succeed.
      if (j == c.postings.size()) break;
      if (c.postings[j].record != m.record) continue;
      fulltext::Match k = m;
      if (c.checked == nullptr) {
        // Adds 1 however often the word stands in the title: 2 places there and 3 in the text add
        // 1 here and 5 to occurrences.
        k.title_words += c.postings[j].title > 0;
        k.occurrences += int(c.postings[j].title + c.postings[j].text);
      }
      kept.push_back(k);
    }
    found = std::move(kept);
  }

  // Words with hyphens, checked and counted in the candidates' texts.
  if (!to_check.empty()) {
    db::Field& title = base.FieldByName(fulltext::kBaseFields.title);
    db::Field& text = base.FieldByName(fulltext::kBaseFields.text);
    textfold::FoldedText folded_title, folded_text;
    std::string title_text, body;
    std::vector<fulltext::Match> kept;
    for (fulltext::Match m : found) {
      base.SetRecNo(int(m.record));
      folded_title.Assign(title.AsStringView(&title_text));
      base.ReadBlobText(text, &body);
      folded_text.Assign(body);
      bool all = true;
      for (const fulltext::Query::Word* w : to_check) {
        const int in_title = w->pattern.CountIn(folded_title);
        const int in_text = w->pattern.CountIn(folded_text);
        // One missing word drops the recipe; m is a copy, so counts already added to it are lost
        // with it.
        if (in_title + in_text == 0) {
          all = false;
          break;
        }
        m.title_words += in_title > 0;
        m.occurrences += in_title + in_text;
      }
      if (all) kept.push_back(m);
    }
    found = std::move(kept);
  }
  // Ranking comes last because the steps above rely on record order.
  fulltext::Rank(&found);
  return found;
}

std::vector<fulltext::Match> ScanCollection(dbf::DbfTable& base, const fulltext::Query& query) {
  std::vector<fulltext::Match> found;
  fulltext::Scan(base, fulltext::kBaseFields, query, [&](fulltext::Match* m) {
    // Read from the table's current position, so it must be taken inside the callback, before the
    // scan moves on.
    m->record = base.PhysicalRecNo();
    found.push_back(*m);
  });
  fulltext::Rank(&found);
  return found;
}

std::vector<fulltext::Found> SearchCollection(dbf::DbfTable& base, const WordIndex* index,
                                              const fulltext::Query& query,
                                              const std::string& category) {
  std::vector<fulltext::Match> matches =
      index != nullptr ? index->Search(query, base) : ScanCollection(base, query);
  if (!category.empty() && !matches.empty()) {
    std::vector<int64_t> records;
    // The binary search below needs these numbers rising, which is why the table must be in
    // physical order.
    collection::ForEachInCategory(base, category, [&] { records.push_back(base.PhysicalRecNo()); });
    std::erase_if(matches, [&](const fulltext::Match& m) {
      return !std::binary_search(records.begin(), records.end(), m.record);
    });
  }
  db::Field& title = base.FieldByName(fulltext::kBaseFields.title);
  db::Field& number = base.FieldByName(fulltext::kBaseFields.number);
  std::vector<fulltext::Found> found;
  found.reserve(matches.size());
  for (const fulltext::Match& m : matches) {
    // Follows rank order, so the table jumps between records and ends on the last match.
    base.SetRecNo(int(m.record));
    found.push_back({title.AsString(), number.AsString()});
  }
  return found;
}

}  // namespace wordindex
