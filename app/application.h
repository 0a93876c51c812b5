// The application object. Qt must never see an exception leave an event
// handler: notify() catches every std::exception that escapes one and shows its
// message through the standard error report (seams::errorReport()), then the
// event loop goes on. Handlers themselves catch nothing.
//
// Also what the process sets up before its first window: the desktop file id
// and Qt's own texts in French.
#pragma once

#include <QApplication>

class Application : public QApplication {
  Q_OBJECT

 public:
  // The desktop file's id (without ".desktop") and the AppStream component's:
  // it is also the window's class on X11 and its app id on Wayland, which is
  // how docks match the window to its icon.
  static constexpr const char* kDesktopFileId = "io.github.mijotin2.mijotin2";

  Application(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;

  // Installs Qt's French translation (dialogs, standard buttons, context menus)
  // whatever the locale, since every other text of the program is French, from
  // Qt's translations directory. Returns false, leaving Qt's English texts,
  // when it is not installed.
  static bool LoadQtTranslations(QCoreApplication* app);
};
