// The main window, Form1 of class TForm1: the whole application lives in it.
//
// A banner strip at the top holds the about and quit buttons; below it a
// splitter divides the left pane (search edit and button, the two hit grids,
// the recipe list, and under them the pictures and labels seen on the third
// tab) from the tabs: "Recettes de Base", "Vos Recettes", "Recherche Avancée".
//
// Creating the window builds the controls and runs FormCreate, the start-up:
//  - the user's tables (recipes/userdata.h) are opened from the user data
//    directory, created on first start, under the directory's creation lock.
//    When the directory cannot be made, or another copy holds the lock for
//    more than 5 s, the message "creation des fichiers personnel impossible"
//    is shown and the window goes on without them; a table that cannot be
//    opened, and a memo file found missing, are reported in French through
//    the error report, and the start-up goes on without that table. Without
//    the notes table the rating, the comment and its store button are
//    disabled; without the personal table the whole "Vos Recettes" tab is;
//  - the base table "recettebase.dbf" (level 4) is taken from the first of
//    the collection directories holding it (recipes/datafiles.h: the install
//    prefix's data directory, the executable's, the XDG data directories),
//    else the message
//    "Fichier recettebase.dbf introuvable" is shown and basetrouvee stays
//    false. The collection is never written: it is always opened read-only,
//    which leaves its bytes and its date as they are. Its production index
//    (recettebase.mdx) opens with it when present, and then the lookups of a
//    recipe by NUM (a hit shown, a fridge search candidate) go through its
//    NUM tag; without it the collection opens all the same and lookups scan;
//  - the category list, the first tab and the recipe list's columns are set;
//  - "listecroisee.txt" is opened from beside the collection, else from the
//    working directory; when it is in neither, a message is shown and the
//    start-up result asks main to end the process with code 0.
// Ratings and comments of the base recipes live in the notes table: loaded
// each time another recipe is shown, stored by "Enregistrer le Commentaire".
// "Vos Recettes" edits the personal recipe book: the editor is not bound to
// the table; the current record is copied into it when it becomes current
// (affichemesrecettes) and back when the user stores. "Supprimer" asks first.
// A store that the table refuses (a title already in the book, a write error)
// reaches the error report, which explains it in French; the editor keeps its
// text and nothing stored before changes. The title edit keeps the title to
// one line of at most 100 bytes. Printing ends with "Recette imprimée" in the
// status line. Alt+1, Alt+2 … and Ctrl+Tab switch tabs from anywhere; every
// control has an accessible name (unit1_access.cpp).
// The first activation starts filling the ingredient list from that file, a
// piece at once and the rest a piece per turn of the event loop; the third tab
// composes the fridge list from it and runs the fridge search, whose results
// go to grilleresultat, the best one selected and shown.
// Portions and the shopping list (unit1_courses.cpp): a "Personnes" spin box
// above the base recipe shows it rescaled in memokerlam (printing prints what
// is shown); on "Vos Recettes" the editor keeps the stored text and a
// read-only view beside it shows the rescaled one. "Ajouter à la liste de
// courses" on either tab adds the recipe shown, with its portions, to the
// fourth tab, "Liste de courses" (app/coursestab.h), kept in the user data
// directory.
// The title search ignores accents and case and the spaces around the text
// typed. Under the search edit: the search mode (the title, or every word in
// the titles and texts through the collection's word index) and, on the base
// tab, the category chooser. A fourth tab, "Mes recettes notées", lists the
// rated recipes. Moving through a hit grid with the keyboard shows the recipe as a
// click does. The window keeps its size, position and splitter between runs
// (QSettings "Mijotin2").
// An error raised during start-up goes to the standard error report and ends
// the start-up early.
//
// Control, table and handler names are those of the window's design; every
// control also carries its name as its objectName. Messages go through
// seams::messageBox(). Handlers catch nothing: errors reach the application's
// error report.
#pragma once

#include <QMainWindow>
#include <array>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "db/db_datasource.h"
#include "dbf/dbf.h"
#include "recipes/collection.h"
#include "recipes/wordindex.h"
#include "recipes/listecroisee.h"

class DBEdit;
class DBGrid;
class DBMemo;
class QComboBox;
class QDialog;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QSplitter;
class QTabWidget;
class QTimer;
class QToolButton;
class QWidget;
class StringGrid;
namespace printing {
struct Printed;
}
namespace userdata {
struct UserTablesPrepared;
}
class CoursesTab;
class PlainTextBox;

class TForm1 : public QMainWindow {
  Q_OBJECT

 public:
  // Where start-up looks for the base table, in this order, each ending in
  // "/"; the cross-reference file is looked for beside it.
  using BaseDirectories = std::vector<std::string>;
  // The directories of datafiles::CollectionDirectories for this process.
  static BaseDirectories DefaultBaseDirectories();

  // Tests pass their own directories; the application uses the default ones.
  explicit TForm1(const BaseDirectories& directories = DefaultBaseDirectories(),
                  QWidget* parent = nullptr);
  ~TForm1() override;

  // How the start-up ended: the event loop runs, or the process ends with
  // `exit_code` (main acts on it; the window never ends the process itself).
  struct StartupResult {
    bool quit = false;
    int exit_code = 0;
  };
  const StartupResult& Startup() const { return startup_; }

  // Start-up and shutdown.
  StartupResult FormCreate();
  void FormActivate();
  void FormClose();

  // Tabs and buttons.
  void PageControl1Change();
  void quitterboutonClick();
  void aproposboutonClick();

  // Title search and result lists.
  void chercherecette();
  void lancerchboutonClick() { chercherecette(); }
  void grilleresultatClick();
  void grilleresultat2Click();
  void memokerlamChange();

  // Search modes and categories (unit1_search.cpp): with "Texte de la
  // recette" chosen the search looks for every word typed in the titles and
  // texts (cherchetexte); choosing a category lists it (categorieChoisie) and
  // limits the base tab's searches to it.
  void cherchetexte();
  void categorieChoisie();

  // "Mes recettes notées" (unit1_notees.cpp): refilled at start-up and after
  // every store of a note; a click or an arrow shows the recipe below the
  // list, Enter shows it on the base tab.
  void affichenotees();
  void listenoteesClick();
  void listenoteesEnter();

  // Ratings and comments.
  void enregkerlamboutonClick();

  // The personal recipe book.
  void affichemesrecettes();
  void DBEdit1Change() { affichemesrecettes(); }
  void newsrecetteboutonClick();
  void mesenregboutonClick();
  void Button4Click();

  void impkerlamboutonClick();
  void imprimermesrecetteboutonClick();

  // The user's data in and out (app/unit1_exchange.cpp): the personal book
  // and imports on the personal tab, the notes on the base tab, the recipe
  // shown on either (both of its buttons call exporterrecetteboutonClick).
  void exporterboutonClick();
  void importerboutonClick();
  void exporternotesboutonClick();
  void exporterrecetteboutonClick();

  // Keyboard shortcuts: Ctrl+F puts the focus in the search edit (from the
  // third and fourth tabs, on the first one), Ctrl+P prints as the print button of the
  // personal tab does there, else as the base tab's one, when it is enabled;
  // Ctrl+Q quits.
  void FocusSearch();
  void PrintShortcut();
  // Says in the status line at the window's foot that a recipe was printed.
  void ShowPrinted(const printing::Printed& printed);

  // Ingredient and fridge lists, fridge search.
  void listeingredientsClick();
  void listefrigoClick();
  void ajouteringredientboutonClick();
  void listeingredientsDblClick() { ajouteringredientboutonClick(); }
  void retireringredientboutonClick();
  void listefrigoDblClick() { retireringredientboutonClick(); }
  void monteboutonClick();
  void descentboutonClick();
  void rechercherchefrigoClick();
  // Whether the whole cross-reference file has been read into the ingredient
  // list (it is read from the first activation on, a piece per turn).
  bool IngredientsLoaded() const { return ingredients_.Finished(); }

  // Portions and the shopping list.
  void personneskerlamChange();
  void courseskerlamboutonClick();
  void personnesmesChange();
  void coursesmesboutonClick();
  // The personal recipe as its tab shows it: the rescaled view when shown, else
  // the editor's text.
  QString PersonalShownText() const;

  // The about window shown by aproposboutonClick (owned elsewhere).
  void SetApropos(QDialog* apropos) { apropos_ = apropos; }

  bool basetrouvee = false;
  StartupResult startup_;
  bool noteexiste = false;
  bool nouvellerecette = false;

  // Tables and their data sources.
  dbf::DbfTable Dbf1;
  dbf::DbfTable basecom;
  dbf::DbfTable baseperso;
  db::DataSource Datasource1;
  db::DataSource Datasource2;
  db::DataSource Datasource3;

  // Banner.
  QWidget* Panel1 = nullptr;
  QLabel* Image1 = nullptr;
  QToolButton* aproposbouton = nullptr;
  QToolButton* quitterbouton = nullptr;

  // Left pane.
  QSplitter* PairSplitter1 = nullptr;
  QWidget* PairSplitterSide1 = nullptr;
  QWidget* PairSplitterSide2 = nullptr;
  QLineEdit* rechercheedit = nullptr;
  QToolButton* lancerchbouton = nullptr;
  StringGrid* grilleresultat = nullptr;
  StringGrid* grilleresultat2 = nullptr;
  DBGrid* dblisterecette = nullptr;
  QLabel* Image2 = nullptr;
  QLabel* resultatavanceebase = nullptr;
  QLabel* resultatavanceemoi = nullptr;
  QLabel* Label8 = nullptr;

  // Tabs.
  QTabWidget* PageControl1 = nullptr;
  QWidget* page1 = nullptr;
  QWidget* page2 = nullptr;
  QWidget* TabSheet1 = nullptr;

  // "Recettes de Base".
  DBMemo* memokerlam = nullptr;
  QWidget* Panel2 = nullptr;
  QLabel* Label1 = nullptr;  // "Note:"
  QRadioButton* note1 = nullptr;
  QRadioButton* note2 = nullptr;
  QRadioButton* note3 = nullptr;
  QRadioButton* note4 = nullptr;
  QRadioButton* note5 = nullptr;
  QLabel* Label2 = nullptr;  // "Commentaires :"
  QPlainTextEdit* comkerlam = nullptr;
  QPushButton* impkerlambouton = nullptr;
  QPushButton* enregkerlambouton = nullptr;
  QPushButton* exporternotesbouton = nullptr;    // "Exporter mes notes…"
  QPushButton* exporterrecettebouton = nullptr;  // "Exporter la recette…"

  // "Vos Recettes".
  QLabel* Label3 = nullptr;  // "Titre de la Recette :"
  QLineEdit* mestitre = nullptr;
  DBEdit* DBEdit1 = nullptr;
  QLabel* Label4 = nullptr;  // "Catégorie :"
  QComboBox* categoriebox = nullptr;
  QLabel* Label5 = nullptr;  // "Auteur :"
  QLineEdit* auteuredit = nullptr;
  QPlainTextEdit* mesmemo = nullptr;
  QPushButton* newsrecettebouton = nullptr;
  QPushButton* Button4 = nullptr;
  QPushButton* mesenregbouton = nullptr;
  QPushButton* imprimermesrecettebouton = nullptr;
  QPushButton* exporterbouton = nullptr;           // "Exporter…"
  QPushButton* importerbouton = nullptr;           // "Importer…"
  QPushButton* exportermarecettebouton = nullptr;  // "Exporter la recette…"

  // "Recherche Avancée".
  QLabel* Label9 = nullptr;
  StringGrid* listeingredients = nullptr;
  QLabel* Label10 = nullptr;
  StringGrid* listefrigo = nullptr;
  QToolButton* montebouton = nullptr;
  QToolButton* descentbouton = nullptr;
  QPushButton* ajouteringredientbouton = nullptr;
  QPushButton* retireringredientbouton = nullptr;
  QPushButton* rechercherchefrigo = nullptr;
  QLabel* Label7 = nullptr;

  // Portions (above the base recipe and the personal editor) and the
  // "Liste de courses" tab.
  QLabel* Label13 = nullptr;  // "Personnes :"
  QSpinBox* personneskerlam = nullptr;
  QPushButton* courseskerlambouton = nullptr;
  QLabel* Label14 = nullptr;  // "Personnes :"
  QSpinBox* personnesmes = nullptr;
  QPushButton* coursesmesbouton = nullptr;
  PlainTextBox* mesportions = nullptr;
  CoursesTab* TabSheet2 = nullptr;
  // Search modes and categories, in the left pane.
  QRadioButton* modetitre = nullptr;
  QRadioButton* modetexte = nullptr;
  QLabel* Label11 = nullptr;  // "Catégorie :"
  QComboBox* categorierecherche = nullptr;

  // "Mes recettes notées".
  QWidget* TabSheet3 = nullptr;
  StringGrid* listenotees = nullptr;
  DBMemo* memonotee = nullptr;

 protected:
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildWindow();
  QWidget* BuildBanner();
  QWidget* BuildLeftPane();
  QWidget* BuildBaseTab();
  QWidget* BuildPersonalTab();
  QWidget* BuildIngredientTab();
  void SetKeyboard();
  void ConnectHandlers();
  void ConnectIngredientHandlers();
  void RestoreWindowLayout();
  void SaveWindowLayout();

  void ConnectUserHandlers();
  void AddExchangeControls();
  void PrepareUserFiles();
  void ReportUserTables(const userdata::UserTablesPrepared& prepared);
  void OpenBase(const std::string& directory);
  void SetBaseListColumns();
  void DisableBaseControls();
  void ShowHit(StringGrid* grid, int tab, dbf::DbfTable& table);
  void DropHit(StringGrid* grid, const QString& number);
  // The fridge search's counts show on its own tab only.
  void ShowCountLabels();
  // Accessible names and buddies of every control, tab shortcuts.
  void SetAccessibility();
  void SetTabShortcuts();
  void ShowTab(int index);
  std::array<QRadioButton*, 5> Stars() const;
  int SelectedCategory() const;
  void LoadIngredients();
  void BuildCourses();
  void ShowPersonalPortions();

  QWidget* BuildSearchOptions(QWidget* parent);
  QWidget* BuildRatedTab();
  void SetSearchKeyboard();
  void ConnectSearchHandlers();
  void LoadCategories();
  std::string ChosenCategory() const;
  void OpenWordIndex();
  static void ResetHits(StringGrid* grid);
  void ShowFirstHit(StringGrid* grid, dbf::DbfTable& table, int hits, const QString& no_hit,
                    bool focus = true);
  void ShowSearchOptions();
  void LoadIngredientPiece();
  QString IngredientNumbers(int line) const;
  std::string FridgeBaseNumbers() const;

  BaseDirectories directories_;
  std::unique_ptr<std::ifstream> listecroisee_;  // opened by start-up, read from first activation
  // The cross-reference file's lines, held once; the number lists of both
  // ingredient grids are keys into it. Read a piece per turn of the event
  // loop, driven by the timer, from the first activation on.
  xref::CrossReference ingredients_;
  QTimer* ingredient_loader_ = nullptr;
  QDialog* apropos_ = nullptr;
  bool activated_ = false;
  // The recipes shown, as read (unit1_courses.cpp); a child object of the
  // window, so that it outlives the tables whose last events reach it.
  struct Portions;
  Portions* portions_ = nullptr;
  std::vector<collection::Category> categories_;  // the chooser's items after the first
  std::unique_ptr<wordindex::WordIndex> motsindex_;
  bool motsindex_tried_ = false;  // opened, or refused with a message, once
};
