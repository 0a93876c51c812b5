// The executable's exchange options, run as a user runs them: exit statuses,
// the summary on standard error, and no window (the runs get a display
// platform that does not exist, which a window would stop on).
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "dbf/dbf.h"
#include "recipes/userdata.h"

namespace {

// What one run left behind; status stays -1 for a run that timed out or crashed.
struct Run {
  int status = -1;
  QString out;
  QString err;
};

// Runs the executable to its end with config as its configuration directory, so each test works on
// tables of its own.
Run Mijotin(const QString& config, const QStringList& args) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_CONFIG_HOME", config);
  env.insert("QT_QPA_PLATFORM", "nowhere");
  p.setProcessEnvironment(env);
  p.start(MIJOTIN_EXE, args);
  // After a minute the default Run goes back, with status -1; destroying the QProcess kills the
  // program if it still runs.
  if (!p.waitForFinished(60000)) return {};
  Run r;
  r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.out = QString::fromUtf8(p.readAllStandardOutput());
  r.err = QString::fromUtf8(p.readAllStandardError());
  return r;
}

// Title, author, category and text of each personal recipe under `config`.
QStringList Book(const QString& config) {
  dbf::DbfTable t;
  userdata::OpenPersonal(t, config.toStdString() + "/Mijotin2/");
  QStringList records;
  for (t.First(); !t.Eof(); t.Next()) {
    QString r;
    for (const char* f : {"TITRE", "AUTEUR", "CATEGORIE", "RECETTE"})
      r += QString::fromStdString(t.FieldByName(f).AsString()) + "|";
    records << r;
  }
  return records;
}

const QString kFixtures = QStringLiteral(MIJOTIN_SOURCE_DIR "/testdata/exchange/");

}  // namespace

class CommandLineTest : public QObject {
  Q_OBJECT

 private slots:
  void importExportAndBackAgain();
  void refusedFilesExitWithOne();
  void usageErrorsExitWithTwo();
  void helpIsPrinted();
};

// Imports into directory a, exports its book and imports that file into directory b: equal records
// in both show that the four fields Book() reads survive the round trip.
void CommandLineTest::importExportAndBackAgain() {
  QTemporaryDir dir;
  const QString a = dir.filePath("a");
  const QString b = dir.filePath("b");
  QVERIFY(QDir().mkdir(a) && QDir().mkdir(b));
  // The encoding comes after the files it concerns, which works because options are gathered
  // before a job runs.
  Run r = Mijotin(a, {"--import", kFixtures + "web_graph.json", kFixtures + "mealmaster_cp850.mmf",
                      "--encoding=cp850"});
  QCOMPARE(r.status, 0);
  QCOMPARE(r.err, QString("3 recettes importées, 0 ignorées\n"));
  const QString book = dir.filePath("livre.json");
  // Two jobs in one run: the book's message is sought within standard error, which holds a message
  // for each job.
  r = Mijotin(a, {"--export-recettes", book, "--export-notes", dir.filePath("notes.csv")});
  QCOMPARE(r.status, 0);
  QVERIFY2(r.err.contains("3 recettes exportées dans « " + book + " »\n"), qPrintable(r.err));
  QVERIFY(QFile::exists(dir.filePath("notes.csv")));
  r = Mijotin(b, {"--import=" + book});
  QCOMPARE(r.status, 0);
  QCOMPARE(Book(b), Book(a));
  // Guards against two empty books comparing equal.
  QCOMPARE(Book(a).size(), 3);
}

void CommandLineTest::refusedFilesExitWithOne() {
  QTemporaryDir dir;
  QFile bad(dir.filePath("casse.json"));
  QVERIFY(bad.open(QIODevice::WriteOnly));
  // The second recipe has no name and is the one ignored, hence "recette 2" in the message:
  // numbering starts at 1.
  bad.write("[{\"@type\": \"Recipe\", \"name\": \"Une\"}, {\"@type\": \"Recipe\"}]");
  bad.close();
  Run r = Mijotin(dir.path(), {"--import", bad.fileName()});
  QCOMPARE(r.status, 1);
  QCOMPARE(r.err, "1 recettes importées, 1 ignorées\n" + bad.fileName() +
                      ", recette 2 : elle n'a pas de nom (name)\n");
  // The missing file comes first to show that a refusal does not stop the files after it. The
  // counts are per run, so the recipe imported above is not in them.
  r = Mijotin(dir.path(), {"--import", dir.filePath("absente.mmf"), kFixtures + "web_single.json"});
  QCOMPARE(r.status, 1);
  QVERIFY2(r.err.startsWith("1 recettes importées, 0 ignorées\n" + dir.filePath("absente.mmf") +
                            " : fichier refusé"),
           qPrintable(r.err));
  // An export into a directory that does not exist.
  r = Mijotin(dir.path(), {"--export-recettes", dir.filePath("non/livre.json")});
  QCOMPARE(r.status, 1);
  QVERIFY2(r.err.startsWith("Écriture du fichier « " + dir.filePath("non/livre.json") +
                            " » impossible : "),
           qPrintable(r.err));
}

void CommandLineTest::usageErrorsExitWithTwo() {
  QTemporaryDir dir;
  // Missing values, a wrong extension, an unknown option after a valid job, an unknown encoding,
  // and an encoding with no job.
  const QList<QStringList> cases = {{"--import"},
                                    {"--export-recettes"},
                                    {"--export-notes", "notes.txt"},
                                    {"--import", "a.json", "--inconnue"},
                                    {"--encoding", "latin9", "--import", "a.json"},
                                    {"--encoding", "cp850"}};
  for (const QStringList& args : cases) {
    const Run r = Mijotin(dir.path(), args);
    QVERIFY2(r.status == 2, qPrintable(args.join(' ') + " -> " + QString::number(r.status)));
    QVERIFY2(r.err.startsWith("mijotin2 : "), qPrintable(r.err));
  }
  // Nothing was made in the user directory.
  QVERIFY(!QFile::exists(dir.filePath("Mijotin2")));
}

void CommandLineTest::helpIsPrinted() {
  QTemporaryDir dir;
  // Help exits before the tables or a window are opened, and its text is on standard output.
  const Run r = Mijotin(dir.path(), {"--help"});
  QCOMPARE(r.status, 0);
  QVERIFY(r.out.startsWith("Usage : mijotin2 [OPTION]..."));
  for (const char* option : {"--export-recettes", "--export-notes", "--import", "--encoding"})
    QVERIFY2(r.out.contains(option), option);
}

// A QCoreApplication is enough: windows would belong to the child process, so the test itself
// needs no display.
QTEST_GUILESS_MAIN(CommandLineTest)
#include "commandline_test.moc"
