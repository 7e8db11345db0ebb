// "DATA.INI" of the game client: which GRF archives the client reads.
#include <sys/stat.h>

#include <vask/grf.hpp>

#include "cache/client_dir.hpp"
#include "cache/file_io.hpp"
#include "cache/name_fold.hpp"
#include "cache/path_text.hpp"
#include "carpeta/backup_removal.hpp"
#include "core/log.hpp"
#include "migracion/conversion.hpp"

namespace taleno {
namespace {

constexpr const char* kTarget = "taleno_launcher::migracion";

bool all_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

std::vector<std::string> data_ini_names(std::string_view bytes) {
  std::string text = latin1_to_utf8(bytes);
  std::string_view rest = text;
  std::vector<std::string> names;
  for (;;) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    line = trim_unicode_space(line);
    if (auto eq = line.find('='); eq != std::string_view::npos) {
      std::string_view key = trim_unicode_space(line.substr(0, eq));
      std::string_view value = trim_unicode_space(line.substr(eq + 1));
      if (all_digits(key) && !value.empty()) names.emplace_back(value);
    }
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return names;
}

Result<std::vector<std::filesystem::path>> listed_archives(const std::filesystem::path& client_dir) {
  const ClientFolder folder = TRY(ClientFolder::open(client_dir));
  const Place ini = folder.top("DATA.INI");
  if (!ini.present()) return std::vector<std::filesystem::path>{};
  vask::File file = TRY(ini.open_read());
  auto bytes = read_all_and_close(file.release());
  if (!bytes) return std::unexpected(Error("No se pudo leer " + path_text(ini.path())).caused_by(bytes.error()));

  std::vector<std::filesystem::path> listed;
  for (const std::string& name : data_ini_names(*bytes))
    if (!leads_outside(name)) listed.push_back(client_dir / name);  // only archives inside the client folder
  return listed;
}

namespace {

// Whether two listed names, lexically normal, are one archive: spelt alike,
// or equal when folded where the folder does not show them as two files (a
// folding volume shows both or neither, and one file under both).
bool same_archive(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (a.native() == b.native()) return true;
  if (!same_name_folded(a.native(), b.native())) return false;
  struct stat sa, sb;
  const bool has_a = ::lstat(a.c_str(), &sa) == 0, has_b = ::lstat(b.c_str(), &sb) == 0;
  if (has_a != has_b) return false;
  return !has_a || (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino);
}

}  // namespace

bool backup_shared(const std::vector<std::filesystem::path>& listed, const std::filesystem::path& archive) {
  const std::filesystem::path self = archive.lexically_normal();
  const std::string backup = conversion_backup_path(self).native();
  for (const auto& listed_one : listed) {
    const std::filesystem::path other = listed_one.lexically_normal();
    if (conversion_backup_path(other).native() == backup && !same_archive(other, self)) return true;
  }
  return false;
}

Result<std::vector<Place>> grfs_to_convert(const ClientFolder& folder) {
  const std::vector<std::filesystem::path> listed = TRY(listed_archives(folder.path()));

  wait_for_backup_removals();  // one under way still shows its backup
  std::vector<Place> list;
  for (const auto& path : listed) {
    // The name as DATA.INI gives it, below the client folder.
    const std::string name = path.lexically_relative(folder.path()).native();
    auto archive = folder.regular_file(name);
    if (!archive) {
      LOG_WARN(kTarget, "No se convierte {}: {}", path_text(path), archive.error().chain());
      continue;
    }
    const Place backup = archive->sibling(conversion_backup_name(archive->name()));
    // A backup name that two listed archives share (data.grf and data.gpf)
    // cannot be told to be either one's: it is left as it is, and so are they.
    if (backup.present() && backup_shared(listed, path)) {
      LOG_WARN(kTarget, "Se deja {} como esta: es el nombre de copia de mas de un archivo de DATA.INI; no se convierte {}",
               path_text(backup.path()), path_text(path));
      continue;
    }
    (void)restore_interrupted_conversion(*archive);
    auto st = archive->status();
    if (!st || !*st) continue;
    auto opened = archive->open_archive();
    if (!opened) {
      LOG_WARN(kTarget, "No pude inspeccionar {}: {}", path_text(path), opened.error().cause()
                                                                            ? opened.error().cause()->chain()
                                                                            : opened.error().chain());
      continue;
    }
    if (opened->version_major == 2) list.push_back(*archive);
    if (opened->version_major == 3) (void)remove_conversion_leftover(*archive);
  }
  return list;
}

Result<std::vector<std::filesystem::path>> grfs_to_convert(const std::filesystem::path& client_dir) {
  const ClientFolder folder = TRY(ClientFolder::open(client_dir));
  std::vector<std::filesystem::path> paths;
  for (const Place& archive : TRY(grfs_to_convert(folder))) paths.push_back(archive.path());
  return paths;
}

}  // namespace taleno
