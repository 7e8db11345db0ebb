#include "config/override.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "cache/file_io.hpp"
#include "cache/path_text.hpp"
#include "core/log.hpp"

namespace taleno {
namespace {

constexpr const char* kTarget = "taleno_launcher::config";

// Up to `limit` + 1 bytes of `fd`, so that a longer file shows as such.
Result<std::string> read_at_most(int fd, std::size_t limit) {
  std::string out;
  char buf[8192];
  while (out.size() <= limit) {
    const ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit + 1 - out.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(os_error(errno));
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// Start-up must neither wait on the file nor fill memory with it: the open
// does not block (a FIFO), only a regular file is read (not a device behind
// a link), and no more than the bound. Links are followed, so a link to a
// regular file is read.
Result<std::string> read_text_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(os_error(errno));
  auto text = [fd]() -> Result<std::string> {
    struct stat st;
    if (::fstat(fd, &st) != 0) return std::unexpected(os_error(errno));
    if (S_ISDIR(st.st_mode)) return std::unexpected(os_error(EISDIR));
    if (!S_ISREG(st.st_mode)) return std::unexpected(Error("not a regular file"));
    return read_at_most(fd, kOverrideMaxBytes);
  }();
  ::close(fd);
  if (!text) return text;
  if (text->size() > kOverrideMaxBytes)
    return std::unexpected(Error(fmt::format("longer than {} bytes", kOverrideMaxBytes)));
  if (!is_valid_utf8(*text)) return std::unexpected(Error("stream did not contain valid UTF-8"));
  return text;
}

template <class T>
void replace(std::optional<T>& value, T& field) {
  if (value) field = std::move(*value);
}

}  // namespace

std::optional<Override> read_override(const std::filesystem::path& client_dir) {
  std::filesystem::path path = client_dir / kOverrideFileName;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  auto parsed = [&]() -> Result<Override> { return parse_override(TRY(read_text_file(path))); }();
  if (!parsed) {
    LOG_WARN(kTarget, "{} es ilegible ({}); se usan los valores embebidos", path_text(path), parsed.error().message());
    return std::nullopt;
  }
  LOG_INFO(kTarget, "Configuracion sobreescrita desde {}", path_text(path));
  return std::move(*parsed);
}

void merge_program_override(ProgramOverride ov, ProgramConfig& target) {
  replace(ov.path, target.path);
  replace(ov.arguments, target.arguments);  // the whole list, never appended to
  replace(ov.exit_on_success, target.exit_on_success);
}

void apply_override(Override ov, LauncherConfig& config) {
  replace(ov.site_url, config.site_url);
  replace(ov.plist_url, config.plist_url);
  replace(ov.patch_url, config.patch_url);
  replace(ov.default_grf_name, config.default_grf_name);
  replace(ov.in_place, config.in_place);
  replace(ov.check_integrity, config.check_integrity);
  replace(ov.create_grf, config.create_grf);
  replace(ov.grf_version, config.grf_version);
  if (ov.play) merge_program_override(std::move(*ov.play), config.play);
  if (ov.setup) merge_program_override(std::move(*ov.setup), config.setup);
  if (ov.mac) {
    MacOverride& m = *ov.mac;
    replace(m.cliente_url, config.cliente_url);
    replace(m.graficos, config.graficos);
    if (m.escritorio_virtual) {
      if (m.escritorio_virtual->empty()) config.escritorio_virtual.reset();
      else config.escritorio_virtual = std::move(*m.escritorio_virtual);
    }
    replace(m.x87, config.x87);
    replace(m.wine_debug, config.wine_debug);
    replace(m.entorno, config.entorno);
  }
}

}  // namespace taleno
