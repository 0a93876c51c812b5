// PlainTextBox: the multi-line plain-text box of the window.
//
// It refuses to insert from a clipboard or selection that holds no data: a
// null source, or one that offers no format at all, which is what an empty X
// clipboard or selection yields (a fresh session, or after the program that
// owned it has quit). The toolkit's own insertion crashes on such a source
// (Qt 6.4), so pasting from an empty clipboard by Ctrl+V, Shift+Insert or a
// middle click would kill the process, losing the text being typed; here it
// does nothing. Every plain-text box of the main window is one of these.
//
// TypedText gives a box's text exactly as typed, lines broken by "\n":
// toPlainText() turns non-breaking spaces into plain ones, which would change
// what the user stores.
#pragma once

#include <QPlainTextEdit>
#include <QString>

class QMimeData;

class PlainTextBox : public QPlainTextEdit {
  Q_OBJECT

 public:
  using QPlainTextEdit::QPlainTextEdit;

 protected:
  bool canInsertFromMimeData(const QMimeData* source) const override;
  void insertFromMimeData(const QMimeData* source) override;
};

QString TypedText(const QPlainTextEdit& box);
