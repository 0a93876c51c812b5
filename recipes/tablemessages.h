// What the user reads when the tables refuse something: a French sentence that
// names the file concerned and says what happens next, followed by
// " Détail : " and the table layer's own words, unchanged.
//
//   a title the personal book already has   "Ce titre existe déjà dans votre
//                                             livre de recettes. ..."
//   a user table that start-up cannot use   "Le fichier mesnotes.dbf est
//                                             endommagé : les notes et
//                                             commentaires sont désactivés. ..."
//   a write that failed                      "L'écriture dans mesnotes.dbt a
//                                             échoué : ..."; a full disk is
//                                             named only for ENOSPC and EFBIG
//
// Any other error of the table layer says which file, when one is known, and
// that the action was abandoned; an error from outside the table layer is
// shown as its message alone.
#pragma once

#include <exception>
#include <string>

#include "recipes/userdata.h"

namespace tablemessages {

// The text that the error report shows for `e`.
std::string Explain(const std::exception& e);

// Start-up found the memo file `memo_file` of a user table missing; the open
// makes it again, empty.
std::string MissingMemo(userdata::UserTable table, const std::string& memo_file);

}  // namespace tablemessages
