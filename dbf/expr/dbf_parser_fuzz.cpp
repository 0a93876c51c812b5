// Compiles arbitrary texts against a small in-memory table and evaluates them
// over two records, in raw mode and again in the filter's settings. Anything
// but success or the engine's error is a finding.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dbf/expr/dbf_parser.h"

namespace {

// Record 0 stays as InitRecord leaves it, so empty fields are covered; record 1 gets a value in
// each field but the memo.
struct Table {
  Table() {
    file.SetStream(std::make_shared<dbf::MemoryStream>());
    file.SetMode(dbf::pfMemoryCreate);
    file.SetDbfVersion(dbf::xBaseIV);
    file.Open();
    dbf::DbfFieldDefs defs(dbf::xBaseIV);
    defs.Add("NAME", db::ftString, 8);
    defs.Add("NUM", db::ftLargeint, 12);
    defs.Add("QTY", db::ftInteger, 5);
    defs.Add("PRICE", db::ftFloat, 8, 2);
    defs.Add("BORN", db::ftDate);
    defs.Add("OK", db::ftBoolean);
    defs.Add("NOTES", db::ftMemo);
    defs.Add("STR", db::ftString, 3);
    file.FinishCreate(defs, 512);
    for (int i = 0; i < 2; ++i) {
      records[i].resize(size_t(file.RecordLength()));
      file.InitRecord(records[i].data());
    }
    Set(1, "NAME", std::string("Crème"));
    // This lies below the 32-bit range, so large-integer arithmetic is exercised.
    Set(1, "NUM", int64_t(-9000000000));
    Set(1, "QTY", int64_t(0));
    Set(1, "PRICE", -0.5);
    Set(1, "BORN", 45351.0);
    Set(1, "OK", true);
    Set(1, "STR", std::string("ab"));
  }

  void Set(int i, const char* name, dbf::FieldValue v) {
    // The name must be one of the fields defined in the constructor.
    const dbf::DbfFieldDef* def = file.GetFieldDefByName(name);
    file.SetFieldData(*def, def->FieldType(), &v, records[i].data());
  }

  dbf::DbfFile file;
  std::vector<uint8_t> records[2];
};

// The results are dropped; only the reading and evaluating matter.
void Evaluate(dbf::DbfParser& p, Table& t) {
  for (auto& r : t.records) p.ExtractFromBuffer(r.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built once and shared by all inputs, while each input gets its own parser, so settings do not
  // carry over.
  static Table table;
  std::string text(reinterpret_cast<const char*>(data), size);
  dbf::DbfParser parser(table.file);
  try {
    parser.ParseExpression(text);
    Evaluate(parser, table);
    // The mode change keeps the compiled steps, but the two setters after it compile the text
    // again and can throw, so they stay inside the try.
    parser.SetStringFieldMode(dbf::sfmTranslatedTrimmed);
    parser.SetPartialMatch(true);
    Evaluate(parser, table);
    parser.SetCaseInsensitive(false);
    Evaluate(parser, table);
  } catch (const dbf::EDbfError&) {
  }
  return 0;
}
