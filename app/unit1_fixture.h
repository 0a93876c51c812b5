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
#include "recipes/collection_testutil.h"

struct FixtureRecipe {
  int64_t num;
  const char* title;  // as written; the upper-case title is derived
  const char* text;
};

// Writes recettebase.dbf (level 4, with its memo file) into `dir`, every
// recipe in the category "Desserts".
inline void WriteBase(const QString& dir, const std::vector<FixtureRecipe>& recipes,
                      bool indexed = false) {
  std::vector<TestRecipe> rows;
  for (const FixtureRecipe& r : recipes)
    rows.push_back({r.num, r.title, "Desserts", r.text,
                    QString::fromUtf8(r.title).toUpper().toStdString(), "DESSERTS"});
  WriteTestBase(dir.toStdString() + "/", rows, indexed);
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
