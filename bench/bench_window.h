// Set-up shared by the benchmarks of the main window: they run offscreen in
// the directory of the sample collection, with messages recorded, not shown.
#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <cstdio>
#include <memory>
#include <string>

#include "app/seams.h"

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
  return dir;
}

}  // namespace bench
