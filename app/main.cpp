// Process entry: with the options of app/commandline.h, an import or export
// without any window; else the application title, the desktop file id, Qt's
// French texts, then the main window (whose creation runs the start-up and
// tells whether to go on), the hidden about window, and the event loop.
//
// With MIJOTIN_MESSAGES=stderr in the environment, messages and error reports
// are written to standard error, one per line, instead of being shown in boxes
// that wait for a click: for runs without anyone at the screen.
//
// With MIJOTIN_CHECK_STARTUP=1, the process ends as soon as its window is on
// the screen: status 0 after writing the path of the collection it opened to
// standard output, 1 when it found no collection. It checks an install.
#include <QByteArray>
#include <QGuiApplication>
#include <QString>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <memory>

#include "app/application.h"
#include "app/commandline.h"
#include "app/seams.h"
#include "app/unit1.h"
#include "app/unit2.h"

namespace {

// Questions are written like messages and answered "Non": nobody is there to
// agree to a change.
class StderrMessageBox : public seams::MessageBox {
 public:
  void Show(const QString& text) override {
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
    std::fflush(stderr);
  }
  bool Ask(const QString& question) override {
    Show(question);
    return false;
  }
};

class StderrErrorReport : public seams::ErrorReport {
 public:
  using seams::ErrorReport::Show;
  void Show(const QString& message) override {
    std::fprintf(stderr, "%s\n", message.toUtf8().constData());
    std::fflush(stderr);
  }
};

// Ends the event loop once the window is exposed (see MIJOTIN_CHECK_STARTUP),
// waiting at most about ten seconds for it.
void EndOnceShown(TForm1* form) {
  auto* timer = new QTimer(form);
  auto tries = std::make_shared<int>(0);
  QObject::connect(timer, &QTimer::timeout, form, [form, timer, tries] {
    const QWindow* window = form->windowHandle();
    if (!(window && window->isExposed()) && ++*tries < 500) return;
    timer->stop();
    if (!(window && window->isExposed())) {
      std::fprintf(stderr, "the window was not shown\n");
      QCoreApplication::exit(1);
    } else if (!form->basetrouvee) {
      QCoreApplication::exit(1);
    } else {
      std::printf("%s\n", form->Dbf1.FullTableName().c_str());
      std::fflush(stdout);
      QCoreApplication::exit(0);
    }
  });
  timer->start(20);
}

// The window and its event loop; returns the process's exit status.
int RunWindow(Application& app) {
  TForm1 form1;
  if (form1.Startup().quit) return form1.Startup().exit_code;
  Tapropos apropos(&form1);
  apropos.hide();
  form1.SetApropos(&apropos);
  form1.show();
  if (qgetenv("MIJOTIN_CHECK_STARTUP") == "1") EndOnceShown(&form1);
  return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
  // The exchange options (--import, --export-recettes ...) run without a window.
  if (const int status = commandline::Run(argc, argv); status >= 0) return status;
  // The title also names the user's data directory, so it comes first.
  QCoreApplication::setApplicationName(QStringLiteral("Mijotin2"));
  Application app(argc, argv);
  QGuiApplication::setDesktopFileName(QString::fromLatin1(Application::kDesktopFileId));
  Application::LoadQtTranslations(&app);
  if (qgetenv("MIJOTIN_MESSAGES") == "stderr") {
    seams::SetMessageBox(std::make_unique<StderrMessageBox>());
    seams::SetErrorReport(std::make_unique<StderrErrorReport>());
  }
  return RunWindow(app);
}
