// The rollback journal left beside an archive by a patch written in place
// that never finished: played back before anything else touches the archive,
// unless it is not that archive's journal.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <vask/journal.hpp>

#include "cache/client_dir.hpp"
#include "cache/file_io.hpp"
#include "cache/path_text.hpp"
#include "core/grf_error.hpp"
#include "core/log.hpp"
#include "migracion/conversion.hpp"
#include "patcher/apply.hpp"
#include "patcher/apply_ways.hpp"

namespace taleno {
namespace {

constexpr const char* kTarget = "taleno_launcher::patcher";

// A free name beside the journal to keep it under: "{journal}.ajeno", then
// "{journal}.ajeno.2" and on, so that one set aside earlier is never replaced.
Result<std::filesystem::path> free_set_aside_name(const std::filesystem::path& journal) {
  for (int n = 1; n <= 1000; ++n) {
    std::filesystem::path candidate = journal;
    candidate += n == 1 ? std::string(".ajeno") : ".ajeno." + std::to_string(n);
    struct stat st;
    if (::lstat(candidate.c_str(), &st) != 0) {
      if (errno == ENOENT) return candidate;
      return std::unexpected(os_error(errno));
    }
  }
  return std::unexpected(Error("No queda un nombre libre para apartar " + path_text(journal)));
}

// A journal that is not the archive's own (the archive was converted or
// replaced since) must never be played onto it; it is kept, renamed, for
// whoever wants to look at it, and the archive is used as it is.
Result<void> set_aside(const std::filesystem::path& archive, const std::filesystem::path& journal) {
  const std::filesystem::path aside = TRY(free_set_aside_name(journal));
  if (::rename(journal.c_str(), aside.c_str()) != 0) {
    const int err = errno;
    return std::unexpected(Error("No se pudo apartar " + path_text(journal)).caused_by(os_error(err)));
  }
  LOG_WARN(kTarget, "{} no es de {} tal como esta ahora: no se aplica, se aparta como {}", path_text(journal),
           path_text(archive), path_text(aside));
  return {};
}

}  // namespace

namespace apply_detail {

Result<void> recover_in_place_journal(const std::filesystem::path& archive) {
  const vask::JournalPlayback playback = TRY(vask::recover_journal(archive));
  const std::filesystem::path journal = vask::journal_path(archive);
  switch (playback) {
    case vask::JournalPlayback::none:
      break;
    case vask::JournalPlayback::played_back:
      LOG_INFO(kTarget, "Recuperado {} desde {} (un parcheo en el sitio quedo a medias)", path_text(archive),
               path_text(journal));
      break;
    case vask::JournalPlayback::discarded:
      LOG_INFO(kTarget, "Descartado {}: se corto antes de tocar {}", path_text(journal), path_text(archive));
      break;
    case vask::JournalPlayback::committed:
      LOG_INFO(kTarget, "Borrado {}: el parcheo de {} ya habia terminado", path_text(journal), path_text(archive));
      break;
    case vask::JournalPlayback::foreign:
      TRY(set_aside(archive, journal));
      break;
  }
  return {};
}

}  // namespace apply_detail

bool recover_listed_journals(const std::filesystem::path& client_dir) {
  const std::filesystem::path ini = client_dir / "DATA.INI";
  const int fd = ::open(ini.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT) return true;
    LOG_WARN(kTarget, "No se pudo leer {}: {}", path_text(ini), os_error_text(err));
    return false;
  }
  auto bytes = read_all_and_close(fd);
  if (!bytes) {
    LOG_WARN(kTarget, "No se pudo leer {}: {}", path_text(ini), bytes.error().chain());
    return false;
  }
  bool all = true;
  for (const std::string& name : data_ini_names(*bytes)) {
    if (leads_outside(name)) continue;  // never converted either
    const std::filesystem::path archive = client_dir / name;
    if (auto recovered = apply_detail::recover_in_place_journal(archive); !recovered) {
      LOG_WARN(kTarget, "No se pudo recuperar {} desde su diario: {}", path_text(archive), recovered.error().chain());
      all = false;
    }
  }
  return all;
}

}  // namespace taleno
