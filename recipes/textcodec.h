// The character set of an import file: UTF-8 when its bytes are valid UTF-8,
// else one of the two code pages that French recipe files come in, cp850
// (DOS, the Meal-Master archives) and cp1252 (Windows), the one whose reading
// gives more French letters (é, è, à, ç, ...) winning, cp850 on a tie.
// Conversions go through glibc's iconv.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace textcodec {

bool IsValidUtf8(std::string_view bytes);

// The canonical name ("UTF-8", "CP850", "CP1252") of an encoding as the user
// may write it ("utf8", "850", "windows-1252", "ibm850" ...); empty when it is
// none of these.
std::string CanonicalName(std::string_view name);

// Decodes `bytes` from `encoding` (a canonical name) into UTF-8. False when
// some byte has no character there: *bad_offset is then its offset.
bool ToUtf8(std::string_view bytes, const std::string& encoding, std::string* out,
            size_t* bad_offset);

// The number of French accented letters (and œ, æ) in UTF-8 text.
size_t FrenchLetters(std::string_view utf8);

// The encoding chosen for `bytes` as described above.
std::string Guess(std::string_view bytes);

}  // namespace textcodec
