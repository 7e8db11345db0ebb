#include "cache/state_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "cache/client_dir.hpp"
#include "cache/file_io.hpp"
#include "cache/path_text.hpp"
#include "core/log.hpp"

namespace taleno {
namespace {
constexpr const char* kTarget = "taleno_launcher::cache";
}  // namespace

Result<std::filesystem::path> cache_path() { return TRY(client_dir()) / kStateFileName; }

Result<void> save_cache(std::uint64_t last_patch_index) {
  std::filesystem::path path = TRY(cache_path());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0)
    return std::unexpected(Error("No se pudo escribir " + path_text(path)).caused_by(os_error(errno)));
  // Written piece by piece straight through the descriptor, as the JSON
  // writer emits it; the result is {"last_patch_index":N} with no white space.
  const std::string digits = std::to_string(last_patch_index);
  for (std::string_view piece : {std::string_view("{"), std::string_view("\""), std::string_view("last_patch_index"),
                                 std::string_view("\""), std::string_view(":"), std::string_view(digits),
                                 std::string_view("}")}) {
    if (int err = write_all(fd, piece); err != 0) {
      ::close(fd);
      return std::unexpected(Error("No se pudo serializar el estado").caused_by(os_error(err)));
    }
  }
  ::close(fd);
  return {};
}

std::uint64_t read_cache() {
  std::vector<std::filesystem::path> candidates;
  if (auto p = cache_path()) candidates.push_back(*p);
  if (auto dir = client_dir()) candidates.push_back(*dir / kOldStateFileName);
  for (const auto& path : candidates) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    auto cache = [&]() -> Result<Cache> { return parse_cache(TRY(read_all_and_close(fd))); }();
    if (cache) {
      LOG_INFO(kTarget, "Estado leido de {}: parche {}", path_text(path), cache->last_patch_index);
      return cache->last_patch_index;
    }
    LOG_WARN(kTarget, "Estado ilegible en {} ({}); se ignora", path_text(path), cache.error().message());
  }
  return 0;
}

}  // namespace taleno
