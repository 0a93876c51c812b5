// Recipe printing.
//
// The layout works on a small canvas interface, so tests can record what would
// be drawn. Text is UTF-8 bytes; lengths are counted in bytes.
//
// Layout of one job (LayoutRecipe): the page is cut in text slots; slot s is
// drawn at x = 200, y = 200 + s' * h, where h is the canvas's height of the
// string drawn and s' counts the slots from the top of the current page. One
// slot counter runs over the job: the recipe's title and an empty slot (when
// there is a title), the recipe lines, two empty slots, the heading
// "Vos Commentaires:", two empty slots, the comment lines. A line longer
// than 81 bytes is cut after the last space within its first 81 bytes (the space
// stays with the first piece); with no space there, it is cut after at most 81
// bytes, before the UTF-8 character that would straddle the cut. An empty line
// takes a slot and draws nothing. A job without a comment (a personal recipe)
// ends with the recipe lines: no heading, no comment slots. The margin of 200
// is kept at the bottom of the printable area as at its top: a string whose
// slot would end in it starts a new page, where it takes the top slot.
//
// PrintRecipe is the whole print button: it asks through the print dialog seam,
// then prints on a QPrinter (a PDF when the dialog chose "print to file").
#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QPainter;
class QPrinter;

namespace printing {

inline constexpr int kMargin = 200;       // left and top margin, in canvas units
inline constexpr size_t kLineBytes = 81;  // longest printed line
inline constexpr const char* kCommentHeading = "Vos Commentaires:";

class PrintCanvas {
 public:
  virtual ~PrintCanvas() = default;
  // Draws `text` (UTF-8) with its top-left corner at (x, y).
  virtual void TextOut(int x, int y, const std::string& text) = 0;
  virtual int TextHeight(const std::string& text) = 0;
  // Height of the printable area of a page, in the same units.
  virtual int PageHeight() = 0;
  virtual void NewPage() = 0;
};

// Paints on a QPrinter with its default font. Begins the document when
// constructed and ends it (sending the job) when destroyed. Throws
// std::runtime_error when the job cannot be started or a page added.
class QtPrintCanvas : public PrintCanvas {
 public:
  explicit QtPrintCanvas(QPrinter& printer);
  ~QtPrintCanvas() override;
  QtPrintCanvas(const QtPrintCanvas&) = delete;
  QtPrintCanvas& operator=(const QtPrintCanvas&) = delete;

  void TextOut(int x, int y, const std::string& text) override;
  int TextHeight(const std::string& text) override;
  int PageHeight() override;
  void NewPage() override;

 private:
  QPrinter& printer_;
  std::unique_ptr<QPainter> painter_;
};

// Records what is drawn; every string is `text_height` high and pages are
// `page_height` high.
class RecordingCanvas : public PrintCanvas {
 public:
  struct Item {
    int page;  // 0-based
    int x;
    int y;
    std::string text;
  };
  RecordingCanvas(int text_height, int page_height)
      : text_height_(text_height), page_height_(page_height) {}

  void TextOut(int x, int y, const std::string& text) override {
    items.push_back({pages - 1, x, y, text});
  }
  int TextHeight(const std::string&) override { return text_height_; }
  int PageHeight() override { return page_height_; }
  void NewPage() override { ++pages; }

  std::vector<Item> items;
  int pages = 1;

 private:
  int text_height_;
  int page_height_;
};

// The pieces a line is printed as, first to last; an empty line gives one
// empty piece.
std::vector<std::string> CutLine(std::string_view line);

// Lays out one job on `canvas` (see above).
void LayoutRecipe(PrintCanvas& canvas, const std::string& title,
                  const std::vector<std::string>& recipe, const std::vector<std::string>& comment);
// The same without the comment section.
void LayoutRecipe(PrintCanvas& canvas, const std::string& title,
                  const std::vector<std::string>& recipe);

// The lines of a memo's text: none for an empty text, and no empty last line
// for a text ending with a line break.
QStringList MemoLines(const QString& text);

// What a print button did: nothing (the dialog was cancelled), or a job sent
// to a printer or written to `file` (print to file).
struct Printed {
  bool printed = false;
  QString file;  // empty when the job went to a printer
  explicit operator bool() const { return printed; }
};

// The status line's text after `printed`: "Recette imprimée", followed by the
// file's name when printed to a file; empty when nothing was printed.
QString PrintedText(const Printed& printed);

// Shows the print dialog; when confirmed, prints a job named `job_title` with
// the recipe's `title` as heading, then the lines of the recipe and the
// comment.
Printed PrintRecipe(const QString& job_title, const QString& title, const QStringList& recipe,
                    const QStringList& comment);
// The same for a recipe printed without a comment section.
Printed PrintRecipe(const QString& job_title, const QString& title, const QStringList& recipe);

}  // namespace printing
