// THOR patch archive reader: the header, the single-file entry or the
// compressed entry table, and reading an entry's inflated content.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vask/error.hpp"
#include "vask/file.hpp"
#include "vask/grf.hpp"

namespace vask {

inline constexpr std::string_view kThorSignature = "ASSF (C) 2007 Kurtel DEV";
// One read at open serves the header and the single-file entry description.
inline constexpr std::size_t kThorHeaderReadSize = 561;

enum class ThorMode : std::uint16_t { SingleFile = 0x21, MultipleFiles = 0x30 };

struct ThorEntry {
  std::string name;
  std::int64_t compressed_size = 0;  // sign-extended from 32 bits
  std::int64_t real_size = 0;        // sign-extended from 32 bits
  std::uint64_t offset = 0;          // file position of the data
  bool removed = false;              // removed entries have sizes and offset 0
  bool operator==(const ThorEntry&) const = default;
};

using ThorEntryMap = NameMap<ThorEntry>;

struct ThorArchive {
  ThorMode mode = ThorMode::SingleFile;
  bool merge_into_grf = false;  // header flag byte == 1
  std::uint32_t file_count = 0;  // as announced, never compared with the entries
  std::string target_grf_name;   // may be empty
  // Multiple-files mode only.
  std::optional<std::int64_t> table_compressed_size;
  std::optional<std::uint64_t> table_offset;
  ThorEntryMap entries;
  File file;  // open for reading
};

Result<ThorArchive> open_thor(const std::filesystem::path& path);

// The entry of exactly that name, or nullptr.
const ThorEntry* find_thor_entry(const ThorArchive& thor, std::string_view name);

// The entry's inflated content. EntryNotFound, IoError (seek, read, inflate),
// ParsingError "Decompressed content is not as expected".
Result<std::vector<std::uint8_t>> read_thor_entry(const ThorArchive& thor, std::string_view name);

// The entry's stored (still compressed) bytes: at most compressed_size bytes
// from its offset, fewer when the file ends; none when compressed_size is 0.
Result<std::vector<std::uint8_t>> read_thor_stored_bytes(const ThorArchive& thor, const ThorEntry& entry);

// Whether the entry's stored stream inflates to exactly its real size, as
// read_thor_entry requires, without keeping the content: it is inflated
// through a small window as it is read, and only until it passes the real
// size, so an entry announcing gigabytes (or holding them) costs no memory.
// ParsingError "Decompressed content is not as expected" when it differs,
// "Invalid THOR entry size" for a compressed size with the top bit set,
// IoError for a failed read or inflate. Nothing is checked for a removed
// entry or one without stored bytes (both read as empty).
Result<void> check_thor_entry_length(const ThorArchive& thor, const ThorEntry& entry);

// Steps of open_thor, usable on their own.
std::optional<ThorEntryMap> parse_thor_entries(std::span<const std::uint8_t> table);

}  // namespace vask
