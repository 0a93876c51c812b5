// The application object. Qt must never see an exception leave an event
// handler: notify() catches every std::exception that escapes one and shows its
// message through the standard error report (seams::errorReport()), then the
// event loop goes on. Handlers themselves catch nothing.
#pragma once

#include <QApplication>

class Application : public QApplication {
  Q_OBJECT

 public:
  Application(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};
