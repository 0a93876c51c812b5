// The application's test seams, and only these:
//
//   MessageBox   the simple message box: the text and one OK button. Show()
//                returns when the box is dismissed, and the caller goes on.
//                Ask() shows a question with the buttons "Oui" and "Non"
//                (Alt+O, Alt+N) and returns true for "Oui" (closing the box
//                answers "Non").
//   ErrorReport  the standard error report: shows an error that escaped an
//                event handler, explained in French (recipes/tablemessages.h),
//                or a problem the window met, in a box with a warning icon.
//   PrintDialog  the print dialog: asks the user, returns true when confirmed
//                (false on cancel) and leaves its choices in the given QPrinter.
//   FileDialog   the file dialogs. SaveFileName() asks where to write a file
//                and returns its path (empty on cancel; a name typed without an
//                extension gets the chosen filter's). OpenFiles() asks for
//                files to read and how to read them: the dialog has an
//                "Encodage :" field (automatic, or one of the encodings the
//                import takes); no files on cancel.
//
// Each has a Qt implementation (QtMessageBox, QtErrorReport, QtPrintDialog,
// QtFileDialog),
// installed by default, and a recording implementation for tests, which shows
// nothing and answers at once. Window code always goes through the accessors:
//
//   seams::messageBox().Show("Recette enregistrée");
//   if (!seams::printDialog().Execute(printer)) return;
//
// and a test installs its recorder first:
//
//   auto* box = new seams::RecordingMessageBox;
//   seams::SetMessageBox(std::unique_ptr<seams::MessageBox>(box));
//
// The installed objects are process-wide and live until replaced; passing
// nullptr to a setter restores the Qt implementation. Single-threaded, like
// the rest of the window logic.
#pragma once

#include <QString>
#include <QStringList>
#include <exception>
#include <memory>
#include <utility>

class QPrinter;

namespace seams {

class MessageBox {
 public:
  virtual ~MessageBox() = default;
  virtual void Show(const QString& text) = 0;
  virtual bool Ask(const QString& question) = 0;
};

class ErrorReport {
 public:
  virtual ~ErrorReport() = default;
  virtual void Show(const QString& message) = 0;
  // Shows the French explanation of `e`, which keeps e.what() as its detail.
  void Show(const std::exception& e);
};

class PrintDialog {
 public:
  virtual ~PrintDialog() = default;
  virtual bool Execute(QPrinter& printer) = 0;
};

// `text` with an invisible break point (U+200B) in every run of more than 40
// characters without a space.
QString Wrappable(const QString& text);
class FileDialog {
 public:
  struct Choice {
    QStringList files;
    QString encoding;  // empty: the import chooses
  };
  virtual ~FileDialog() = default;
  // `suggested` is the path offered first; `filter` as Qt writes it
  // ("Texte (*.txt)", "JSON-LD (*.json);;CSV (*.csv)").
  virtual QString SaveFileName(const QString& caption, const QString& suggested,
                               const QString& filter) = 0;
  virtual Choice OpenFiles(const QString& caption, const QString& filter) = 0;
};

MessageBox& messageBox();
ErrorReport& errorReport();
PrintDialog& printDialog();
FileDialog& fileDialog();

void SetMessageBox(std::unique_ptr<MessageBox> box);
void SetErrorReport(std::unique_ptr<ErrorReport> report);
void SetPrintDialog(std::unique_ptr<PrintDialog> dialog);
void SetFileDialog(std::unique_ptr<FileDialog> dialog);

// Qt implementations: modal, parented to the active window. The boxes carry
// the application's display name as their caption; long runs of text without
// a space are given invisible break points so that the text wraps.
class QtMessageBox : public MessageBox {
 public:
  void Show(const QString& text) override;
  bool Ask(const QString& question) override;
};

class QtErrorReport : public ErrorReport {
 public:
  using ErrorReport::Show;
  void Show(const QString& message) override;
};

class QtPrintDialog : public PrintDialog {
 public:
  bool Execute(QPrinter& printer) override;
};

class QtFileDialog : public FileDialog {
 public:
  QString SaveFileName(const QString& caption, const QString& suggested,
                       const QString& filter) override;
  Choice OpenFiles(const QString& caption, const QString& filter) override;
};

// Recording implementations for tests.
// Ask() records the question and gives the next of `answers`, "Non" (false)
// when none is left.
class RecordingMessageBox : public MessageBox {
 public:
  void Show(const QString& text) override { shown.append(text); }
  bool Ask(const QString& question) override {
    asked.append(question);
    return !answers.isEmpty() && answers.takeFirst();
  }
  QStringList shown;    // every text shown, oldest first
  QStringList asked;    // every question asked, oldest first
  QList<bool> answers;  // the answers still to give, first first
};

class RecordingErrorReport : public ErrorReport {
 public:
  using ErrorReport::Show;
  void Show(const QString& message) override { shown.append(message); }
  QStringList shown;  // every message shown, oldest first
};

// Answers `accept` to every call. When accepting with a non-empty `pdf_file`,
// it sets the printer to write a PDF to that file, as "print to file" does.
class RecordingPrintDialog : public PrintDialog {
 public:
  explicit RecordingPrintDialog(bool accept, QString pdf_file = QString())
      : accept_(accept), pdf_file_(std::move(pdf_file)) {}
  bool Execute(QPrinter& printer) override;
  int calls = 0;

 private:
  bool accept_;
  QString pdf_file_;
};

// Gives `answer` to every SaveFileName (empty: cancelled) once the paths of
// `saves` are used up, the next of `opens` to each OpenFiles (no files when
// none is left), and records each caption asked.
class RecordingFileDialog : public FileDialog {
 public:
  explicit RecordingFileDialog(QString answer = QString()) : answer(std::move(answer)) {}
  QString SaveFileName(const QString& caption, const QString&, const QString&) override {
    asked.append(caption);
    return saves.isEmpty() ? answer : saves.takeFirst();
  }
  Choice OpenFiles(const QString& caption, const QString&) override {
    asked.append(caption);
    return opens.isEmpty() ? Choice() : opens.takeFirst();
  }
  QString answer;
  QStringList saves;    // the paths to give first, first first
  QList<Choice> opens;  // the choices still to give, first first
  QStringList asked;    // every caption asked, oldest first
};

}  // namespace seams
