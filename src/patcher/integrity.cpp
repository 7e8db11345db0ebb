/*
 * Reads the integrity list a THOR patch may carry and checks the patch against it.
 * verify_patch_integrity opens the patch and reads and decodes the list entry.
 * parse_integrity_table turns each "name=value" line into a map entry through
 * parse_integrity_value. Every listed entry is then read and its integrity_crc32 compared with the
 * listed value. check_entry_sizes does not use the list: it checks the inflated length of every
 * non-removed entry except the list itself, in archive order.
 */
#include "patcher/integrity.hpp"

#include <isa-l/crc.h>

#include <algorithm>
#include <optional>
#include <vector>

#include <vask/thor.hpp>

#include "cache/path_text.hpp"
#include "carpeta/client_folder.hpp"
#include "core/grf_error.hpp"

namespace taleno {

// Prefixes are stripped in a fixed order, all "0x" first and then one "+". So "0x0x+1F" gives 31,
// while "+0x1F" leaves "0x1F", whose 'x' is no hex digit, so it yields nothing; "0X1F" fails the
// same way.
std::optional<std::uint32_t> parse_integrity_value(std::string_view value) {
  while (value.starts_with("0x")) value.remove_prefix(2);
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : value) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    v = v * 16 + static_cast<std::uint64_t>(d);
    // v is at most 0xFFFFFFFF before each step, so v * 16 + 15 still fits in 64 bits, and the
    // check catches a ninth significant digit; leading zeros never trip it.
    if (v > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

std::unordered_map<std::string, std::uint32_t> parse_integrity_table(std::string_view text) {
  std::unordered_map<std::string, std::uint32_t> table;
  for (;;) {
    size_t nl = text.find('\n');
    std::string_view line = trim_unicode_space(text.substr(0, nl));
    auto eq = line.find('=');
    if (eq != std::string_view::npos) {
      std::string_view name = line.substr(0, eq);
      std::string_view rest = line.substr(eq + 1);
      std::string_view value = rest.substr(0, rest.find('='));  // text after a second '=' is ignored
      if (auto crc = parse_integrity_value(value)) table[std::string(name)] = *crc;
    }
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return table;
}

std::uint32_t integrity_crc32(std::span<const std::uint8_t> bytes) {
  // ISA-L folds 64 bytes at a time with carry-less multiplication, many
  // times zlib's table-driven pace on large entries; the values are the same.
  return crc32_gzip_refl(0, bytes.data(), bytes.size());
}

Result<bool> verify_patch_integrity(const std::filesystem::path& patch) {
  vask::ThorArchive thor = TRY_CTX(vask::open_thor(patch), "No se pudo abrir el parche");
  auto list = vask::read_thor_entry(thor, kIntegrityEntry);
  if (!list) {
    // A patch without the list is accepted unchecked.
    if (list.error().is<vask::EntryNotFound>()) return true;
    // Any read failure other than a missing entry is an error, not a failed check.
    return std::unexpected(Error("El archivo de integridad del parche es invalido: " + list.error().display()));
  }
  auto text = vask::decode_name(*list);
  if (!text) return std::unexpected(Error("El archivo de integridad del parche es invalido: " + text.error().display()));
  for (const auto& [name, expected] : parse_integrity_table(*text)) {
    auto content = vask::read_thor_entry(thor, name);
    // A listed entry that cannot be read counts as a mismatch, so the result is false rather than
    // an error.
    if (!content) return false;
    if (integrity_crc32(*content) != expected) return false;
  }
  return true;
}

Result<void> check_entry_sizes(const vask::ThorArchive& thor, const std::filesystem::path& archive) {
  std::vector<const vask::ThorEntry*> copied;
  copied.reserve(thor.entries.size());
  for (const auto& [name, entry] : thor.entries)
    if (!entry.removed && name != kIntegrityEntry) copied.push_back(&entry);
  // Offset order makes the checks read the archive front to back instead of in the map's hash
  // order.
  std::sort(copied.begin(), copied.end(),
            [](const vask::ThorEntry* a, const vask::ThorEntry* b) { return a->offset < b->offset; });
  for (const vask::ThorEntry* entry : copied)
    if (auto checked = vask::check_thor_entry_length(thor, *entry); !checked)
      return std::unexpected(Error("No se pudo copiar " + lossy_utf8(entry->name) + " del parche a " +
                                   path_text(archive))
                                 .caused_by(cause_of(checked.error())));
  return {};
}

}  // namespace taleno
