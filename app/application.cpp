#include "app/application.h"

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
