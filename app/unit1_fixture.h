// Test fixtures of the main window: small base tables and files.
#pragma once

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <string>
#include <vector>

#include "dbf/dbf.h"

struct FixtureRecipe {
  int64_t num;
  const char* title;  // as written; the upper-case title is derived
  const char* text;
};

// Writes recettebase.dbf (level 4, with its memo file) into `dir`.
inline void WriteBase(const QString& dir, const std::vector<FixtureRecipe>& recipes) {
  dbf::DbfTable t;
  t.SetFilePath(dir.toStdString() + "/");
  t.SetTableName("recettebase.dbf");
  t.SetTableLevel(4);
  db::FieldDefs& defs = t.FieldDefs();
  defs.Clear();
  defs.Add("NUM", db::ftLargeint, 10);
  defs.Add("TITREMIN", db::ftString, 60);
  defs.Add("TITREMAJ", db::ftString, 60);
  defs.Add("CAT_MIN", db::ftString, 21);
  defs.Add("CAT_MAJ", db::ftString, 21);
  defs.Add("RECETTE", db::ftMemo);
  t.CreateTable();
  t.Open();
  for (const FixtureRecipe& r : recipes) {
    t.Append();
    t.FieldByName("NUM").SetAsInteger(r.num);
    t.FieldByName("TITREMIN").SetAsString(r.title);
    t.FieldByName("TITREMAJ").SetAsString(QString::fromUtf8(r.title).toUpper().toStdString());
    t.FieldByName("CAT_MIN").SetAsString("Desserts");
    t.FieldByName("CAT_MAJ").SetAsString("DESSERTS");
    t.FieldByName("RECETTE").SetAsString(r.text);
    t.Post();
  }
  t.Close();
}

inline bool WriteFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// The standard output of a tool, or an empty text when it fails.
inline QString RunTool(const QString& tool, const QStringList& args) {
  QProcess process;
  process.start(tool, args);
  if (!process.waitForFinished(30000) || process.exitCode() != 0) return QString();
  return QString::fromUtf8(process.readAllStandardOutput());
}
