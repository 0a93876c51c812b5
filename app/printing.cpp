/*
 * Turns a recipe into positioned strings and sends them to a printer. Print asks the dialog, opens
 * a QtPrintCanvas and calls Layout, which feeds lines to a SlotWriter; that cuts them with CutLine
 * and places each piece on the canvas. Layout knows only the PrintCanvas interface, so
 * LayoutRecipe can run the same steps on another canvas. The print job lasts as long as the
 * QtPrintCanvas object.
 */
#include "app/printing.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPrinter>
#include <stdexcept>

#include "app/seams.h"

namespace printing {
namespace {

// Printers are addressed in device pixels; the margin of 200 is meant for
// printer resolutions, so the job asks for a common one.
constexpr int kResolution = 300;

// UTF-8 continuation bytes have the form 10xxxxxx: in "é" (C3 A9), A9 & C0 gives 80, while the
// lead byte C3 gives C0.
bool IsContinuationByte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Walks the slots of one job, starting a page when a string would not fit.
class SlotWriter {
 public:
  explicit SlotWriter(PrintCanvas& canvas) : canvas_(canvas) {}

  // Only moves the counter; a page break waits for the next string drawn, so skipped slots never
  // open a page by themselves.
  void Skip(int count) { slot_ += count; }

  void Draw(const std::string& text) {
    if (!text.empty()) {
      const int h = canvas_.TextHeight(text);
      int y = kMargin + (slot_ - page_first_slot_) * h;
      // With h = 50 and a page height of 1000, slot 11 ends at 800 and fits, while slot 12 would
      // end at 850 and moves to a new page. The first test keeps a string too tall for any page
      // from starting page after page: it is drawn in the top slot anyway.
      if (slot_ > page_first_slot_ && y + h > canvas_.PageHeight() - kMargin) {
        canvas_.NewPage();
        page_first_slot_ = slot_;
        y = kMargin;
      }
      canvas_.TextOut(kMargin, y, text);
    }
    ++slot_;
  }

  void Line(std::string_view line) {
    for (const std::string& piece : CutLine(line)) Draw(piece);
  }

 private:
  PrintCanvas& canvas_;
  int slot_ = 0;
  int page_first_slot_ = 0;
};

std::vector<std::string> ToUtf8(const QStringList& lines) {
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (const QString& line : lines) out.push_back(line.toUtf8().toStdString());
  return out;
}

}  // namespace

std::vector<std::string> CutLine(std::string_view line) {
  std::vector<std::string> pieces;
  while (line.size() > kLineBytes) {
    // For a 100-byte line whose last early space is at index 75, cut becomes 76: the first piece
    // has 76 bytes and 24 remain.
    size_t cut = line.substr(0, kLineBytes).rfind(' ');
    if (cut != std::string_view::npos) {
      ++cut;
    } else {
      // line[cut] is the first byte of the next piece, and exists because the line is longer than
      // kLineBytes. If a two-byte character fills bytes 80 and 81, cut steps back to 80. Cut must
      // end above zero or the loop would not advance.
      cut = kLineBytes;
      while (cut > 0 && IsContinuationByte(line[cut])) --cut;
      if (cut == 0) cut = kLineBytes;  // not UTF-8: cut at the limit
    }
    pieces.emplace_back(line.substr(0, cut));
    line.remove_prefix(cut);
  }
  pieces.emplace_back(line);
  return pieces;
}

namespace {

// Lays out the title and the recipe lines; then the comment section, when
// there is one.
void Layout(PrintCanvas& canvas, const std::string& title, const std::vector<std::string>& recipe,
            const std::vector<std::string>* comment) {
  SlotWriter writer(canvas);
  if (!title.empty()) {
    writer.Line(title);
    writer.Skip(1);
  }
  for (const std::string& line : recipe) writer.Line(line);
  // A null comment means no section; an empty list still prints the heading.
  if (!comment) return;
  writer.Skip(2);
  writer.Draw(kCommentHeading);
  writer.Skip(2);
  for (const std::string& line : *comment) writer.Line(line);
}

Printed Print(const QString& job_title, const QString& title, const QStringList& recipe,
              const QStringList* comment) {
  QPrinter printer;
  printer.setResolution(kResolution);
  // Cancelling returns before the canvas exists, so no job is started.
  if (!seams::printDialog().Execute(printer)) return {};
  printer.setDocName(job_title);
  const Printed printed{
      true, printer.outputFormat() == QPrinter::PdfFormat ? printer.outputFileName() : QString()};
  // Destroyed before printer, on return or on an exception, which ends the painting while the
  // printer is still alive.
  QtPrintCanvas canvas(printer);
  const std::vector<std::string> comment_lines =
      comment ? ToUtf8(*comment) : std::vector<std::string>();
  Layout(canvas, title.toUtf8().toStdString(), ToUtf8(recipe), comment ? &comment_lines : nullptr);
  return printed;
}

}  // namespace

void LayoutRecipe(PrintCanvas& canvas, const std::string& title,
                  const std::vector<std::string>& recipe, const std::vector<std::string>& comment) {
  Layout(canvas, title, recipe, &comment);
}

void LayoutRecipe(PrintCanvas& canvas, const std::string& title,
                  const std::vector<std::string>& recipe) {
  Layout(canvas, title, recipe, nullptr);
}

QStringList MemoLines(const QString& text) {
  if (text.isEmpty()) return {};
  QString normalized = text;
  normalized.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  QStringList lines = normalized.split(QLatin1Char('\n'));
  // Drops one empty line at most: "a\n\n" splits into "a", "", "" and gives "a", "".
  if (lines.last().isEmpty()) lines.removeLast();
  return lines;
}

QtPrintCanvas::QtPrintCanvas(QPrinter& printer)
    : printer_(printer), painter_(std::make_unique<QPainter>()) {
  // Throwing here skips the destructor, but the painter is still freed by its unique_ptr.
  if (!painter_->begin(&printer_))
    throw std::runtime_error("Impression impossible : le travail n'a pas pu commencer.");
}

QtPrintCanvas::~QtPrintCanvas() {
  painter_->end();
}

void QtPrintCanvas::TextOut(int x, int y, const std::string& text) {
  const QFontMetrics metrics(painter_->font(), &printer_);
  // drawText() takes the baseline, whereas y is the top of the text, hence the ascent. The metrics
  // are taken for the printer so that they are in its pixels.
  painter_->drawText(x, y + metrics.ascent(), QString::fromUtf8(text.data(), text.size()));
}

// The height depends on the font alone, so all slots of a job are equally high and strings on a
// page cannot overlap.
int QtPrintCanvas::TextHeight(const std::string&) {
  return QFontMetrics(painter_->font(), &printer_).height();
}

int QtPrintCanvas::PageHeight() {
  return printer_.height();
}

void QtPrintCanvas::NewPage() {
  if (!printer_.newPage())
    throw std::runtime_error("Impression impossible : la page suivante n'a pas pu commencer.");
}

Printed PrintRecipe(const QString& job_title, const QString& title, const QStringList& recipe,
                    const QStringList& comment) {
  return Print(job_title, title, recipe, &comment);
}

Printed PrintRecipe(const QString& job_title, const QString& title, const QStringList& recipe) {
  return Print(job_title, title, recipe, nullptr);
}

QString PrintedText(const Printed& printed) {
  if (!printed) return QString();
  QString text = QStringLiteral("Recette imprimée");
  if (!printed.file.isEmpty()) text += QStringLiteral(" dans ") + printed.file;
  return text;
}

}  // namespace printing
