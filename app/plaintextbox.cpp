#include "app/plaintextbox.h"

#include <QMimeData>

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
