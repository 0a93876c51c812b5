// Saves a picture of the main window after a title search, for the README.
//
//   mijotin_screenshot OUT.png [FRAGMENT] [TAB]
//
// Run it in the directory that holds listecroisee.txt, with a display (the
// project's scripts/screenshot starts one with Xvfb). The window looks for the
// collection as the application does. TAB (0, 1 or 2) is the tab shown after
// the search; the base tab by default.
#include <QApplication>
#include <QLineEdit>
#include <QPixmap>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "app/unit1.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: mijotin_screenshot OUT.png [FRAGMENT] [TAB]\n");
    return 2;
  }
  QApplication app(argc, argv);
  const QString out = QString::fromLocal8Bit(argv[1]);
  const QString fragment = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("TARTE");
  const int tab = argc > 3 ? std::atoi(argv[3]) : 0;

  TForm1 form;
  form.show();
  form.activateWindow();
  int status = 1;
  QTimer::singleShot(300, [&] {
    form.rechercheedit->setText(fragment);
    form.chercherecette();
    form.PageControl1->setCurrentIndex(tab);
    QTimer::singleShot(300, [&] {
      status = form.grab().save(out) ? 0 : 1;
      if (status != 0) std::fprintf(stderr, "cannot write %s\n", qPrintable(out));
      app.quit();
    });
  });
  app.exec();
  return status;
}
