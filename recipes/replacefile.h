// Files of the user's replaced whole: the new content goes to a new file beside
// the old one, synced, and is renamed over it, so that a failed write leaves the
// old file as it was.
#pragma once

#include <string>
#include <string_view>

namespace replacefile {

// Writes `content` as the file `path` (created with the modes the umask allows).
// A failed create, write, sync or rename throws std::runtime_error
// `Cannot write "<path>": <the system's reason>`; the old file is then left
// whole and the new one removed.
void ReplaceFile(const std::string& path, std::string_view content);

}  // namespace replacefile
