/*
 * Puts every paste or drop source through HoldsData before the toolkit handles it, and turns a
 * document into newline-separated text.
 */
#include "app/plaintextbox.h"

#include <QMimeData>
#include <QTextDocument>

namespace {

bool HoldsData(const QMimeData* source) {
  return source != nullptr && !source->formats().isEmpty();
}

}  // namespace

bool PlainTextBox::canInsertFromMimeData(const QMimeData* source) const {
  return HoldsData(source) && QPlainTextEdit::canInsertFromMimeData(source);
}

void PlainTextBox::insertFromMimeData(const QMimeData* source) {
  if (HoldsData(source)) QPlainTextEdit::insertFromMimeData(source);
}

QString TypedText(const QPlainTextEdit& box) {
  // toRawText() marks block ends with U+2029 and breaks inside a block with U+2028; both become
  // newlines below.
  QString text = box.document()->toRawText();
  for (QChar& c : text) {
    if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator) c = QLatin1Char('\n');
  }
  return text;
}
