// Set-up shared by the benchmarks of the main window: they run offscreen in
// the directory of the sample collection, with messages recorded, not shown,
// and user tables in a scratch configuration home.
// A window over the collection looks recipes up by NUM through the NUM tag of
// its production index; a window over IndexlessCollection does it by scanning.
#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>
#include <string>

#include "app/seams.h"
#include "app/unit1.h"

namespace bench {

// Enters `dir` (the build's app/ directory when empty) and checks that it holds
// the sample collection. Returns the directory, or an empty string after an
// error message.
inline std::string EnterSampleDirectory(std::string dir) {
  if (dir.empty()) dir = MIJOTIN_BINARY_DIR "/app";
  if (!QDir::setCurrent(QString::fromStdString(dir)) ||
      !QFile::exists(QStringLiteral("recettebase.dbf"))) {
    std::fprintf(stderr, "no recettebase.dbf in %s (build the sample collection first)\n",
                 dir.c_str());
    return {};
  }
  seams::SetMessageBox(std::make_unique<seams::RecordingMessageBox>());
  // The windows create their user tables in a scratch configuration home,
  // never in the user's own.
  static QTemporaryDir config_home;
  qputenv("XDG_CONFIG_HOME", config_home.path().toUtf8());
  return dir;
}

// Where a window looks for the collection: `dir` only.
inline TForm1::BaseDirectories Directories(const std::string& dir) {
  return {dir + "/"};
}

// The collection of `dir` without its production index: a temporary directory
// with links to the table and its memo file, removed with the object.
class IndexlessCollection {
 public:
  explicit IndexlessCollection(const std::string& dir) {
    for (const char* name : {"recettebase.dbf", "recettebase.dbt"}) {
      if (!QFile::link(QString::fromStdString(dir + "/" + name), temp_.filePath(name)))
        std::fprintf(stderr, "cannot link %s into %s\n", name, qPrintable(temp_.path()));
    }
  }
  std::string Dir() const { return temp_.path().toStdString(); }

 private:
  QTemporaryDir temp_;
};

}  // namespace bench
