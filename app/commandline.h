// The window executable's command line for backups and scripts, handled
// before any window or Qt object exists:
//
//   mijotin2 --export-recettes FILE   the personal book as JSON-LD
//   mijotin2 --export-notes FILE      the ratings and comments (.json or .csv)
//   mijotin2 --import FILE...         recipes (JSON-LD, Meal-Master) and notes
//                                     backups into the user's tables
//   mijotin2 --encoding CP            how imported files are read
//   mijotin2 --help
//
// Options may be combined and run in the order given; "--option=FILE" is
// taken as well. The user's tables are those of the window (created when
// missing); the collection, which gives the notes their titles, is looked up
// in the install directory, then beside the executable. Messages and the
// import's summary go to standard error.
#pragma once

namespace commandline {

// The exit status: 0 when everything went in or out, 1 when a file was
// refused, a recipe skipped or a table failed, 2 for a usage error. -1 when
// the arguments hold none of these options: the window is to open.
int Run(int argc, char** argv);

}  // namespace commandline
