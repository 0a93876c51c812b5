/*
 * Keeps one replaceable object for each kind of dialog the application shows, and implements the
 * ones that use Qt. An accessor goes through a process-wide slot, which builds the Qt
 * implementation when nothing is installed; a setter replaces the content of the same slot. Tests
 * must therefore install their recorder before the code under test asks for the dialog.
 */
#include "app/seams.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QRegularExpression>

#include "recipes/tablemessages.h"

namespace seams {
namespace {

// Owns the object installed for one interface. The default is built on first use and again after
// set(nullptr), so get() has an object to return in both cases.
template <typename Interface, typename QtImpl>
struct Slot {
  std::unique_ptr<Interface> installed;
  Interface& get() {
    if (!installed) installed = std::make_unique<QtImpl>();
    return *installed;
  }
  // The previous object is destroyed here, so references from get() and raw pointers kept by a
  // test must not be used afterwards.
  void set(std::unique_ptr<Interface> next) { installed = std::move(next); }
};

// The static inside the function is built at the first call, so the slot is ready even for a
// caller that runs during static initialisation. The other slot functions work the same way.
Slot<MessageBox, QtMessageBox>& MessageBoxSlot() {
  static Slot<MessageBox, QtMessageBox> slot;
  return slot;
}

Slot<ErrorReport, QtErrorReport>& ErrorReportSlot() {
  static Slot<ErrorReport, QtErrorReport> slot;
  return slot;
}

Slot<PrintDialog, QtPrintDialog>& PrintDialogSlot() {
  static Slot<PrintDialog, QtPrintDialog> slot;
  return slot;
}

Slot<FileDialog, QtFileDialog>& FileDialogSlot() {
  static Slot<FileDialog, QtFileDialog> slot;
  return slot;
}

}  // namespace

// Passes the explained text to the virtual Show(QString), so an implementation has only that one
// to override.
void ErrorReport::Show(const std::exception& e) {
  Show(QString::fromStdString(tablemessages::Explain(e)));
}

// A label wraps at spaces only: a long run without one (a path, a long search
// text) gets break opportunities that show nothing.
QString Wrappable(const QString& text) {
  constexpr int kLongestRun = 40;
  QString out;
  out.reserve(text.size() + text.size() / kLongestRun);
  int run = 0;
  for (QChar c : text) {
    run = c.isSpace() ? 0 : run + 1;
    // The break goes before the character that would be the 41st of its run, and that character
    // starts the new run, hence 1 and not 0. A run of 81 characters gets breaks before the 41st
    // and the 81st; one of 40 gets none.
    if (run > kLongestRun) {
      out += QChar(0x200B);
      run = 1;
    }
    out += c;
  }
  return out;
}

MessageBox& messageBox() {
  return MessageBoxSlot().get();
}
ErrorReport& errorReport() {
  return ErrorReportSlot().get();
}
PrintDialog& printDialog() {
  return PrintDialogSlot().get();
}
FileDialog& fileDialog() {
  return FileDialogSlot().get();
}

void SetMessageBox(std::unique_ptr<MessageBox> box) {
  MessageBoxSlot().set(std::move(box));
}
void SetErrorReport(std::unique_ptr<ErrorReport> report) {
  ErrorReportSlot().set(std::move(report));
}
void SetPrintDialog(std::unique_ptr<PrintDialog> dialog) {
  PrintDialogSlot().set(std::move(dialog));
}
void SetFileDialog(std::unique_ptr<FileDialog> dialog) {
  FileDialogSlot().set(std::move(dialog));
}

void QtMessageBox::Show(const QString& text) {
  QMessageBox::information(QApplication::activeWindow(), QApplication::applicationDisplayName(),
                           Wrappable(text), QMessageBox::Ok);
}

bool QtMessageBox::Ask(const QString& question) {
  QMessageBox box(QMessageBox::Question, QApplication::applicationDisplayName(),
                  Wrappable(question), QMessageBox::Yes | QMessageBox::No,
                  QApplication::activeWindow());
  box.button(QMessageBox::Yes)->setText(QStringLiteral("&Oui"));
  box.button(QMessageBox::No)->setText(QStringLiteral("&Non"));
  // Enter, Escape and closing the box all answer "Non", so only a deliberate choice returns true.
  box.setDefaultButton(QMessageBox::No);
  box.setEscapeButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

void QtErrorReport::Show(const QString& message) {
  QMessageBox::warning(QApplication::activeWindow(), QApplication::applicationDisplayName(),
                       Wrappable(message), QMessageBox::Ok);
}

bool QtPrintDialog::Execute(QPrinter& printer) {
  QPrintDialog dialog(&printer, QApplication::activeWindow());
  return dialog.exec() == QDialog::Accepted;
}

QString QtFileDialog::SaveFileName(const QString& caption, const QString& suggested,
                                   const QString& filter) {
  QFileDialog dialog(QApplication::activeWindow(), caption, suggested, filter);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
  QString path = dialog.selectedFiles().first();
  // "*.csv" of "CSV (*.csv)": the suffix of the filter chosen.
  static const QRegularExpression pattern(QStringLiteral("\\*\\.(\\w+)"));
  const QRegularExpressionMatch m = pattern.match(dialog.selectedNameFilter());
  // With "CSV (*.csv)" chosen, "notes" becomes "notes.csv", while "notes.txt" keeps its suffix. A
  // filter such as "Tous (*)" has no suffix to match and leaves the name as typed.
  if (QFileInfo(path).suffix().isEmpty() && m.hasMatch()) path += "." + m.captured(1);
  return path;
}

FileDialog::Choice QtFileDialog::OpenFiles(const QString& caption, const QString& filter) {
  QFileDialog dialog(QApplication::activeWindow(), caption, QString(), filter);
  dialog.setFileMode(QFileDialog::ExistingFiles);
  // Qt's own dialog, so that the encoding field can join its layout.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  // The dialog is the parent of both new widgets and deletes them when it goes out of scope. The
  // object name set below is how seams_test.cpp finds the field.
  auto* encoding = new QComboBox(&dialog);
  encoding->setObjectName(QStringLiteral("encodage"));
  encoding->addItems({QStringLiteral("Automatique"), QStringLiteral("UTF-8"),
                      QStringLiteral("CP850"), QStringLiteral("CP1252")});
  auto* label = new QLabel(QStringLiteral("Encodage :"), &dialog);
  label->setBuddy(encoding);
  if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
    const int row = grid->rowCount();
    grid->addWidget(label, row, 0);
    grid->addWidget(encoding, row, 1);
  }
  if (dialog.exec() != QDialog::Accepted) return {};
  // The first entry, "Automatique", is returned as an empty string, which leaves the choice to the
  // import. The other entries are returned as shown, so their text is also the value the caller
  // gets.
  return {dialog.selectedFiles(),
          encoding->currentIndex() == 0 ? QString() : encoding->currentText()};
}

bool RecordingPrintDialog::Execute(QPrinter& printer) {
  // Counted before the answer is looked at, so cancelled calls count too.
  ++calls;
  if (accept_ && !pdf_file_.isEmpty()) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf_file_);
  }
  return accept_;
}

}  // namespace seams
