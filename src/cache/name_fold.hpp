// File names compared as a Mac's default volume (case-insensitive APFS, or
// HFS+) compares them: two names that differ only in letter case, or in how
// their accented letters are written (one precomposed "é" or "e" and a
// combining accent), are one file there. Every name the engine derives or
// checks is compared folded: equal entries of one patch, the launcher's own
// names, backup names.
//
// The names are the engine's names on disk, UTF-8: a patch's entry names and
// an archive's are windows-1252 decoded to UTF-8 before they become paths, so
// "data\\À¯.spr" and "data\\à¯.spr" are one file.
//
// Folding is canonical decomposition (NFD), full Unicode case folding (the
// "C" and "F" mappings of CaseFolding.txt: "ß" folds to "ss", "ﬁ" to "fi",
// the Kelvin sign to "k") and NFD again, by utf8proc: what case-insensitive
// APFS does, so "Straße" and "STRASSE" are one name there and here. (HFS+
// folds one letter to one letter only and keeps "ß" apart from "ss": the
// wider rule merges names that APFS merges, and a Mac has been APFS for
// years.) Nothing is ignored: unlike HFS+, APFS keeps default-ignorable
// characters, and so does this.
//
// Bytes that are not valid UTF-8 (a name read from a folder that another
// program wrote; a Mac's volume refuses such names) cannot be folded: each
// such byte is kept as it is, and every valid stretch between them is folded
// on its own. So a name with invalid bytes never equals a valid one, and two
// such names are equal only where their invalid bytes are the same bytes in
// the same places ("\xC9" and "\xE9", windows-1252 É and é read raw, stay
// two names).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace taleno {

// `name` folded as above: equal results are one file on a Mac's volume. The
// result is only for comparing; it is never a name to create. A name of
// ASCII letters only is lowered A-Z, as before.
std::string fold_case(std::string_view name);

// Whether `a` and `b` name the same file once folded.
bool same_name_folded(std::string_view a, std::string_view b);

// Whether `name`, folded, ends with `suffix` folded (".bak" is the end of
// "DATA.GRF.BAK" and of "data.ba\u212A", whose last letter is the Kelvin
// sign), and starts with `start` folded.
bool ends_with_folded(std::string_view name, std::string_view suffix);
bool starts_with_folded(std::string_view name, std::string_view start);

// Whether the last extension of `path` (".grf", ".bak" ...) is `extension`,
// folded.
bool has_extension_folded(const std::filesystem::path& path, std::string_view extension);

}  // namespace taleno
