// Process entry: the application title, the main window (whose creation runs
// the start-up and tells whether to go on), the hidden about window, and the
// event loop; or, with the options of app/commandline.h, an import or export
// without any window.
//
// With MIJOTIN_MESSAGES=stderr in the environment, messages and error reports
// are written to standard error, one per line, instead of being shown in boxes
// that wait for a click: for runs without anyone at the screen.
#include <QByteArray>
#include <QString>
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

}  // namespace

int main(int argc, char** argv) {
  // The exchange options (--import, --export-recettes ...) run without a window.
  if (const int status = commandline::Run(argc, argv); status >= 0) return status;
  // The title also names the user's data directory, so it comes first.
  QCoreApplication::setApplicationName(QStringLiteral("Mijotin2"));
  Application app(argc, argv);
  if (qgetenv("MIJOTIN_MESSAGES") == "stderr") {
    seams::SetMessageBox(std::make_unique<StderrMessageBox>());
    seams::SetErrorReport(std::make_unique<StderrErrorReport>());
  }

  TForm1 form1;
  if (form1.Startup().quit) return form1.Startup().exit_code;
  Tapropos apropos(&form1);
  apropos.hide();
  form1.SetApropos(&apropos);
  form1.show();
  return app.exec();
}
