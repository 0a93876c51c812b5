/*
 * Checks how a recipe is cut into lines, laid out on pages and printed to a PDF. The layout tests
 * hand LayoutRecipe a RecordingCanvas and read back the page, position and text of what it drew,
 * so they need no printer. The printing tests install a recording print dialog before they call
 * PrintRecipe, since the object behind that seam is shared by the whole process. The last test
 * reads the finished PDF with pdfinfo and pdftotext, which must be installed.
 */
#include "app/printing.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "app/seams.h"
#include "app/unit1_fixture.h"

using printing::CutLine;
using printing::LayoutRecipe;
using printing::RecordingCanvas;

namespace {

constexpr int kH = 50;  // text height of the recording canvas

std::string Repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

int SlotY(int slot) {
  return 200 + slot * kH;
}

}  // namespace

// Qt Test runs the private slots as tests; a slot named x_data only fills the table for the slot
// x, which then runs once per row. QFETCH finds a column by name and type, so a change to a column
// must be made in both.
class PrintingTest : public QObject {
  Q_OBJECT

 private slots:
  // A piece holds at most 81 bytes of UTF-8, not characters. The cut comes after the last space
  // within them, or after byte 81 when there is none, and the space stays at the end of its piece,
  // so the pieces joined give the line back.
  void cutLine_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QList<QByteArray>>("pieces");
    const std::string word80 = Repeat("a", 80);
    const std::string nine = "abcdefgh ";  // 9 bytes ending with a space
    QTest::newRow("empty") << QByteArray() << QList<QByteArray>{QByteArray()};
    QTest::newRow("81 bytes stay whole")
        << QByteArray::fromStdString(Repeat(nine, 9))
        << QList<QByteArray>{QByteArray::fromStdString(Repeat(nine, 9))};
    QTest::newRow("82 bytes cut after the last space within 81")
        << QByteArray::fromStdString(Repeat(nine, 9) + "x")
        << QList<QByteArray>{QByteArray::fromStdString(Repeat(nine, 9)), "x"};
    // Eight groups are 72 bytes and "abcdefghi" takes bytes 73 to 81, so the next space is byte
    // 82. The cut falls back to byte 72 and leaves 12 bytes.
    QTest::newRow("space as byte 82 is not a cutting point")
        << QByteArray::fromStdString(Repeat(nine, 8) + "abcdefghi jk")
        << QList<QByteArray>{QByteArray::fromStdString(Repeat(nine, 8)), "abcdefghi jk"};
    QTest::newRow("a later space within the first 81 wins")
        << QByteArray::fromStdString("a b " + word80)
        << QList<QByteArray>{"a b ", QByteArray::fromStdString(word80)};
    QTest::newRow("no space: cut after 81 bytes")
        << QByteArray::fromStdString(Repeat("-", 170))
        << QList<QByteArray>{QByteArray::fromStdString(Repeat("-", 81)),
                             QByteArray::fromStdString(Repeat("-", 81)), "--------"};
    // The letter takes bytes 81 and 82. A cut after byte 81 would split it, so the first piece
    // ends at byte 80.
    QTest::newRow("no space: an accented letter across byte 81 moves down")
        << QByteArray::fromStdString(word80 + "\xC3\xA9" + "z")
        << QList<QByteArray>{QByteArray::fromStdString(word80), "\xC3\xA9z"};
    QTest::newRow("no space: a 4-byte character across byte 81 moves down")
        << QByteArray::fromStdString(Repeat("a", 79) + "\xF0\x9F\x8D\xB2")
        << QList<QByteArray>{QByteArray::fromStdString(Repeat("a", 79)), "\xF0\x9F\x8D\xB2"};
    // 40 letters of two bytes make 80, the space is byte 81 and "b" byte 82: the line is cut
    // although it has only 42 characters.
    QTest::newRow("accented letters count two bytes")
        << QByteArray::fromStdString(Repeat("\xC3\xA9", 40) + " b")
        << QList<QByteArray>{QByteArray::fromStdString(Repeat("\xC3\xA9", 40) + " "), "b"};
    // 0x80 is a continuation byte, so moving back to the start of a character would find none. The
    // cut then stays at byte 81, which keeps the piece from being empty.
    QTest::newRow("bytes that are not UTF-8 still get cut")
        << QByteArray::fromStdString(Repeat("\x80", 82))
        << QList<QByteArray>{QByteArray::fromStdString(Repeat("\x80", 81)), "\x80"};
  }

  void cutLine() {
    QFETCH(QByteArray, line);
    QFETCH(QList<QByteArray>, pieces);
    QList<QByteArray> got;
    for (const std::string& piece : CutLine(line.toStdString()))
      got.append(QByteArray::fromStdString(piece));
    QCOMPARE(got, pieces);
  }

  // Slots of the drawn strings, as (page, y, text).
  void layout_data() {
    QTest::addColumn<QByteArray>("title");
    QTest::addColumn<QList<QByteArray>>("recipe");
    QTest::addColumn<QList<QByteArray>>("comment");
    QTest::addColumn<QStringList>("drawn");  // "page:slot:text"
    const QByteArray long82 = QByteArray(80, 'a') + " b";
    QTest::newRow("empty recipe, empty comment")
        << QByteArray() << QList<QByteArray>{} << QList<QByteArray>{}
        << QStringList{"0:2:Vos Commentaires:"};
    // Two slots stay empty before the heading and two after it. When title and recipe use n slots,
    // the heading is in slot n + 2 and the comment starts in slot n + 5; here n is 0. The title's
    // own empty slot counts in n.
    QTest::newRow("empty recipe: heading in slot 2, comment from slot 5")
        << QByteArray() << QList<QByteArray>{} << QList<QByteArray>{"bon", "", "tres bon"}
        << QStringList{"0:2:Vos Commentaires:", "0:5:bon", "0:7:tres bon"};
    QTest::newRow("empty lines take a slot and draw nothing")
        << QByteArray() << QList<QByteArray>{"", "sel", ""} << QList<QByteArray>{}
        << QStringList{"0:1:sel", "0:5:Vos Commentaires:"};
    QTest::newRow("a cut line takes two slots, in recipe and comment")
        << QByteArray() << QList<QByteArray>{long82, "fin"} << QList<QByteArray>{long82}
        << QStringList{
               "0:0:" + QByteArray(80, 'a') + " ", "0:1:b", "0:2:fin", "0:5:Vos Commentaires:",
               "0:8:" + QByteArray(80, 'a') + " ", "0:9:b"};
    QTest::newRow("the title first, then an empty slot")
        << QByteArray("Crème brûlée") << QList<QByteArray>{"sucre"} << QList<QByteArray>{"bon"}
        << QStringList{"0:0:Crème brûlée", "0:2:sucre", "0:5:Vos Commentaires:", "0:8:bon"};
    QTest::newRow("a long title is cut like a line")
        << long82 << QList<QByteArray>{} << QList<QByteArray>{}
        << QStringList{"0:0:" + QByteArray(80, 'a') + " ", "0:1:b", "0:5:Vos Commentaires:"};
  }

  void layout() {
    QFETCH(QByteArray, title);
    QFETCH(QList<QByteArray>, recipe);
    QFETCH(QList<QByteArray>, comment);
    QFETCH(QStringList, drawn);
    std::vector<std::string> r, c;
    for (const QByteArray& line : recipe) r.push_back(line.toStdString());
    for (const QByteArray& line : comment) c.push_back(line.toStdString());
    RecordingCanvas canvas(kH, 100000);
    LayoutRecipe(canvas, title.toStdString(), r, c);
    QStringList got;
    for (const auto& item : canvas.items) {
      QCOMPARE(item.x, 200);
      // Checked before the division below, which would round a y between two slots down and hide
      // the error.
      QCOMPARE((item.y - 200) % kH, 0);
      got << QString("%1:%2:%3")
                 .arg(item.page)
                 .arg((item.y - 200) / kH)
                 .arg(QString::fromUtf8(item.text.c_str()));
    }
    QCOMPARE(got, drawn);
    QCOMPARE(canvas.pages, 1);
  }

  // A personal recipe: its title and text, and no comment section.
  void layoutWithoutComment() {
    RecordingCanvas canvas(kH, 100000);
    // Without the last argument no heading is drawn, while an empty list there, as in layout_data,
    // still draws it.
    LayoutRecipe(canvas, "TARTE", {"ligne 1", "", "ligne 3"});
    QStringList got;
    for (const auto& item : canvas.items)
      got << QString("%1:%2").arg((item.y - 200) / kH).arg(QString::fromUtf8(item.text.c_str()));
    // The extra parentheses keep the commas within the braces from splitting the macro's
    // arguments.
    QCOMPARE(got, (QStringList{"0:TARTE", "2:ligne 1", "4:ligne 3"}));
  }

  void longRecipeGoesOnANewPage() {
    // Slots 0 to 9 fit on a page: the bottom of slot 9 is at 200 + 10 * kH,
    // and a margin of 200 stays below it.
    const int page_height = SlotY(10) + 200;
    RecordingCanvas canvas(kH, page_height);
    std::vector<std::string> recipe;
    for (int i = 0; i < 14; ++i) recipe.push_back("ligne " + std::to_string(i));
    LayoutRecipe(canvas, {}, recipe, {"mon avis"});
    QCOMPARE(canvas.pages, 2);
    for (const auto& item : canvas.items) QVERIFY(item.y + kH <= page_height - 200);
    // 14 lines, the heading and the comment. QCOMPARE leaves the test on a mismatch, so the
    // indexes up to 15 below stay in range.
    QCOMPARE(canvas.items.size(), size_t{16});
    for (int i = 0; i < 10; ++i) {
      QCOMPARE(canvas.items[i].page, 0);
      QCOMPARE(canvas.items[i].y, SlotY(i));
    }
    // Line 10 starts the second page at its top, and the slots go on from there.
    QCOMPARE(canvas.items[10].text, std::string("ligne 10"));
    QCOMPARE(canvas.items[10].page, 1);
    QCOMPARE(canvas.items[10].y, SlotY(0));
    QCOMPARE(canvas.items[13].y, SlotY(3));
    QCOMPARE(canvas.items[14].text, std::string("Vos Commentaires:"));
    QCOMPARE(canvas.items[14].y, SlotY(6));
    QCOMPARE(canvas.items[15].y, SlotY(9));
  }

  void emptySlotsAtThePageEndAreNotCarriedOver() {
    // The heading's slot (10) is the first past the page: it opens page 2 at the top.
    RecordingCanvas canvas(kH, SlotY(10) + 200);
    LayoutRecipe(canvas, {}, std::vector<std::string>(8, "x"), {});
    QCOMPARE(canvas.pages, 2);
    QCOMPARE(canvas.items.back().page, 1);
    QCOMPARE(canvas.items.back().y, SlotY(0));
  }

  void pageTooSmallForOneLineStillEnds() {
    // No line fits in a height of 10, so a layout that went on looking for a page with room would
    // never end. The texts "a", "b", the heading and "c" each get a page, and the empty slots
    // between them open none.
    RecordingCanvas canvas(kH, 10);
    LayoutRecipe(canvas, {}, {"a", "b"}, {"c"});
    QCOMPARE(canvas.pages, 4);
    for (const auto& item : canvas.items) QCOMPARE(item.y, 200);
  }

  // A break ends a line rather than separating two, and CR LF counts as one break.
  void memoLines_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("empty") << "" << QStringList{};
    QTest::newRow("one line") << "sel" << QStringList{"sel"};
    QTest::newRow("final break adds no line") << "a\nb\n" << QStringList{"a", "b"};
    QTest::newRow("CR LF") << "a\r\n\r\nb" << QStringList{"a", "", "b"};
    QTest::newRow("a lone break is one empty line") << "\n" << QStringList{""};
  }

  void memoLines() {
    QFETCH(QString, text);
    QFETCH(QStringList, lines);
    QCOMPARE(printing::MemoLines(text), lines);
  }

  void cancelledDialogPrintsNothing() {
    QTemporaryDir dir;
    const QString pdf = dir.filePath("x.pdf");
    // The seam owns the recorder; the raw pointer kept here to read its calls is valid until the
    // next SetPrintDialog.
    auto* dialog = new seams::RecordingPrintDialog(false, pdf);
    seams::SetPrintDialog(std::unique_ptr<seams::PrintDialog>(dialog));
    QVERIFY(!printing::PrintRecipe("TARTE", "Tarte", {"recette"}, {"avis"}));
    QCOMPARE(dialog->calls, 1);
    QVERIFY(!QFile::exists(pdf));
  }

  void printerThatCannotStartRaises() {
    // The dialog accepts, so the failure comes later, when the printer cannot create its file in a
    // missing directory. It must be an exception, since a false result means cancelled.
    seams::SetPrintDialog(
        std::make_unique<seams::RecordingPrintDialog>(true, "/nonexistent-dir/x/recette.pdf"));
    QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                             printing::PrintRecipe("TARTE", "Tarte", {"recette"}, {"avis"}));
    seams::SetPrintDialog(nullptr);
  }

  void printsToPdf() {
    QTemporaryDir dir;
    const QString pdf = dir.filePath("recette.pdf");
    seams::SetPrintDialog(std::make_unique<seams::RecordingPrintDialog>(true, pdf));
    QStringList recipe{"Pour 6 personnes", "", "Étaler la pâte dans le moule."};
    for (int i = 0; i < 80; ++i) recipe << QString("Étape %1").arg(i);
    QVERIFY(printing::PrintRecipe("TARTE AUX POMMES", "Tarte aux pommes", recipe,
                                  {"Très bonne recette"}));
    seams::SetPrintDialog(nullptr);

    const QString info = RunTool("pdfinfo", {pdf});
    QVERIFY2(info.contains(QRegularExpression("Title: +TARTE AUX POMMES\n")), qPrintable(info));
    QVERIFY2(info.contains(QRegularExpression("Pages: +[2-9]\n")), qPrintable(info));
    const QString text = RunTool("pdftotext", {"-layout", pdf, "-"});
    // The first argument becomes the title in the PDF's properties and the second the heading on
    // the page, so the capitals are in pdfinfo's output but not in the text.
    QVERIFY(!text.contains("TARTE AUX POMMES"));
    QVERIFY2(text.trimmed().startsWith("Tarte aux pommes"), qPrintable(text.left(200)));
    const QStringList expected{
        "Tarte aux pommes",  "Pour 6 personnes", "Étaler la pâte dans le moule.",
        "Étape 0",           "Étape 79",         "Vos Commentaires:",
        "Très bonne recette"};
    qsizetype at = 0;
    for (const QString& line : expected) {
      // Each search starts where the previous text was found, so a text that only stands before it
      // gives -1.
      at = text.indexOf(line, at);
      QVERIFY2(at >= 0, qPrintable(line + " missing or out of order in:\n" + text));
    }

    // Every word keeps the margin of 200 units (48 points at 300 dpi) from the
    // page's top and bottom edges.
    const QString boxes = RunTool("pdftotext", {"-bbox", pdf, "-"});
    const QRegularExpression page_re("<page width=\"([0-9.]+)\" height=\"([0-9.]+)\">");
    const QRegularExpression word_re(
        "<word xMin=\"[0-9.]+\" yMin=\"([0-9.]+)\" "
        "xMax=\"[0-9.]+\" yMax=\"([0-9.]+)\">");
    const QRegularExpressionMatch page = page_re.match(boxes);
    QVERIFY2(page.hasMatch(), qPrintable(boxes.left(500)));
    const double height = page.captured(2).toDouble();
    int words = 0;
    double lowest = 0;
    for (auto it = word_re.globalMatch(boxes); it.hasNext(); ++words) {
      const QRegularExpressionMatch word = it.next();
      // y grows downwards from the top of the page, so yMin is compared with the top margin and
      // the largest yMax with the bottom one. Half a point is left for rounding.
      QVERIFY(word.captured(1).toDouble() >= 48.0 - 0.5);
      lowest = std::max(lowest, word.captured(2).toDouble());
    }
    // Without this the margin checks would pass on no words at all: the loop would not run and
    // lowest would stay 0. The 80 steps alone give 160 words.
    QVERIFY(words > 80);
    QVERIFY2(lowest <= height - 48.0 + 0.5,
             qPrintable(QString("lowest text at %1 of %2 points").arg(lowest).arg(height)));
  }
};

QTEST_MAIN(PrintingTest)
#include "printing_test.moc"
