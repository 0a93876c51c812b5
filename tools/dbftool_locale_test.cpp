// dbftool takes the user's locale: under the French one (decimal comma) its
// dumps and index keys must read as under the C locale.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "dbf/dbf.h"
#include "dbf/locale_testutil.h"
#include "tools/dbftool_testutil.h"

namespace {

namespace fs = std::filesystem;

// The child process inherits these variables. They are removed again after the run, so the locale
// doesn't leak into later commands.
dbftool_test::Result InLocale(const char* locale, const std::string& args) {
  ::setenv("LOCPATH", locale_test::FrenchLocaleDir().c_str(), 1);
  ::setenv("LC_ALL", locale, 1);
  dbftool_test::Result r = dbftool_test::Run(args);
  ::unsetenv("LC_ALL");
  ::unsetenv("LOCPATH");
  return r;
}

TEST(DbftoolLocaleTest, NumbersReadTheSameUnderTheFrenchLocale) {
  // Without the locale a program falls back to the C one, both runs would agree and the test would
  // prove nothing; hence this check and the probe below.
  ASSERT_FALSE(locale_test::FrenchLocaleDir().empty()) << "localedef could not make the locale";
  // The locale is really there: the shell's printf writes a comma under it.
  const std::string probe =
      "LOCPATH=" + locale_test::FrenchLocaleDir() + " LC_ALL=fr_FR.UTF-8 /usr/bin/printf %.1f 1.5";
  FILE* p = popen(probe.c_str(), "r");
  char buf[16] = {};
  // Reads at most 15 bytes, so the zeroed buffer stays terminated for the string comparison.
  ASSERT_GT(fread(buf, 1, sizeof buf - 1, p), 0u);
  pclose(p);
  ASSERT_STREQ(buf, "1,5");

  char tmpl[] = "/tmp/dbftool_locale_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = std::string(tmpl) + "/";
  {
    dbf::DbfTable t;
    t.SetFilePath(dir);
    t.SetTableName("prix.dbf");
    t.SetTableLevel(4);
    t.FieldDefs().Add("prix", db::ftFloat, 10).precision = 2;
    t.FieldDefs().Add("qte", db::ftInteger, 6);
    t.CreateTable();
    t.SetExclusive(true);
    t.Open();
    // Covers a fraction, a negative value below one, and a number large enough to show a thousands
    // separator.
    for (const char* v : {"12.5", "-0.75", "1234.56"}) {
      t.Append();
      t.FieldByName("prix").SetAsString(v);
      t.FieldByName("qte").SetAsString("7");
      t.Post();
    }
    t.AddIndex("PRIX", "PRIX", {});
    // The same expression in both formats, because MDX and NDX numeric keys are decoded by
    // different code.
    t.AddIndex("prix.ndx", "PRIX", {});
  }
  for (const std::string& args :
       {"dump " + dir + "prix.dbf", "index " + dir + "prix.mdx --keys PRIX",
        "index " + dir + "prix.ndx --keys PRIX"}) {
    SCOPED_TRACE(args);
    const dbftool_test::Result c = InLocale("C", args);
    const dbftool_test::Result fr = InLocale("fr_FR.UTF-8", args);
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(fr.status, 0);
    // Searched as a substring, so 12.50 would match too. These checks on the C output keep the
    // final comparison from passing on two equally wrong texts.
    EXPECT_NE(c.out.find("12.5"), std::string::npos) << c.out;
    EXPECT_NE(c.out.find("-0.75"), std::string::npos) << c.out;
    EXPECT_EQ(fr.out, c.out);
  }
  fs::remove_all(dir);
}

}  // namespace
