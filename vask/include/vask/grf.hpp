// GRF archive reader: the 46-byte header, the file table of versions 0x1xx,
// 0x2xx and 0x3xx, and lookup of entries by name.
//
// The reader never decompresses or deciphers an entry's content; callers copy
// the stored bytes (see builder.hpp).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vask/error.hpp"
#include "vask/file.hpp"
#include "vask/grf_entry.hpp"

namespace vask {

inline constexpr std::size_t kGrfHeaderSize = 46;

struct GrfHeader {
  std::array<std::uint8_t, 14> key{};
  std::uint64_t table_offset = 0;  // as stored, without the 46
  std::int64_t file_count = 0;     // may be negative ("Master of Magic": count - seed - 7)
  std::uint32_t seed = 0;
  std::uint32_t version_major = 0;
  std::uint32_t version_minor = 0;
};


// Version 1: the number of table bytes read.
struct PlainTable {
  std::uint64_t length = 0;
};
// Versions 2 and 3: the lengths of the table information.
struct CompressedTable {
  std::uint32_t compressed_length = 0;
  std::uint32_t inflated_length = 0;
};
using GrfTableInfo = std::variant<PlainTable, CompressedTable>;

struct GrfArchive {
  File file;  // open for reading
  GrfEntryMap entries;
  std::uint64_t table_offset = 0;
  std::int64_t file_count = 0;
  std::uint32_t seed = 0;
  std::array<std::uint8_t, 14> key{};
  std::uint32_t version_major = 0;  // 1, 2 or 3: the table format read
  std::uint32_t version_minor = 0;
  GrfTableInfo table;
};

// Opens and reads the header and the file table. The file stays open inside
// the archive; on failure nothing is left open.
Result<GrfArchive> open_archive(const std::filesystem::path& path);
// The same from a file already open for reading (positioned anywhere), which
// the archive then owns.
Result<GrfArchive> open_archive(File file);

// The entry of exactly that name (case-sensitive, separators as stored), or nullptr.
const GrfEntry* find_grf_entry(const GrfArchive& archive, std::string_view name);

// The entry's stored bytes: at most `aligned_size` bytes from its offset
// (fewer when the file ends first).
Result<std::vector<std::uint8_t>> read_stored_bytes(const GrfArchive& archive, const GrfEntry& entry);

// windows-1252 bytes to text. Every byte value has a character, so this only
// fails when the codec itself is unavailable.
Result<std::string> decode_name(std::span<const std::uint8_t> bytes);

// Steps of open_archive, usable on their own.
std::optional<GrfHeader> parse_header(std::span<const std::uint8_t> header46);
// Whether open_archive reads archives of this version (1.1 to 1.3, 2.x, 3.x);
// any other is "Unsupported archive version".
bool is_readable_version(std::uint32_t major, std::uint32_t minor);
std::optional<GrfEntryMap> parse_table_v2(std::span<const std::uint8_t> table, std::int64_t file_count);
std::optional<GrfEntryMap> parse_table_v3(std::span<const std::uint8_t> table, std::int64_t file_count);
// Version 0x1xx: plain table with enciphered names.
std::optional<GrfEntryMap> parse_table_v1(std::span<const std::uint8_t> table, std::int64_t file_count);

}  // namespace vask
