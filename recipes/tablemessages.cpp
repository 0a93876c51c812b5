/*
 * Turns an exception into the text shown to the user by testing its dynamic type, then assembling
 * French clauses around the file name and error code it carries. The file name also selects the
 * user table, and with it the wording about what was or was not stored. The helpers return
 * sentence fragments, so their punctuation and capitals have to fit where the callers splice them
 * in. Nothing here keeps state or touches the disk.
 */
#include "recipes/tablemessages.h"

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <optional>
#include <string_view>

#include "db/db_error.h"
#include "dbf/io/dbf_common.h"

namespace tablemessages {
namespace {

using userdata::UserTable;

// Only the last path component is shown or compared, so "/home/x/mesnotes.dbt" counts as
// "mesnotes.dbt".
std::string BaseName(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

std::string Decimal(int n) {
  // Sixteen bytes hold the longest 32-bit int, "-2147483648" (11 characters), so ec needs no test.
  // to_chars writes no terminating zero; end marks the length.
  char buf[16];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  return std::string(buf, end);
}

// The user table that a file belongs to, by its name.
std::optional<UserTable> TableOf(const std::string& file) {
  const std::string name = BaseName(file);
  const auto stem_is = [&](std::string_view stem) {
    // The stem, a dot and exactly three more characters: "mesnotes.dbt" is 8 + 4 = 12 long and
    // matches, as does "mesnotes.dbf", while "mesnotes2.dbf" does not. The comparison is
    // case-sensitive. The size test comes first, which keeps the index of the dot within the name.
    return name.size() == stem.size() + 4 && name.compare(0, stem.size(), stem) == 0 &&
           name[stem.size()] == '.';
  };
  if (stem_is("mesnotes")) return UserTable::kNotes;
  if (stem_is("mesrecettes")) return UserTable::kPersonal;
  return std::nullopt;
}

// A clause without a final full stop, since the callers put it after a colon and end the sentence
// themselves.
std::string Disabled(UserTable table) {
  return table == UserTable::kNotes ? "les notes et commentaires sont désactivés"
                                    : "l'onglet « Vos Recettes » est désactivé";
}

// Why the system refused a file or a write, as a clause.
std::string Cause(int error_code) {
  switch (error_code) {
    // Zero means that no system error was recorded, so it must not reach the default branch as a
    // numbered error.
    case 0:
      return "cause inconnue";
    case ENOSPC:
      return "le disque est plein";
    case EFBIG:
      return "le fichier a atteint la plus grande taille que le disque permet (disque plein pour "
             "ce fichier)";
    case EIO:
      return "erreur d'entrée-sortie du disque";
    case EISDIR:
      return "c'est un dossier, pas un fichier";
    case EACCES:
    case EPERM:
      return "l'accès est refusé";
    case EROFS:
      return "le disque est en lecture seule";
    case EBUSY:
      return "il est utilisé par un autre programme";
    case EDQUOT:
      return "votre quota de disque est atteint";
    default:
      return "erreur système " + Decimal(error_code);
  }
}

// What a failed change leaves, by the table it was made to (named by its
// table file).
std::string NotStored(const std::string& file) {
  const std::optional<UserTable> table = TableOf(file);
  const std::string name = BaseName(file);
  // A failed write may name the memo file, but the user is told of the table: "mesnotes.dbt" gives
  // "mesnotes.dbf".
  const std::string table_file = name.substr(0, name.rfind('.')) + ".dbf";
  if (table == UserTable::kNotes)
    return "La note et le commentaire ne sont pas enregistrés dans " + table_file +
           " ; ce qui était enregistré avant reste intact.";
  if (table == UserTable::kPersonal)
    return "La recette n'est pas enregistrée dans " + table_file +
           " ; ce que vous avez tapé reste dans l'éditeur et ce qui était enregistré avant reste "
           "intact.";
  return "La modification n'est pas enregistrée dans " + table_file +
         " ; ce qui était enregistré avant reste intact.";
}

// The detail is appended as it stands, so the sentence must already end with its own punctuation.
std::string WithDetail(const std::string& sentence, const char* detail) {
  return sentence + " Détail : " + detail;
}

std::string Unusable(const userdata::EUserTableUnusable& e) {
  std::string sentence = "Le fichier " + e.file;
  // The creating flag is tested before the code, because a failed creation is reported as such
  // even with code 0. When the file was not being created, a code other than 0 means that the
  // system refused it, and 0 that its content is damaged.
  if (e.creating)
    sentence += " n'a pas pu être créé (" + Cause(e.error_code) + ") : " + Disabled(e.table) +
                ". Rien n'a été laissé à sa place.";
  else if (e.error_code != 0)
    sentence += " ne peut pas être ouvert (" + Cause(e.error_code) + ") : " + Disabled(e.table) +
                ". Le fichier est laissé tel quel.";
  else
    sentence += " est endommagé : " + Disabled(e.table) + ". Le fichier est laissé tel quel.";
  return WithDetail(sentence, e.what());
}

}  // namespace

std::string Explain(const std::exception& e) {
  // The first cast that succeeds decides the text, so a type must be tested before any type it
  // derives from; otherwise the general sentence would hide the particular one.
  if (const auto* u = dynamic_cast<const userdata::EUserTableUnusable*>(&e)) return Unusable(*u);
  if (const auto* k = dynamic_cast<const dbf::EDbfKeyViolation*>(&e)) {
    // In the personal book a repeated key is worded as a repeated title; elsewhere the message
    // speaks of the key.
    if (TableOf(k->file_name()) == UserTable::kPersonal)
      return WithDetail(
          "Ce titre existe déjà dans votre livre de recettes. " + NotStored(k->file_name()),
          e.what());
    return WithDetail("Le fichier " + BaseName(k->file_name()) +
                          " a déjà cette clé, qui doit y être unique. " + NotStored(k->file_name()),
                      e.what());
  }
  if (const auto* w = dynamic_cast<const dbf::EDbfWriteError*>(&e)) {
    const std::string file = w->file_name().empty() ? "le fichier" : BaseName(w->file_name());
    return WithDetail("L'écriture dans " + file + " a échoué : " + Cause(w->error_code()) + ". " +
                          NotStored(w->file_name()),
                      e.what());
  }
  // An error without a file name fails this test and goes on to the more general ones below.
  if (const auto* d = dynamic_cast<const dbf::EDbfError*>(&e); d && !d->file_name().empty())
    return WithDetail("Le fichier " + BaseName(d->file_name()) +
                          " n'a pas pu être utilisé : l'action en cours est abandonnée, rien "
                          "d'autre n'est changé.",
                      e.what());
  if (dynamic_cast<const db::EDatabaseError*>(&e))
    return WithDetail("L'action en cours est abandonnée, rien d'autre n'est changé.", e.what());
  return e.what();
}

// The memo name is printed as given, with no directory removed.
std::string MissingMemo(UserTable table, const std::string& memo_file) {
  const std::string texts = table == UserTable::kNotes ? "les textes des commentaires sont vides"
                                                       : "les textes de vos recettes sont vides";
  return "Le fichier " + memo_file + " était absent : " + texts +
         ". Il est recréé vide ; les notes, titres et autres champs restent tels qu'ils étaient.";
}

}  // namespace tablemessages
