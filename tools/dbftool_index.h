// dbftool index: inspects MDX and single-index files (see dbftool_index.cpp).
#pragma once

// Runs "dbftool index FILE [--keys TAG]"; argv[1] is "index". Returns the
// exit status.
int IndexCommand(int argc, char** argv);
