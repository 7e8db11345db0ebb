#include "cache/support_dirs.hpp"

#include <cstdlib>

namespace taleno {

Result<std::filesystem::path> support_dir() {
  // HOME is taken as raw bytes: a path need not be valid UTF-8.
  const char* home = std::getenv("HOME");
  if (!home) return std::unexpected(Error("No esta definida la variable HOME"));
  return std::filesystem::path(home) / "Library/Application Support/TalenoRO";
}

namespace {
Result<std::filesystem::path> member(const char* name) { return TRY(support_dir()) / name; }
}  // namespace

Result<std::filesystem::path> tools_dir() { return member("herramientas"); }
Result<std::filesystem::path> wine_dir() { return member("wine"); }
Result<std::filesystem::path> prefix_dir() { return member("prefijo"); }
Result<std::filesystem::path> downloads_dir() { return member("descargas"); }
Result<std::filesystem::path> wine_log_path() { return member("wine.log"); }

}  // namespace taleno
