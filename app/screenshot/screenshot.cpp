// Saves a picture of the main window after a title search, for the README.
//
//   mijotin_screenshot OUT.png [FRAGMENT]
//
// Run it in the directory that holds listecroisee.txt, with a display (the
// project's scripts/screenshot starts one with Xvfb). The window looks for the
// collection as the application does.
#include <QApplication>
#include <QLineEdit>
#include <QPixmap>
#include <QTimer>
#include <cstdio>

#include "app/unit1.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: mijotin_screenshot OUT.png [FRAGMENT]\n");
    return 2;
  }
  QApplication app(argc, argv);
  const QString out = QString::fromLocal8Bit(argv[1]);
  const QString fragment = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("TARTE");

  TForm1 form;
  form.show();
  form.activateWindow();
  int status = 1;
  QTimer::singleShot(300, [&] {
    form.rechercheedit->setText(fragment);
    form.chercherecette();
    QTimer::singleShot(300, [&] {
      status = form.grab().save(out) ? 0 : 1;
      if (status != 0) std::fprintf(stderr, "cannot write %s\n", qPrintable(out));
      app.quit();
    });
  });
  app.exec();
  return status;
}
