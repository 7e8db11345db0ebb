// The integrity list a THOR patch may carry: the entry "data.integrity",
// one line "name=crc32" (hexadecimal, "0x" optional) for each checked entry.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include <vask/thor.hpp>

#include "core/error.hpp"

namespace taleno {

inline constexpr std::string_view kIntegrityEntry = "data.integrity";

// Name -> expected CRC-32, from the decoded text. Lines that do not parse are
// skipped; a later line for a name replaces an earlier one.
std::unordered_map<std::string, std::uint32_t> parse_integrity_table(std::string_view text);

// One value of the list: repeated "0x" prefixes, then an optional "+" and
// hexadecimal digits that fit in 32 bits.
std::optional<std::uint32_t> parse_integrity_value(std::string_view value);

// The CRC-32 of IEEE 802.3, as zlib's crc32 computes it (0 for no bytes).
std::uint32_t integrity_crc32(std::span<const std::uint8_t> bytes);

// True when every listed entry of the patch has its listed CRC-32 (or the
// patch has no list); false when one does not. Errors: the patch does not
// open ("No se pudo abrir el parche"), or its list cannot be read.
Result<bool> verify_patch_integrity(const std::filesystem::path& patch);

// Every entry an archive way copies (all but removals and the integrity
// list) inflates to the real size it declares, checked before anything is
// written: an archive stores the declared size as it is, and the game then
// reads an entry whose size lies. The first that does not fails with the
// archive error ("Decompressed content is not as expected", as the
// loose-file way's read fails), named as a failed copy of that entry into
// `archive`, as the archive ways name theirs. Read front to back, a window
// at a time.
Result<void> check_entry_sizes(const vask::ThorArchive& thor, const std::filesystem::path& archive);

}  // namespace taleno
