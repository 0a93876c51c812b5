// The about window `apropos` (class Tapropos): a modal box with the banner, the
// version, and three read-only tabs: the description of the application, the
// GNU GPL version 2 in an unofficial French translation, and its English
// original. Created hidden once at start-up; the main window shows it with
// exec(), which returns when "Fermer" or the window manager closes it. The tab
// last selected stays selected from one showing to the next.
#pragma once

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QWidget;

class Tapropos : public QDialog {
  Q_OBJECT

 public:
  explicit Tapropos(QWidget* parent = nullptr);

  // The about text, line by line.
  static QString AboutText();

  QWidget* Panel1;  // top panel: the banner
  QLabel* Image1;
  QWidget* Panel2;  // bottom panel: version and close button
  QLabel* Label1;
  QPushButton* Button1;
  QTabWidget* PageControl1;
  QWidget* TabSheet1;  // "A propos de Mijotin"
  QPlainTextEdit* Memo3;
  QWidget* TabSheet2;  // French licence
  QPlainTextEdit* Memo1;
  QWidget* TabSheet3;  // English licence
  QPlainTextEdit* Memo2;

 private slots:
  void Button1Click();
};
