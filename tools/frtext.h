// French text helpers for the sample collection: letter case of UTF-8 text and
// elision.
//
// Case mapping covers ASCII and the letters French uses: the Latin-1 letters
// (à-þ and their capitals, ÿ and Ÿ) and the ligature œ/Œ. Other bytes are
// copied unchanged, so byte lengths never change except for ÿ (2 bytes) and Ÿ
// (2 bytes), which keep them too.
#pragma once

#include <string>
#include <string_view>

namespace frtext {

std::string Upper(std::string_view text);
std::string Lower(std::string_view text);

// The text with its first letter upper-cased.
std::string Capitalize(std::string_view text);

// Whether the text starts with a, e, i, o, u or œ, accented or not, in either
// case ("y" is left out: "le yaourt").
bool StartsWithVowel(std::string_view text);

// Elides "le", "la", "de", "que" (any capitalisation of the first letter)
// before a word starting with a vowel: "le émincer" -> "l'émincer".
std::string Elide(std::string_view text);

}  // namespace frtext
