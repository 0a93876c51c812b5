// Test fixtures of the main window: small base tables and files.
#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/dbcontrols.h"
#include "app/seams.h"
#include "app/unit1.h"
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

// The scratch place of a window test: under a temporary directory, install/
// holds the base table, work/ (the working directory while it lasts) the
// cross-reference file, config/ (XDG_CONFIG_HOME, unless another is given) the
// user's tables; the message box and the error report record. Window settings
// go to the temporary directory too.
struct WindowWorkplace {
  void Enter(const std::vector<FixtureRecipe>& recipes, const QByteArray& listecroisee,
             const QString& config = QString()) {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    for (const char* sub : {"install", "work", "config"}) QVERIFY(QDir(dir_->path()).mkdir(sub));
    dirs_ = {dir_->filePath("install").toStdString() + "/",
             dir_->filePath("exe").toStdString() + "/"};
    WriteBase(dir_->filePath("install"), recipes);
    QVERIFY(WriteFile(dir_->filePath("work/listecroisee.txt"), listecroisee));
    saved_cwd_ = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir_->filePath("work")));
    config_ = config.isEmpty() ? dir_->filePath("config") : config;
    qputenv("XDG_CONFIG_HOME", config_.toUtf8());
    box_ = new seams::RecordingMessageBox;
    seams::SetMessageBox(std::unique_ptr<seams::MessageBox>(box_));
    errors_ = new seams::RecordingErrorReport;
    seams::SetErrorReport(std::unique_ptr<seams::ErrorReport>(errors_));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir_->filePath("settings"));
  }

  // The window over the workplace's collection, shown and activated.
  std::unique_ptr<TForm1> OpenWindow() {
    auto form = std::make_unique<TForm1>(dirs_);
    form->show();
    form->FormActivate();
    QCoreApplication::processEvents();
    return form;
  }

  // Selects a row of the base recipe list, as a click does.
  static void ShowBaseRow(TForm1& form, int row) {
    form.PageControl1->setCurrentIndex(0);
    form.dblisterecette->setCurrentIndex(form.dblisterecette->model()->index(row, 0));
    QCoreApplication::processEvents();
  }

  void Leave() {
    QDir::setCurrent(saved_cwd_);
    seams::SetMessageBox(nullptr);
    seams::SetErrorReport(nullptr);
    seams::SetPrintDialog(nullptr);
    seams::SetFileDialog(nullptr);
    dir_.reset();
  }

  std::unique_ptr<QTemporaryDir> dir_;
  QString config_;
  QString saved_cwd_;
  seams::RecordingMessageBox* box_ = nullptr;
  seams::RecordingErrorReport* errors_ = nullptr;
  TForm1::BaseDirectories dirs_;
};
