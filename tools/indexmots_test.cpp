// The word index shipped with the sample collection, against a scan of all
// its texts, and the tool that writes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include "dbf/dbf.h"
#include "recipes/fulltext.h"
#include "recipes/wordindex.h"

namespace {

// Checks the index in two ways against the collection in the build tree, which the fixture opens
// read-only for each test. The first test folds each title and text once, then compares the record
// numbers found through the index with those of a plain pattern scan. The second runs the tool as
// a separate process and compares the files byte for byte, then has it fail on a missing table.
const std::string kSample = std::string(MIJOTIN_BINARY_DIR) + "/app/";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ShippedWordIndex : public ::testing::Test {
 protected:
  void SetUp() override {
    base_.SetFilePath(kSample);
    base_.SetTableName("recettebase.dbf");
    base_.SetReadOnly(true);
    base_.Open();
  }
  dbf::DbfTable base_;
};

TEST_F(ShippedWordIndex, FindsWhatAScanOfEveryTextFinds) {
  const auto index = wordindex::WordIndex::Open(kSample + wordindex::kFileName, base_);
  // Every folded title and text, and words drawn from them.
  std::vector<std::pair<textfold::FoldedText, textfold::FoldedText>> texts;
  std::vector<int> records;
  for (base_.First(); !base_.Eof(); base_.Next()) {
    texts.emplace_back(textfold::FoldedText(base_.FieldByName("TITREMIN").AsString()),
                       textfold::FoldedText(base_.FieldByName("RECETTE").AsString()));
    records.push_back(base_.PhysicalRecNo());
  }
  ASSERT_EQ(texts.size(), 10600u);
  // The fixed seed repeats the same draw on the same collection, so a word that fails comes up
  // again.
  std::mt19937 random(30);
  std::set<std::string> words;
  while (words.size() < 300) {
    const auto& [title, text] = texts[random() % texts.size()];
    // A non-zero remainder, three draws in four, takes the text; zero takes the title.
    const std::vector<std::string_view> in =
        fulltext::TextWords(random() % 4 ? text.View() : title.View());
    // An empty list would make the modulo below divide by zero.
    if (in.empty()) continue;
    std::string w(in[random() % in.size()]);
    // Now and then the singular of a plural (or a word cut short).
    if (random() % 5 == 0 && (w.ends_with("s") || w.ends_with("x"))) w.pop_back();
    // The set drops repeats, so the loop runs on until 300 different words are held.
    if (w.size() > 2) words.insert(w);
  }
  for (const std::string& w : words) {
    const fulltext::Query query(w);
    ASSERT_EQ(query.Words().size(), 1u) << w;
    std::vector<int64_t> scanned;
    for (size_t i = 0; i < texts.size(); ++i) {
      if (query.Words()[0].pattern.FoundIn(texts[i].first) ||
          query.Words()[0].pattern.FoundIn(texts[i].second))
        scanned.push_back(records[i]);
    }
    std::vector<int64_t> indexed;
    for (const fulltext::Match& m : index->Search(query, base_)) indexed.push_back(m.record);
    // Only which records are found matters here, not the order in which the search returns them.
    std::sort(indexed.begin(), indexed.end());
    EXPECT_EQ(indexed, scanned) << w;
  }
}

TEST_F(ShippedWordIndex, TheToolWritesTheSameBytes) {
  const std::string out = testing::TempDir() + "indexmots_test.mots";
  const std::string command = std::string(INDEXMOTS_PATH) + " --base " + kSample +
                              "recettebase.dbf --out " + out + " >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_TRUE(ReadFile(out) == ReadFile(kSample + wordindex::kFileName));
  // The file must go, or the last check could not tell that the failing run creates none.
  std::filesystem::remove(out);
  EXPECT_NE(std::system((std::string(INDEXMOTS_PATH) + " --base /nonexistent/x.dbf --out " + out +
                         " 2>/dev/null")
                            .c_str()),
            0);
  EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
