// Saves a picture of the main window after a title search, for the README.
//
//   mijotin_screenshot OUT.png [FRAGMENT] [TAB]
//
// Run it in the directory that holds listecroisee.txt, with a display (the
// project's scripts/screenshot starts one with Xvfb) and XDG_CONFIG_HOME
// pointing at a scratch directory: the pictures store what they show in the
// user's tables there. The window looks for the collection as the application
// does. TAB is the tab shown: 0 (the default) the base recipes, the first hit
// rated and commented; 1 the personal book, three recipes stored through the
// editor and the search run on them; 2 the ingredient search. Messages are
// not shown.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "app/seams.h"
#include "app/unit1.h"
#include "db/db_numtext.h"

namespace {

class SilentMessageBox : public seams::MessageBox {
 public:
  void Show(const QString&) override {}
  bool Ask(const QString&) override { return false; }
};

struct Sample {
  const char* title;
  int category;
  const char* author;
  const char* text;
};

const Sample kPersonal[] = {
    {"GRATIN DE COURGETTES", 5, "Paul",
     "Couper les courgettes en rondelles.\nLes disposer dans un plat beurré, couvrir de crème "
     "et de fromage râpé.\nCuire 35 minutes à 180 °C."},
    {"SOUPE À L'OIGNON", 1, "Paul", "Faire fondre les oignons.\nMouiller au bouillon."},
    {"TARTE AUX POMMES DE MAMIE", 10, "Mamie Jeanne",
     "Étaler la pâte brisée dans un moule beurré.\nÉplucher 6 pommes, les couper en fines "
     "lamelles et les disposer en rosace.\nSaupoudrer de sucre vanillé.\n\nCuire 40 minutes "
     "à 200 °C."},
};

// Types and stores the personal samples through the editor.
void StorePersonalSamples(TForm1& form) {
  for (const Sample& s : kPersonal) {
    form.newsrecetteboutonClick();
    form.mestitre->setText(QString::fromUtf8(s.title));
    form.categoriebox->setCurrentIndex(s.category);
    form.auteuredit->setText(QString::fromUtf8(s.author));
    form.mesmemo->setPlainText(QString::fromUtf8(s.text));
    form.mesenregboutonClick();
  }
}

void RateShownRecipe(TForm1& form) {
  form.note4->setChecked(true);
  form.comkerlam->setPlainText(
      QString::fromUtf8("Très bonne, à refaire.\nUn peu moins de sucre la prochaine fois."));
  form.enregkerlamboutonClick();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: mijotin_screenshot OUT.png [FRAGMENT] [TAB]\n");
    return 2;
  }
  QApplication app(argc, argv);
  seams::SetMessageBox(std::make_unique<SilentMessageBox>());
  const QString out = QString::fromLocal8Bit(argv[1]);
  const QString fragment = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("TARTE");
  const int tab = argc > 3 ? int(db::LeadingInt(argv[3])) : 0;

  TForm1 form;
  form.show();
  form.activateWindow();
  int status = 1;
  QTimer::singleShot(300, [&] {
    if (tab == 1) {
      form.PageControl1->setCurrentIndex(1);
      StorePersonalSamples(form);
    }
    form.rechercheedit->setText(fragment);
    form.chercherecette();
    if (tab == 0) RateShownRecipe(form);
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
