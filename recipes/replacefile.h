// Writing a whole file so that a failure leaves the old one as it was.
#pragma once

#include <string>
#include <string_view>

// Writes `content` to a new file beside `path` (created with the usual
// permissions, synced) and renames it over `path`. A failed create, write or
// rename throws std::runtime_error with the file's name and the system's
// reason; the new file is then removed and the old one left as it was.
void ReplaceFile(const std::string& path, std::string_view content);
