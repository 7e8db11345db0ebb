/*
 * Derives every name the launcher gives its own files beside an archive from the archive's name,
 * and parses set-aside journal names back into their number. The path forms put those names in the
 * archive's folder.
 */
#include "carpeta/archive_names.hpp"

#include <charconv>

namespace taleno {
namespace {

std::string with_extension(std::string_view name, const char* extension) {
  // replace_extension adds the extension when there is none, so "data" gives "data.grf.bak".
  return std::filesystem::path(name).replace_extension(extension).native();
}

std::filesystem::path beside(const std::filesystem::path& archive, std::string name) {
  return archive.parent_path() / name;
}

}  // namespace

std::string rebuild_backup_name(std::string_view archive) { return std::string(archive) + ".rebuild.bak"; }
std::string legacy_backup_name(std::string_view archive) { return with_extension(archive, "grf.bak"); }
std::string journal_name(std::string_view archive) { return std::string(archive) + ".journal"; }

std::string set_aside_journal_name(std::string_view journal, std::uint64_t n) {
  std::string name(journal);
  // The first set-aside name has no number, so n = 1 gives "{journal}.ajeno" and n = 3 gives
  // "{journal}.ajeno.3".
  return name + (n == 1 ? std::string(".ajeno") : ".ajeno." + std::to_string(n));
}

std::uint64_t set_aside_journal_number(std::string_view name, std::string_view journal) {
  if (!name.starts_with(journal)) return 0;
  name.remove_prefix(journal.size());
  if (name == ".ajeno") return 1;
  if (!name.starts_with(".ajeno.")) return 0;
  // 7 is the length of ".ajeno.".
  name.remove_prefix(7);
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), n);
  // Rejects 1, leading zeros, signs and trailing text, so that each n matches exactly one name.
  // ".ajeno.1", ".ajeno.02" and ".ajeno.2x" all give 0.
  if (ec != std::errc() || end != name.data() + name.size() || n < 2 || name.front() == '0') return 0;
  return n;
}

std::string conversion_temp_name(std::string_view archive) { return with_extension(archive, "nuevo"); }
std::string conversion_backup_name(std::string_view archive) { return with_extension(archive, "0x200.bak"); }

std::filesystem::path backup_path(const std::filesystem::path& archive) {
  return beside(archive, rebuild_backup_name(archive.filename().native()));
}
std::filesystem::path conversion_backup_path(const std::filesystem::path& archive) {
  return beside(archive, conversion_backup_name(archive.filename().native()));
}

}  // namespace taleno
