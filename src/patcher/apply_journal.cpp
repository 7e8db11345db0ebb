// The rollback journal left beside an archive by a patch written in place
// that never finished: played back before anything else touches the archive,
// unless it is not that archive's journal.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// Set-aside journals kept beside an archive: the newest ones, so that they
// never pile up.
constexpr std::size_t kKeptSetAside = 3;

// The number of a set-aside journal's name: "{journal}.ajeno" is 1,
// "{journal}.ajeno.{n}" is n; 0 for any other name.
std::uint64_t set_aside_number(std::string_view name, std::string_view journal_name) {
  if (!name.starts_with(journal_name)) return 0;
  name.remove_prefix(journal_name.size());
  if (name == ".ajeno") return 1;
  if (!name.starts_with(".ajeno.")) return 0;
  name.remove_prefix(7);
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), n);
  if (ec != std::errc() || end != name.data() + name.size() || n < 2 || name.front() == '0') return 0;
  return n;
}

std::filesystem::path set_aside_name(const std::filesystem::path& journal, std::uint64_t n) {
  std::filesystem::path name = journal;
  name += n == 1 ? std::string(".ajeno") : ".ajeno." + std::to_string(n);
  return name;
}

// The numbers of the journal's set-aside copies in its folder, ascending.
std::vector<std::uint64_t> set_aside_numbers(const std::filesystem::path& journal) {
  std::vector<std::uint64_t> found;
  const std::string journal_name = journal.filename().string();
  std::error_code ec;
  const std::filesystem::path folder = journal.has_parent_path() ? journal.parent_path() : ".";
  for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec))
    if (std::uint64_t n = set_aside_number(it->path().filename().string(), journal_name); n != 0) found.push_back(n);
  std::sort(found.begin(), found.end());
  return found;
}

// A name after every one set aside before: "{journal}.ajeno", then
// "{journal}.ajeno.2" and on, so that one set aside earlier is never
// replaced and the numbers tell the newest.
Result<std::filesystem::path> free_set_aside_name(const std::filesystem::path& journal) {
  const std::vector<std::uint64_t> taken = set_aside_numbers(journal);
  for (std::uint64_t n = taken.empty() ? 1 : taken.back() + 1; n != 0; ++n) {
    const std::filesystem::path candidate = set_aside_name(journal, n);
    struct stat st;
    // Also a name the listing did not show as such (in another letter case
    // on a volume that folds it).
    if (::lstat(candidate.c_str(), &st) != 0) {
      if (errno == ENOENT) return candidate;
      return std::unexpected(os_error(errno));
    }
  }
  return std::unexpected(Error("No queda un nombre libre para apartar " + path_text(journal)));
}

// Only the newest set-aside journals stay; the older ones (regular files
// only) are deleted. A failure only leaves one more behind.
void prune_set_aside(const std::filesystem::path& journal) {
  const std::vector<std::uint64_t> taken = set_aside_numbers(journal);
  if (taken.size() <= kKeptSetAside) return;
  for (std::size_t i = 0; i + kKeptSetAside < taken.size(); ++i) {
    const std::filesystem::path old = set_aside_name(journal, taken[i]);
    struct stat st;
    if (::lstat(old.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::unlink(old.c_str()) == 0)
      LOG_INFO(kTarget, "Borrado {}: se guardan solo los {} diarios apartados mas recientes", path_text(old),
               kKeptSetAside);
  }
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
  prune_set_aside(journal);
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
