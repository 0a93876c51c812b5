// The main window under a stream of random user input: clicks on its controls,
// double, middle and right clicks, typed text with accented letters, editing
// and navigation keys, Ctrl+V and Shift+Insert, tab switches, splitter drags,
// resizes, clipboard changes, and now and then a quit and a fresh start. The
// window runs over a copy of the sample collection with a fresh user
// configuration directory; message boxes and the print dialog answer through
// their seams, the about window and context menus are answered as soon as
// they open. Events go through the window system layer (as from a real
// screen), so focus, popups, shortcuts and modality behave as for a user.
//
// The run fails on a crash, on anything reaching the error report, on any
// change to the collection's files or the cross-reference file, and when the
// fridge list loses its shape (chosen ingredients, then one empty row). It
// names the seed and the event number; replay with
//
//   MIJOTIN_MONKEY_SEED=S MIJOTIN_MONKEY_EVENTS=N app/unit1_monkey_test
//
// The suite runs 2000 events from seed 19; MIJOTIN_MONKEY_EVENTS=100000 is the
// long run.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "app/application.h"
#include "app/dbcontrols.h"
#include "app/seams.h"
#include "app/stringgrid.h"
#include "app/unit1.h"
#include "app/unit2.h"

namespace {

// What a fatal signal prints: the run and the event being sent.
char g_where[512] = "monkey: before the first event\n";

void OnFatalSignal(int sig) {
  ssize_t ignored = ::write(STDERR_FILENO, g_where, std::strlen(g_where));
  (void)ignored;
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// A widget as the failure messages name it: its class and the name of it or
// of its nearest named parent.
QString Describe(const QWidget* w) {
  if (!w) return QStringLiteral("nothing");
  const QWidget* named = w;
  while (named && named->objectName().isEmpty()) named = named->parentWidget();
  return QStringLiteral("%1 in %2")
      .arg(w->metaObject()->className(), named ? named->objectName() : QStringLiteral("?"));
}

uint64_t EnvNumber(const char* name, uint64_t fallback) {
  bool ok = false;
  const qulonglong v = qEnvironmentVariable(name).toULongLong(&ok);
  return ok ? v : fallback;
}

// Messages are answered at once and counted.
class CountingMessageBox : public seams::MessageBox {
 public:
  void Show(const QString&) override { ++shown; }
  bool Ask(const QString&) override { return ++shown % 2 == 0; }
  long shown = 0;
};

// Answers the print dialog from the run's random stream: mostly cancel,
// sometimes print to a PDF file.
class RandomPrintDialog : public seams::PrintDialog {
 public:
  RandomPrintDialog(std::mt19937* rng, QString pdf) : rng_(rng), pdf_(std::move(pdf)) {}
  bool Execute(QPrinter& printer) override {
    const bool accept = (*rng_)() % 4 == 0;
    seams::RecordingPrintDialog answer(accept, pdf_);
    return answer.Execute(printer);
  }

 private:
  std::mt19937* rng_;
  QString pdf_;
};

// Answers the file dialogs from the run's random stream: mostly cancel,
// sometimes an export to a scratch file or an import of a fixture.
class RandomFileDialog : public seams::FileDialog {
 public:
  RandomFileDialog(std::mt19937* rng, QString dir) : rng_(rng), dir_(std::move(dir)) {}
  QString SaveFileName(const QString&, const QString&, const QString&) override {
    const uint32_t pick = (*rng_)() % 6;
    return pick == 0 ? dir_ + "/export.json" : pick == 1 ? dir_ + "/export.csv" : QString();
  }
  Choice OpenFiles(const QString&, const QString&) override {
    const QString fixtures = QStringLiteral(MIJOTIN_SOURCE_DIR "/testdata/exchange/");
    if ((*rng_)() % 4 != 0) return {};
    return {{fixtures + "web_graph.json", fixtures + "mealmaster_cp850.mmf", dir_ + "/export.json"},
            QString()};
  }

 private:
  std::mt19937* rng_;
  QString dir_;
};

// The collection's files, whose contents must never change. Contents are
// hashed at the start, again whenever a file's size or modification time
// moves, and on demand.
class WatchedFiles {
 public:
  explicit WatchedFiles(QString dir) : dir_(std::move(dir)) {
    for (const QString& name : Names()) {
      stamps_[name] = StampOf(name);
      hashes_[name] = HashOf(name);
    }
  }

  bool Holds(const QString& name) const { return hashes_.count(name) != 0; }

  // What changed since the start, or an empty text.
  QString Check(bool rehash_all) {
    const QStringList names = Names();
    QStringList changed;
    for (const QString& name : names)
      if (!Holds(name)) changed << name + " (new)";
    for (const auto& [name, hash] : hashes_) {
      if (!names.contains(name)) {
        changed << name + " (removed)";
        continue;
      }
      const Stamp stamp = StampOf(name);
      if (!rehash_all && stamp == stamps_[name]) continue;
      stamps_[name] = stamp;
      if (HashOf(name) != hash) changed << name;
    }
    return changed.isEmpty() ? QString() : "the collection's files changed: " + changed.join(", ");
  }

 private:
  struct Stamp {
    qint64 size = -1;
    qint64 mtime_ns = 0;
    bool operator==(const Stamp&) const = default;
  };

  QStringList Names() const {
    return QDir(dir_).entryList({"recettebase.*", "listecroisee.txt"}, QDir::Files);
  }
  Stamp StampOf(const QString& name) const {
    struct stat st {};
    if (::stat(QFile::encodeName(dir_ + "/" + name).constData(), &st) != 0) return {};
    return {st.st_size, qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
  }
  QByteArray HashOf(const QString& name) const {
    QFile file(dir_ + "/" + name);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (file.open(QIODevice::ReadOnly)) hash.addData(&file);
    return hash.result();
  }

  QString dir_;
  std::map<QString, QByteArray> hashes_;
  std::map<QString, Stamp> stamps_;
};

}  // namespace

class MonkeyTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanupTestCase();
  void randomEvents();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void StartWindow();
  void StopWindow();
  QString CheckState(WatchedFiles& collection, bool rehash_all);

  uint32_t Below(uint32_t n) { return n == 0 ? 0 : rng_() % n; }
  bool OneIn(uint32_t n) { return Below(n) == 0; }
  QWidget* RandomControl();
  QPoint RandomPointIn(const QWidget* w);
  QString RandomText();
  QString SendOne();
  QString Click(Qt::MouseButton button, bool twice);
  QString Key();
  QString Type();
  QString SwitchTab();
  QString Resize();
  QString DragSplitter();
  QString ChangeClipboard();

  QTemporaryDir dir_;
  QString collection_;
  QString saved_cwd_;
  std::mt19937 rng_;
  CountingMessageBox* box_ = nullptr;
  seams::RecordingErrorReport* errors_ = nullptr;
  std::unique_ptr<TForm1> form_;
  std::unique_ptr<Tapropos> apropos_;
  int starts_ = 0;
};

void MonkeyTest::initTestCase() {
  QVERIFY(dir_.isValid());
  collection_ = dir_.filePath("collection");
  QVERIFY(QDir().mkpath(collection_));
  QVERIFY(QDir().mkpath(dir_.filePath("config")));
  const QDir built(QStringLiteral(MIJOTIN_BINARY_DIR "/app"));
  QStringList files = built.entryList({"recettebase.*"}, QDir::Files);
  QVERIFY2(files.contains("recettebase.dbf"), "build the sample collection first");
  files << "listecroisee.txt";
  for (const QString& f : files)
    QVERIFY2(QFile::copy(built.filePath(f), collection_ + "/" + f), qPrintable(f));

  qputenv("XDG_CONFIG_HOME", dir_.filePath("config").toUtf8());
  saved_cwd_ = QDir::currentPath();
  QVERIFY(QDir::setCurrent(collection_));

  box_ = new CountingMessageBox;
  seams::SetMessageBox(std::unique_ptr<seams::MessageBox>(box_));
  errors_ = new seams::RecordingErrorReport;
  seams::SetErrorReport(std::unique_ptr<seams::ErrorReport>(errors_));
  seams::SetPrintDialog(std::make_unique<RandomPrintDialog>(&rng_, dir_.filePath("recette.pdf")));
  seams::SetFileDialog(std::make_unique<RandomFileDialog>(&rng_, dir_.path()));
  QGuiApplication::clipboard()->setMimeData(new QMimeData);  // an empty clipboard
  qApp->installEventFilter(this);

  for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) ::signal(sig, OnFatalSignal);
}

void MonkeyTest::cleanupTestCase() {
  qApp->removeEventFilter(this);
  StopWindow();
  QDir::setCurrent(saved_cwd_);
  seams::SetMessageBox(nullptr);
  seams::SetErrorReport(nullptr);
  seams::SetPrintDialog(nullptr);
  seams::SetFileDialog(nullptr);
}

// Modal windows and menus wait for an answer inside the event that opened
// them: answer them at the next turn of the loop. A menu triggers one of its
// enabled actions, or none.
bool MonkeyTest::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::Show) return false;
  if (auto* menu = qobject_cast<QMenu*>(watched)) {
    QTimer::singleShot(0, menu, [this, menu] {
      QList<QAction*> actions;
      for (QAction* a : menu->actions())
        if (a->isEnabled() && !a->isSeparator()) actions << a;
      const uint32_t pick = Below(uint32_t(actions.size()) + 1);
      QPointer<QAction> chosen = pick < actions.size() ? actions[pick] : nullptr;
      menu->close();
      if (chosen) chosen->trigger();
    });
  } else if (auto* dialog = qobject_cast<QDialog*>(watched); dialog && dialog->isModal()) {
    QTimer::singleShot(0, dialog, &QDialog::reject);
  }
  return false;
}

void MonkeyTest::StartWindow() {
  form_ = std::make_unique<TForm1>(TForm1::BaseDirectories{collection_.toStdString() + "/"});
  apropos_ = std::make_unique<Tapropos>(form_.get());
  apropos_->hide();
  form_->SetApropos(apropos_.get());
  form_->show();
  form_->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(form_.get()));
  QVERIFY(form_->basetrouvee);
  ++starts_;
}

void MonkeyTest::StopWindow() {
  apropos_.reset();
  form_.reset();
}

// An empty text when all is well, else what went wrong.
QString MonkeyTest::CheckState(WatchedFiles& collection, bool rehash_all) {
  if (!errors_->shown.isEmpty()) return "error report: " + errors_->shown.join(" | ");
  if (QString changed = collection.Check(rehash_all); !changed.isEmpty()) return changed;
  if (form_) {
    const StringGrid* fridge = form_->listefrigo;
    const int n = fridge->RowCount();
    if (n < 1 || !fridge->Cell(0, n - 1).isEmpty())
      return "the fridge list does not end with its empty row";
    for (int r = 0; r + 1 < n; ++r)
      if (fridge->Cell(0, r).isEmpty())
        return QStringLiteral("the fridge list has an empty ingredient in row %1").arg(r);
  }
  return QString();
}

// A control of the window: mostly one of the named controls on show, else any
// visible widget.
QWidget* MonkeyTest::RandomControl() {
  QList<QWidget*> candidates;
  const bool named_only = !OneIn(4);
  for (QWidget* w : form_->findChildren<QWidget*>()) {
    if (!w->isVisible() || w->width() <= 0 || w->height() <= 0) continue;
    if (w == form_->quitterbouton) continue;  // quitting has its own, rarer event
    if (named_only && w->objectName().isEmpty()) continue;
    candidates << w;
  }
  if (candidates.isEmpty()) return form_.get();
  QWidget* w = candidates[Below(uint32_t(candidates.size()))];
  if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) return area->viewport();
  return w;
}

QPoint MonkeyTest::RandomPointIn(const QWidget* w) {
  const QPoint local(int(Below(uint32_t(w->width()))), int(Below(uint32_t(w->height()))));
  return w->mapTo(form_.get(), local);
}

QString MonkeyTest::RandomText() {
  static const QStringList kWords = {
      "TARTE", "tarte", "poulet", "Crème brûlée", "GÂTEAU", "soupe", "œufs", "pâte",
      "Ça",    "à",     " ",      "1234",         "ÉPICÉ",  "'",     "\"",   "naïf"};
  static const QString kLetters =
      QStringLiteral("abcdefghijklmnopqrstuvwxyzàâäçéèêëîïôöùûüÿœæÀÂÇÉÈÊËÎÏÔŒÙÛÜ  -'0123456789");
  if (OneIn(2)) return kWords[Below(uint32_t(kWords.size()))];
  QString text;
  const uint32_t length = 1 + Below(12);
  for (uint32_t i = 0; i < length; ++i) text += kLetters[Below(uint32_t(kLetters.size()))];
  return text;
}

QString MonkeyTest::Click(Qt::MouseButton button, bool twice) {
  QWidget* target = RandomControl();
  const QPoint at = RandomPointIn(target);
  static const Qt::KeyboardModifiers kModifiers[] = {Qt::NoModifier, Qt::NoModifier, Qt::NoModifier,
                                                     Qt::ShiftModifier, Qt::ControlModifier};
  const Qt::KeyboardModifiers modifiers = kModifiers[Below(5)];
  QWindow* window = form_->windowHandle();
  if (twice)
    QTest::mouseDClick(window, button, modifiers, at);
  else
    QTest::mouseClick(window, button, modifiers, at);
  static const char* const kButtons[] = {"", "left", "right", "", "middle"};
  return QStringLiteral("%1 %2click at (%3,%4) on %5")
      .arg(kButtons[button & 7], twice ? "double " : "")
      .arg(at.x())
      .arg(at.y())
      .arg(Describe(target));
}

QString MonkeyTest::Key() {
  static const struct {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char* name;
  } kKeys[] = {
      {Qt::Key_Return, Qt::NoModifier, "Return"},
      {Qt::Key_Enter, Qt::KeypadModifier, "Enter"},
      {Qt::Key_Tab, Qt::NoModifier, "Tab"},
      {Qt::Key_Backtab, Qt::ShiftModifier, "Shift+Tab"},
      {Qt::Key_Up, Qt::NoModifier, "Up"},
      {Qt::Key_Down, Qt::NoModifier, "Down"},
      {Qt::Key_Left, Qt::NoModifier, "Left"},
      {Qt::Key_Right, Qt::NoModifier, "Right"},
      {Qt::Key_Down, Qt::ShiftModifier, "Shift+Down"},
      {Qt::Key_PageUp, Qt::NoModifier, "Page Up"},
      {Qt::Key_PageDown, Qt::NoModifier, "Page Down"},
      {Qt::Key_Home, Qt::NoModifier, "Home"},
      {Qt::Key_End, Qt::NoModifier, "End"},
      {Qt::Key_Home, Qt::ControlModifier, "Ctrl+Home"},
      {Qt::Key_End, Qt::ControlModifier, "Ctrl+End"},
      {Qt::Key_Escape, Qt::NoModifier, "Escape"},
      {Qt::Key_Delete, Qt::NoModifier, "Delete"},
      {Qt::Key_Backspace, Qt::NoModifier, "Backspace"},
      {Qt::Key_Space, Qt::NoModifier, "Space"},
      {Qt::Key_V, Qt::ControlModifier, "Ctrl+V"},
      {Qt::Key_Insert, Qt::ShiftModifier, "Shift+Insert"},
      {Qt::Key_A, Qt::ControlModifier, "Ctrl+A"},
      {Qt::Key_C, Qt::ControlModifier, "Ctrl+C"},
      {Qt::Key_X, Qt::ControlModifier, "Ctrl+X"},
      {Qt::Key_Z, Qt::ControlModifier, "Ctrl+Z"},
      {Qt::Key_Tab, Qt::ControlModifier, "Ctrl+Tab"},
      {Qt::Key_PageDown, Qt::ControlModifier, "Ctrl+Page Down"},
      {Qt::Key_F2, Qt::NoModifier, "F2"},
      {Qt::Key_Menu, Qt::NoModifier, "Menu"},
  };
  const auto& k = kKeys[Below(std::size(kKeys))];
  QTest::keyClick(form_->windowHandle(), k.key, k.modifiers);
  return QStringLiteral("key %1 to %2").arg(k.name, Describe(QApplication::focusWidget()));
}

// Typed text, one character at a time, as a keyboard with accented keys sends
// it.
QString MonkeyTest::Type() {
  const QString text = RandomText();
  QWindow* window = form_->windowHandle();
  for (const QChar c : text) {
    const QChar upper = c.toUpper();
    const Qt::Key key = upper.unicode() < 0x100 ? Qt::Key(upper.unicode()) : Qt::Key_unknown;
    const Qt::KeyboardModifiers modifiers = c.isUpper() ? Qt::ShiftModifier : Qt::NoModifier;
    QTest::sendKeyEvent(QTest::Click, window, key, QString(c), modifiers);
  }
  return QStringLiteral("typing \"%1\" to %2").arg(text, Describe(QApplication::focusWidget()));
}

QString MonkeyTest::SwitchTab() {
  QTabBar* bar = form_->PageControl1->tabBar();
  const int tab = int(Below(uint32_t(bar->count())));
  const QPoint at = bar->mapTo(form_.get(), bar->tabRect(tab).center());
  QTest::mouseClick(form_->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
  return QStringLiteral("click on tab %1").arg(tab);
}

QString MonkeyTest::Resize() {
  const QSize size(100 + int(Below(1500)), 80 + int(Below(1100)));
  form_->resize(size);
  QCoreApplication::processEvents();
  return QStringLiteral("resize to %1x%2").arg(size.width()).arg(size.height());
}

QString MonkeyTest::DragSplitter() {
  QSplitter* splitter = form_->PairSplitter1;
  QWidget* handle = splitter->handle(1);
  if (!handle || !handle->isVisible()) return QStringLiteral("no splitter handle");
  const QPoint from = handle->mapTo(form_.get(), handle->rect().center());
  const QPoint to(int(Below(uint32_t(qMax(1, form_->width())))), from.y());
  QWindow* window = form_->windowHandle();
  QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, from);
  QTest::mouseMove(window, (from + to) / 2);
  QTest::mouseMove(window, to);
  QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, to);
  return QStringLiteral("splitter dragged to x=%1").arg(to.x());
}

// The clipboard emptied (its owner quit), or holding text.
QString MonkeyTest::ChangeClipboard() {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (OneIn(2)) {
    clipboard->setMimeData(new QMimeData);
    return QStringLiteral("clipboard emptied");
  }
  const QString text = OneIn(4) ? RandomText().repeated(1 + int(Below(2000))) : RandomText();
  clipboard->setText(text);
  return QStringLiteral("clipboard holds %1 characters").arg(text.size());
}

// Sends one random event and says what it was.
QString MonkeyTest::SendOne() {
  const uint32_t roll = Below(1000);
  if (roll < 300) return Click(Qt::LeftButton, false);
  if (roll < 380) return Click(Qt::LeftButton, true);
  if (roll < 410) return Click(Qt::MiddleButton, false);
  if (roll < 430) return Click(Qt::RightButton, false);
  if (roll < 680) return Key();
  if (roll < 820) return Type();
  if (roll < 890) return SwitchTab();
  if (roll < 930) return Resize();
  if (roll < 950) return DragSplitter();
  if (roll < 975) {
    QTest::mouseMove(form_->windowHandle(), RandomPointIn(form_.get()));
    return QStringLiteral("mouse moved");
  }
  if (roll < 998) return ChangeClipboard();
  QTest::mouseClick(form_->quitterbouton, Qt::LeftButton);
  return QStringLiteral("quit button");
}

void MonkeyTest::randomEvents() {
  const uint64_t seed = EnvNumber("MIJOTIN_MONKEY_SEED", 19);
  const int events = int(EnvNumber("MIJOTIN_MONKEY_EVENTS", 2000));
  rng_.seed(uint32_t(seed));
  WatchedFiles collection(collection_);
  QVERIFY(collection.Holds("recettebase.dbf"));
  QElapsedTimer clock;
  clock.start();

  StartWindow();
  if (QTest::currentTestFailed()) return;
  std::vector<QString> recent;  // the last events sent, for the failure message
  for (int i = 1; i <= events; ++i) {
    std::snprintf(g_where, sizeof g_where,
                  "monkey: fatal signal at seed %llu, event %d, after %s (replay with "
                  "MIJOTIN_MONKEY_SEED=%llu MIJOTIN_MONKEY_EVENTS=%d)\n",
                  static_cast<unsigned long long>(seed), i,
                  recent.empty() ? "the start" : recent.back().toUtf8().left(200).constData(),
                  static_cast<unsigned long long>(seed), i);
    const QString what = SendOne();
    QCoreApplication::processEvents();
    // A closed menu or dialog gives the activation back to the window, as a
    // window manager does; the offscreen platform leaves it where it was.
    if (form_ && form_->isVisible() && !QApplication::activePopupWidget() &&
        QApplication::activeWindow() != form_.get()) {
      form_->activateWindow();
      QCoreApplication::processEvents();
    }
    if (recent.size() == 10) recent.erase(recent.begin());
    recent.push_back(what);

    if (form_ && !form_->isVisible()) {  // quit: the tables are closed, start again
      if (form_->Dbf1.Active()) QFAIL("the window closed with its base table open");
      StopWindow();
      StartWindow();
      if (QTest::currentTestFailed()) return;
    }
    const QString fault = CheckState(collection, i % 500 == 0 || i == events);
    if (!fault.isEmpty()) {
      QString history;
      for (const QString& e : recent) history += "\n  " + e;
      QFAIL(qPrintable(QStringLiteral("seed %1, event %2: %3\nlast events:%4\nreplay with "
                                      "MIJOTIN_MONKEY_SEED=%1 MIJOTIN_MONKEY_EVENTS=%2")
                           .arg(seed)
                           .arg(i)
                           .arg(fault, history)));
    }
  }
  StopWindow();
  std::snprintf(g_where, sizeof g_where, "monkey: after the last event\n");
  QCOMPARE(CheckState(collection, true), QString());
  // Written directly: the test log drops messages once the platform's warnings
  // pass its limit.
  std::fprintf(stderr,
               "monkey: seed %llu, %d events in %.1f s, %d window starts, %ld messages shown\n",
               static_cast<unsigned long long>(seed), events, clock.elapsed() / 1000.0, starts_,
               box_->shown);
}

int main(int argc, char** argv) {
  // A long run outlasts the default limit of one test function; the suite
  // bounds the default run itself.
  if (qEnvironmentVariableIsEmpty("QTEST_FUNCTION_TIMEOUT"))
    qputenv("QTEST_FUNCTION_TIMEOUT", "86400000");
  Application app(argc, argv);
  MonkeyTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "unit1_monkey_test.moc"
