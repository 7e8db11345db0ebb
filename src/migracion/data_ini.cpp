// "DATA.INI" of the game client: which GRF archives the client reads.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include <vask/grf.hpp>

#include "cache/client_dir.hpp"
#include "cache/file_io.hpp"
#include "cache/path_text.hpp"
#include "core/log.hpp"
#include "migracion/conversion.hpp"

namespace taleno {
namespace {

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

Result<std::vector<std::filesystem::path>> grfs_to_convert(const std::filesystem::path& client_dir) {
  std::filesystem::path ini = client_dir / "DATA.INI";
  struct stat st;
  if (::stat(ini.c_str(), &st) != 0) return std::vector<std::filesystem::path>{};
  auto bytes = [&]() -> Result<std::string> {
    int fd = ::open(ini.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(os_error(errno));
    return read_all_and_close(fd);
  }();
  if (!bytes) return std::unexpected(Error("No se pudo leer " + path_text(ini)).caused_by(bytes.error()));

  std::vector<std::filesystem::path> list;
  for (const std::string& name : data_ini_names(*bytes)) {
    if (leads_outside(name)) continue;  // only archives inside the client folder
    std::filesystem::path path = client_dir / name;
    (void)restore_interrupted_conversion(path);
    if (::stat(path.c_str(), &st) != 0) continue;
    auto archive = vask::open_archive(path);
    if (!archive) {
      LOG_WARN("taleno_launcher::migracion", "No pude inspeccionar {}: {}", path_text(path), archive.error().display());
      continue;
    }
    if (archive->version_major == 2) list.push_back(path);
  }
  return list;
}

}  // namespace taleno
