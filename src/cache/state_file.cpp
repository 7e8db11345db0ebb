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
// The new record's name while it is written, before it replaces the old one.
constexpr const char* kTempSuffix = ".nuevo";
}  // namespace

Result<std::filesystem::path> cache_path() { return TRY(client_dir()) / kStateFileName; }

Result<void> save_cache(std::uint64_t last_patch_index) {
  std::filesystem::path path = TRY(cache_path());
  // Written whole as a new file beside the old one, synced, then renamed over
  // it: an end of the process (or of the machine) at any moment leaves the
  // old record or the new one, never a cut one.
  std::filesystem::path temp = path;
  temp += kTempSuffix;
  auto failed = [&](int err) {
    (void)::unlink(temp.c_str());
    return std::unexpected(Error("No se pudo escribir " + path_text(path)).caused_by(os_error(err)));
  };
  (void)::unlink(temp.c_str());  // left by a save cut short
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return failed(errno);
  // Written piece by piece straight through the descriptor, as the JSON
  // writer emits it; the result is {"last_patch_index":N} with no white space.
  const std::string digits = std::to_string(last_patch_index);
  for (std::string_view piece : {std::string_view("{"), std::string_view("\""), std::string_view("last_patch_index"),
                                 std::string_view("\""), std::string_view(":"), std::string_view(digits),
                                 std::string_view("}")}) {
    if (int err = write_all(fd, piece); err != 0) {
      ::close(fd);
      (void)::unlink(temp.c_str());
      return std::unexpected(Error("No se pudo serializar el estado").caused_by(os_error(err)));
    }
  }
  if (::fdatasync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return failed(err);
  }
  ::close(fd);
  if (::rename(temp.c_str(), path.c_str()) != 0) return failed(errno);
  // The rename itself reaches the disk with the folder.
  if (int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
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
