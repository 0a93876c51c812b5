/*
 * Wraps Qt's event delivery in a try block and, in a separate static step, installs the qtbase
 * catalogue from Qt's translations directory.
 */
#include "app/application.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <exception>

#include "app/seams.h"

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

bool Application::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    seams::errorReport().Show(e);
    return false;
  }
}

bool Application::LoadQtTranslations(QCoreApplication* app) {
  auto* translator = new QTranslator(app);
  if (!translator->load(QLocale(QLocale::French, QLocale::France), QStringLiteral("qtbase"),
                        QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    // app already owns the translator as its parent, but an unused one would otherwise stay
    // allocated until app goes.
    delete translator;
    return false;
  }
  return QCoreApplication::installTranslator(translator);
}
